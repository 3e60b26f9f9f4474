#include "platform/presidio_analyzer/ip_recognizer.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/detail/pattern_matching.hpp"
#include "platform/presidio_analyzer/detail/predefined_scans.hpp"

namespace presidio_analyzer {

using detail::ascii_of;
using detail::is_ascii_word;
using detail::maybe_digit;
using detail::maybe_hex;
using nubo_host::detail::for_each_marked;
using nubo_host::detail::TextMarks;

namespace {

// ---- IP

// An address may carry a prefix length ("10.0.0.0/24", "2001:db8::/32"), and an IPv6 address a
// zone id ("fe80::1%eth0") that ends in a letter or digit; a prefix length out of range is left
// outside the match.
constexpr std::string_view kIpv4Regex = R"((?<![\w.])(?:(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)\.){3})"
                                        R"((?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d))"
                                        R"((?:/(?:3[0-2]|[12]?\d)(?!\d))?(?!\w|\.\d))";
constexpr std::string_view kIpv6Regex = R"((?<![\w:.])(?:[0-9A-Fa-f]{0,4}:){2,7})"
                                        R"((?:(?:\d{1,3}\.){3}\d{1,3}|[0-9A-Fa-f]{1,4})?)"
                                        R"((?:%[0-9A-Za-z_.~-]{0,14}[0-9A-Za-z])?)"
                                        R"((?:/(?:12[0-8]|1[01]\d|[1-9]?\d))?(?![\w:]))";

// A match is at most 18 code points and looks three further.
constexpr std::size_t kIpv4Reach = 24;
// At most 7 groups of 5, a dotted tail of 15, a zone id of 16, a prefix length of 4, and one code
// point of look-ahead.
constexpr std::size_t kIpv6Reach = 80;

// The first octet (1 to 3 digits) ends at a dot that has a digit on both sides.
std::vector<std::size_t> ipv4_starts(detail::TextIndexes& text, int /*flags*/) {
  const std::u32string_view s = text.cps();
  std::vector<std::size_t> starts;
  for_each_marked(
      text.marks(), TextMarks::kDot, 0, s,
      [](char32_t b, char32_t c) { return maybe_digit(b) & (c == U'.'); },
      [&](std::size_t q) {
        if (q + 1 >= s.size() || !maybe_digit(s[q + 1])) return;
        for (std::size_t back = 3; back >= 1; --back) {
          if (q < back) continue;
          const std::size_t p = q - back;
          bool digits = true;
          for (std::size_t i = p; i < q; ++i) digits = digits && maybe_digit(s[i]);
          if (!digits) continue;
          if (p > 0 && (is_ascii_word(s[p - 1]) || s[p - 1] == U'.')) continue;
          starts.push_back(p);
        }
      });
  return starts;
}

// The first group (0 to 4 hex digits) ends at a colon with another one at most 5 further.
std::vector<std::size_t> ipv6_starts(detail::TextIndexes& text, int /*flags*/) {
  const std::u32string_view s = text.cps();
  std::vector<std::size_t> starts;
  for_each_marked(
      text.marks(), TextMarks::kColon, 0, s, [](char32_t, char32_t c) { return c == U':'; },
      [&](std::size_t q) {
        bool second = false;
        for (std::size_t i = q + 1; i < std::min(s.size(), q + 6) && !second; ++i) {
          second = s[i] == U':';
        }
        if (!second) return;
        for (std::size_t back = 4;; --back) {
          if (q >= back) {
            const std::size_t p = q - back;
            bool hex = true;
            for (std::size_t i = p; i < q; ++i) hex = hex && maybe_hex(s[i]);
            const bool after_ok =
                p == 0 || !(is_ascii_word(s[p - 1]) || s[p - 1] == U':' || s[p - 1] == U'.');
            if (hex && after_ok) starts.push_back(p);
          }
          if (back == 0) break;
        }
      });
  return starts;
}

std::size_t ipv4_window(std::u32string_view /*s*/, std::size_t p) { return p + kIpv4Reach; }
std::size_t ipv6_window(std::u32string_view /*s*/, std::size_t p) { return p + kIpv6Reach; }

constexpr detail::PatternScan kIpv4Scan{kIpv4Regex, detail::kScannedFlags, ipv4_starts,
                                        ipv4_window};
constexpr detail::PatternScan kIpv6Scan{kIpv6Regex, detail::kScannedFlags, ipv6_starts,
                                        ipv6_window};

}  // namespace

IpRecognizer::IpRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = "IP_ADDRESS",
          .patterns =
              {
                  Pattern("IPv4", std::string(kIpv4Regex), 0.6),
                  Pattern("IPv6", std::string(kIpv6Regex), 0.6),
              },
          .supported_language = std::move(language),
          .context = {"ip", "ipv4", "ipv6", "address", "alamat"},
          .name = "IpRecognizer",
      }) {
  detail::PatternRecognizerAccess::take_scans(*this, {&kIpv4Scan, &kIpv6Scan});
}

std::optional<bool> IpRecognizer::invalidate_result(std::u32string_view pattern_text) const {
  std::string candidate = ascii_of(pattern_text);
  // The prefix length and the zone id are bounded by the patterns; the address before them is
  // checked.
  candidate = candidate.substr(0, candidate.find_first_of("/%"));
  if (candidate.empty()) return true;
  unsigned char buffer[16];
  if (candidate.find(':') == std::string::npos) {
    return inet_pton(AF_INET, candidate.c_str(), buffer) != 1;
  }
  const bool has_hex_digit = std::any_of(candidate.begin(), candidate.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  return !has_hex_digit || inet_pton(AF_INET6, candidate.c_str(), buffer) != 1;
}

}  // namespace presidio_analyzer
