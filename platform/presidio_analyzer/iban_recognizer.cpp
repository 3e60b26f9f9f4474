#include "platform/presidio_analyzer/iban_recognizer.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/checksums.hpp"
#include "platform/presidio_analyzer/detail/pattern_matching.hpp"
#include "platform/presidio_analyzer/detail/predefined_scans.hpp"

namespace presidio_analyzer {

using detail::ascii_upper;
using detail::iban_valid;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;
using detail::maybe_digit;
using detail::maybe_letter;
using detail::word_start_possible;
using nubo_host::detail::for_each_marked;
using nubo_host::detail::TextMarks;

namespace {

// ---- IBAN

constexpr std::string_view kIbanRegex =
    R"(\b[A-Z]{2}\d{2}(?:[ -]?[A-Z0-9]{4}){2,7}(?:[ -]?[A-Z0-9]{1,3})?\b)";
// A match is at most 43 code points and \b reads one more.
constexpr std::size_t kIbanReach = 48;

// Two letters, then two digits.
// A digit after a letter is the first of a run of digits.
std::vector<std::size_t> iban_starts(detail::TextIndexes& text, int /*flags*/) {
  const std::u32string_view s = text.cps();
  std::vector<std::size_t> starts;
  const auto letter_digit = [](char32_t b, char32_t c) { return maybe_letter(b) & maybe_digit(c); };
  for_each_marked(text.marks(), TextMarks::kDigits | TextMarks::kNonAscii, 0, s, letter_digit,
                  [&](std::size_t i) {
                    if (i < 2 || i + 1 >= s.size() || !maybe_digit(s[i + 1])) return;
                    const std::size_t p = i - 2;
                    if (!maybe_letter(s[p]) || !maybe_letter(s[p + 1])) return;
                    if (is_ascii_alpha(s[p]) && !word_start_possible(s, p)) return;
                    starts.push_back(p);
                  });
  return starts;
}

std::size_t iban_window(std::u32string_view /*s*/, std::size_t p) { return p + kIbanReach; }

constexpr detail::PatternScan kIbanScan{kIbanRegex, detail::kScannedFlags, iban_starts,
                                        iban_window};

}  // namespace

IbanRecognizer::IbanRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = "IBAN_CODE",
          .patterns = {Pattern("IBAN Generic", std::string(kIbanRegex), 0.5)},
          .supported_language = std::move(language),
          .context = {"iban", "bank", "transaction", "rekening"},
          .name = "IbanRecognizer",
      }) {
  detail::PatternRecognizerAccess::take_scans(*this, {&kIbanScan});
}

std::optional<bool> IbanRecognizer::validate_result(std::u32string_view pattern_text) const {
  std::u32string compact;
  for (char32_t c : pattern_text) {
    if (c == U' ' || c == U'-') continue;
    if (!is_ascii_digit(c) && !is_ascii_alpha(c)) return false;
    compact.push_back(ascii_upper(c));
  }
  return iban_valid(compact);
}

std::size_t IbanRecognizer::result_end(const nubo_host::Text& text, std::size_t start,
                                       std::size_t match_end) const {
  // The pattern may run on into a following word of four letters or digits ("... 3201 atau");
  // a candidate that fails the check is therefore retried without its trailing groups.
  const std::u32string& cps = text.cps();
  std::size_t end = match_end;
  while (end > start) {
    const std::u32string_view candidate(cps.data() + start, end - start);
    if (validate_result(candidate).value_or(false)) break;
    // Back off to the previous separator, or drop the last character group when there is none
    // (a compact number).
    const std::size_t sep = candidate.find_last_of(U" -");
    end = sep == std::u32string_view::npos || sep < 4 ? start : start + sep;
  }
  return end;
}

}  // namespace presidio_analyzer
