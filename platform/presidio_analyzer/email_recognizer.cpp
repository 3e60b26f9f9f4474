#include "platform/presidio_analyzer/email_recognizer.hpp"

#include <algorithm>
#include <array>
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

using detail::is_plain_space;
using nubo_host::detail::TextMarks;

namespace {

// The top-level domain is letters only, so an address ends where its domain does when a hyphen, a
// dash, digits or other signs follow it ("budi@contoh.co.id-terima kasih", "x@y.com-0432"): the
// match stops before them, and a top-level domain of 64 letters or more finds no end at all.
constexpr std::string_view kEmailRegex =
    R"((?<![\w.!#$%&'*+/=?^`{|}~-])[\w!#$%&'*+/=?^`{|}~-]+)"
    R"((?:\.[\w!#$%&'*+/=?^`{|}~-]+)*@(?:\w(?:[\w-]*\w)?\.)+[^\W\d_]{2,63}(?![^\W\d_]))";

// A top-level domain is one DNS label of at least two letters; a label holds at most 63 octets.
constexpr std::size_t kMinTopLevelDomain = 2;
constexpr std::size_t kMaxTopLevelDomain = 63;

// The ASCII code points the local part is made of besides dots: word characters and these signs.
constexpr auto kLocalPart = [] {
  std::array<bool, 128> table{};
  for (char32_t c = 0; c < 128; ++c) {
    table[c] = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
               c == U'_';
  }
  for (const char32_t c : std::u32string_view(U"!#$%&'*+/=?^`{|}~-")) table[c] = true;
  return table;
}();

// An e-mail match holds an '@' and no plain space, so it lies within a stretch between plain
// spaces that holds an '@', and starts before the last '@' of it: at a code point the local part
// may start with (an ASCII one of it, or one of 128 and above, which may be a word character),
// after one the look-behind lets stand (none of those ASCII ones, nor a dot).
// The '@'s are the text's marks of that kind.
std::vector<std::size_t> email_starts(detail::TextIndexes& text, int /*flags*/) {
  const std::u32string_view s = text.cps();
  std::vector<std::size_t> starts;
  std::size_t end = 0;  // '@'s before this were in the stretch of an earlier one
  text.marks().for_each(TextMarks::kAt, [&](std::size_t at, unsigned /*kind*/) {
    if (at < end) return;
    std::size_t begin = at;
    while (begin > 0 && !is_plain_space(s[begin - 1])) --begin;
    end = at;
    while (end < s.size() && !is_plain_space(s[end])) ++end;
    const std::size_t last_at = s.rfind(U'@', end - 1);
    for (std::size_t p = begin; p < last_at; ++p) {
      const char32_t c = s[p];
      if (c < 0x80 && !kLocalPart[c]) continue;
      if (p > 0) {
        const char32_t b = s[p - 1];
        if (b < 0x80 && (kLocalPart[b] || b == U'.')) continue;
      }
      starts.push_back(p);
    }
  });
  return starts;
}

constexpr detail::PatternScan kEmailScan{kEmailRegex, detail::kScannedFlags, email_starts,
                                         detail::plain_space_window};

}  // namespace

EmailRecognizer::EmailRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = "EMAIL_ADDRESS",
          .patterns = {Pattern("Email (Medium)", std::string(kEmailRegex), 0.5)},
          .supported_language = std::move(language),
          .context = {"email", "e-mail", "mail", "surel", "surat elektronik"},
          .name = "EmailRecognizer",
      }) {
  detail::PatternRecognizerAccess::take_scans(*this, {&kEmailScan});
}

std::optional<bool> EmailRecognizer::validate_result(std::u32string_view pattern_text) const {
  const std::size_t dot = pattern_text.rfind(U'.');
  if (dot == std::u32string_view::npos) return false;
  const std::u32string_view tld = pattern_text.substr(dot + 1);
  if (tld.size() < kMinTopLevelDomain || tld.size() > kMaxTopLevelDomain) return false;
  return std::all_of(tld.begin(), tld.end(), [](char32_t c) { return nubo_host::isalpha(c); });
}

}  // namespace presidio_analyzer
