#include "platform/presidio_analyzer/crypto_recognizer.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/presidio_analyzer/checksums.hpp"
#include "platform/presidio_analyzer/detail/pattern_matching.hpp"
#include "platform/presidio_analyzer/detail/predefined_scans.hpp"

namespace presidio_analyzer {

using detail::base58check_valid;
using detail::bech32_valid;

namespace {

constexpr std::string_view kCryptoRegex =
    R"(\b(?:[13][a-km-zA-HJ-NP-Z1-9]{25,34}|bc1[a-zA-HJ-NP-Z0-9]{11,87})\b)";
// A match is at most 90 code points and \b reads one more.
constexpr std::size_t kCryptoReach = 92;

// True when `c` may match the pattern's letter `lower` under some flags (a code point of 128 and
// above may be a caseless partner).
bool maybe_letter_of(char32_t c, char32_t lower) { return (c | 0x20) == lower || c >= 0x80; }

// An address starts with "1" or "3", or with "bc1", after no word character. The digit it starts
// with, or the one of "bc1", is the first of a run of digits: a mark. Under any flags.
std::vector<std::size_t> crypto_starts(detail::TextIndexes& text, int /*flags*/) {
  using nubo_host::detail::TextMarks;
  const std::u32string_view s = text.cps();
  std::vector<std::size_t> starts;
  text.marks().for_each(TextMarks::kDigits, [&](std::size_t q, unsigned) {
    if (s[q] != U'1' && s[q] != U'3') return;
    if (q >= 2 && s[q] == U'1' && maybe_letter_of(s[q - 1], U'c') &&
        maybe_letter_of(s[q - 2], U'b') && q + 12 <= s.size() &&
        detail::word_start_possible(s, q - 2)) {
      starts.push_back(q - 2);
    }
    if (q + 26 <= s.size() && detail::word_start_possible(s, q)) starts.push_back(q);
  });
  return starts;
}

std::size_t crypto_window(std::u32string_view /*s*/, std::size_t p) { return p + kCryptoReach; }

constexpr detail::PatternScan kCryptoScan{kCryptoRegex, ~0, crypto_starts, crypto_window};

}  // namespace

CryptoRecognizer::CryptoRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = "CRYPTO",
          .patterns = {Pattern("Crypto (Medium)", std::string(kCryptoRegex), 0.5)},
          .supported_language = std::move(language),
          .context = {"wallet", "btc", "bitcoin", "crypto", "dompet"},
          .name = "CryptoRecognizer",
      }) {
  detail::PatternRecognizerAccess::take_scans(*this, {&kCryptoScan});
}

std::optional<bool> CryptoRecognizer::validate_result(std::u32string_view pattern_text) const {
  if (pattern_text.size() > 3 && (pattern_text[0] == U'b' || pattern_text[0] == U'B') &&
      (pattern_text[1] == U'c' || pattern_text[1] == U'C') && pattern_text[2] == U'1') {
    return bech32_valid(pattern_text);
  }
  return base58check_valid(pattern_text);
}

}  // namespace presidio_analyzer
