// The per-region bounds the phone recognizer uses to skip digit clusters that cannot hold a number
// of a region. Internal to the recognizer; declared here so a test can hold them against
// libphonenumber's metadata.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace presidio_analyzer::detail {

// What a region allows for a number written without "+" (each bound must admit every number
// libphonenumber's matcher finds for the region, or the recognizer misses it):
// - `min_digits`: no valid number has fewer digits;
// - `max_national`: no national significant number has more digits;
// - `country_code`: the calling code, which may stand before the national number without "+";
// - `prefix_required`: every valid number of the region must be written with its trunk prefix
//   "0" (or the calling code) unless it starts with "+";
// - `min_plain_digits`: libphonenumber's matcher finds no shorter number written as a bare run of
//   digits that starts with "2" to "9" and not with the calling code.
// Unknown regions get the library's bounds (at least two digits, at most seventeen national
// digits after a calling code of at most three).
struct PhoneRegionRules {
  std::string_view region;
  std::size_t min_digits;
  std::size_t max_national;
  std::string_view country_code;
  bool prefix_required;
  std::size_t min_plain_digits;
};

// The rules of `region` ("ID", "US", ...).
PhoneRegionRules phone_region_rules(const std::string& region);

}  // namespace presidio_analyzer::detail
