// Word lists behind the en_US generators. Internal to the faker layer.
#pragma once

#include <span>
#include <string_view>

namespace nubo_faker::en_us {

// Each span views a fixed array defined in en_us_data.cpp that holds at least four entries.
extern const std::span<const std::string_view> FIRST_NAMES;
extern const std::span<const std::string_view> LAST_NAMES;
extern const std::span<const std::string_view> NAME_PREFIXES;
extern const std::span<const std::string_view> NAME_SUFFIXES;
// Bare labels with no leading dot; domain_name adds the '.'.
extern const std::span<const std::string_view> TLDS;
// Whole domains, placed as they stand after the '@' of an email.
extern const std::span<const std::string_view> FREE_EMAIL_DOMAINS;
extern const std::span<const std::string_view> CITY_PREFIXES;
extern const std::span<const std::string_view> CITY_SUFFIXES;
extern const std::span<const std::string_view> COMPANY_SUFFIXES;

}  // namespace nubo_faker::en_us
