// A cheap necessary condition for patterns that contain a host name and a slash as an escaped
// literal (such as "facebook\.com/"): a text in which they do not occur, compared as PCRE2
// compares them under any flags, cannot hold a match, so the regex need not run over it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace nubo_privacy::pii_detector::recognizer::detail {

// Caseless matching pairs an ASCII letter with ASCII code points only, but for 'k', which also
// matches U+212A KELVIN SIGN, and 's', which also matches U+017F LATIN SMALL LETTER LONG S (the
// only two, with or without Unicode classes). Their UTF-8 forms:
inline constexpr std::string_view KELVIN_SIGN_UTF8 = "\xE2\x84\xAA";
inline constexpr std::string_view LONG_S_UTF8 = "\xC5\xBF";

// Returns `b` lower-cased when it is an ASCII capital, else unchanged.
constexpr unsigned char fold_ascii_byte(unsigned char b) noexcept {
  return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + 32) : b;
}

// The UTF-8 form of the non-ASCII code point that `letter` matches caselessly, or empty.
constexpr std::string_view non_ascii_partner(char letter) noexcept {
  if (letter == 'k') return KELVIN_SIGN_UTF8;
  if (letter == 's') return LONG_S_UTF8;
  return {};
}

// True when `utf8` holds, right before byte `end`, code points that `literal` (lower-case ASCII)
// matches caselessly: a letter its own code point, its capital or its non-ASCII partner, any other
// character only itself. Which alternative a code point takes is fixed by its last byte (an ASCII
// byte or a continuation byte), so the walk never needs to back up.
constexpr bool literal_ends_at(std::string_view utf8, std::size_t end,
                               std::string_view literal) noexcept {
  for (std::size_t i = literal.size(); i-- > 0;) {
    const std::string_view partner = non_ascii_partner(literal[i]);
    if (!partner.empty() && end >= partner.size() &&
        utf8.substr(end - partner.size(), partner.size()) == partner) {
      end -= partner.size();
    } else if (end >= 1 &&
               fold_ascii_byte(static_cast<unsigned char>(utf8[end - 1])) == literal[i]) {
      --end;
    } else {
      return false;
    }
  }
  return true;
}

// True when `domain` is what may_contain_host_path takes: lower-case ASCII letters, digits, dots
// and hyphens ("facebook.com").
constexpr bool is_lower_case_host_name(std::string_view domain) noexcept {
  if (domain.empty()) return false;
  for (const char c : domain) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
  }
  return true;
}

// True when the valid UTF-8 text `utf8` contains `domain` (see is_lower_case_host_name) directly
// followed by a slash, as the escaped literal "<domain>/" matches it under any flags: exactly, or,
// with IGNORECASE, letters without regard to case and 'k' / 's' also as their non-ASCII partners.
// False means no pattern that contains that literal can match anywhere in the text. The slash
// matches only itself and is rarer than the dot, so the scan looks for slashes (memchr) and
// compares the domain before each.
inline bool may_contain_host_path(std::string_view utf8, std::string_view domain) noexcept {
  const char* const begin = utf8.data();
  const char* const end = begin + utf8.size();
  const char* p = begin;
  while (p != end) {
    const void* hit = std::memchr(p, '/', static_cast<std::size_t>(end - p));
    if (hit == nullptr) return false;
    const auto slash = static_cast<std::size_t>(static_cast<const char*>(hit) - begin);
    if (literal_ends_at(utf8, slash, domain)) return true;
    p = begin + slash + 1;
  }
  return false;
}

}  // namespace nubo_privacy::pii_detector::recognizer::detail
