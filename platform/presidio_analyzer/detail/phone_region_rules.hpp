// The per-region bounds the phone recognizer uses to skip digit clusters that cannot hold a number
// of a region (what each one means is told beside the table, in phone_recognizer.cpp). Internal
// to the recognizer; declared here so a test can hold them against libphonenumber.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace presidio_analyzer::detail {

// Each bound must admit every number libphonenumber's matcher finds for the region, or the
// recognizer misses it.
struct PhoneRegionRules {
  std::string_view region;
  std::size_t min_digits;
  std::size_t max_national;
  std::string_view country_code;
  bool prefix_required;
  std::size_t min_plain_digits;
};

// The rules of `region` ("ID", "US", ...); an unknown region gets the library's own bounds.
PhoneRegionRules phone_region_rules(const std::string& region);

}  // namespace presidio_analyzer::detail
