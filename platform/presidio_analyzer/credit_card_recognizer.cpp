/*
 * Builds the credit-card recognizer on a pattern recognizer: one weak regex, default context
 * words, and a prefilter scan that proposes start positions and bounded windows to run the regex
 * over. Candidates that the regex matches are then accepted only when their characters, digit
 * count and Luhn check all pass.
 */
#include "platform/presidio_analyzer/credit_card_recognizer.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/presidio_analyzer/checksums.hpp"
#include "platform/presidio_analyzer/detail/pattern_matching.hpp"
#include "platform/presidio_analyzer/detail/predefined_scans.hpp"

namespace presidio_analyzer {
namespace {

// Card numbers (ISO/IEC 7812) have 12 to 19 digits.
constexpr std::size_t kMinCardDigits = 12;
constexpr std::size_t kMaxCardDigits = 19;

// Four groups of 4, 3–6, 3–5 and optionally 1–4 digits allow 10 to 19 digits plus up to three
// separators. Matches of 10 or 11 digits are therefore possible and are rejected by validation.
constexpr std::string_view kCardRegex = R"(\b\d{4}[- ]?\d{3,6}[- ]?\d{3,5}(?:[- ]?\d{1,4})?\b)";
// A match is at most 22 code points and \b reads one more.
constexpr std::size_t kCardReach = 24;

// Four digits from a word's start, under any flags.
std::vector<std::size_t> card_starts(detail::TextIndexes& text, int /*flags*/) {
  return detail::digit_word_starts(text, [](std::u32string_view s, std::size_t p) {
    // Requires room for the regex's shortest match (10 code points) and four code points that
    // detail::maybe_digits accepts.
    return p + 10 <= s.size() && detail::maybe_digits(s, p, 4);
  });
}

// The window ignores the text and ends kCardReach code points past the start.
std::size_t card_window(std::u32string_view /*s*/, std::size_t p) { return p + kCardReach; }

constexpr detail::PatternScan kCardScan{kCardRegex, ~0, card_starts, card_window};

PatternRecognizerOptions credit_card_options(PatternRecognizerOptions options) {
  // Only empty fields are filled, so any value the caller gives wins.
  if (options.supported_entity.empty()) options.supported_entity = "CREDIT_CARD";
  if (options.patterns.empty()) options.patterns = CreditCardRecognizer::default_patterns();
  if (options.context.empty()) options.context = CreditCardRecognizer::default_context();
  if (options.name.empty()) options.name = "CreditCardRecognizer";
  return options;
}

}  // namespace

const std::vector<Pattern>& CreditCardRecognizer::default_patterns() {
  // A function-local static, built on first call and shared by every instance.
  static const std::vector<Pattern> patterns = {
      Pattern("All Credit Cards (weak)", std::string(kCardRegex), 0.3)};
  return patterns;
}

const std::vector<std::string>& CreditCardRecognizer::default_context() {
  static const std::vector<std::string> context = {"credit", "card",    "visa",        "mastercard",
                                                   "cc",     "amex",    "discover",    "jcb",
                                                   "diners", "maestro", "instapayment"};
  return context;
}

CreditCardRecognizer::CreditCardRecognizer(std::string language)
    : CreditCardRecognizer(PatternRecognizerOptions{.supported_language = std::move(language)}) {}

CreditCardRecognizer::CreditCardRecognizer(PatternRecognizerOptions options)
    : PatternRecognizer(credit_card_options(std::move(options))) {
  detail::PatternRecognizerAccess::take_scans(*this, {&kCardScan});
}

// Always returns a definite bool, never nullopt. For example, "4111-1111-1111-1111" keeps 16
// digits and passes Luhn, while any separator other than a space or hyphen fails at once.
std::optional<bool> CreditCardRecognizer::validate_result(std::u32string_view pattern_text) const {
  std::u32string digits;
  for (char32_t c : pattern_text) {
    if (detail::is_ascii_digit(c)) {
      digits.push_back(c);
    } else if (c != U' ' && c != U'-') {
      return false;
    }
  }
  if (digits.size() < kMinCardDigits || digits.size() > kMaxCardDigits) return false;
  return detail::luhn_valid(digits);
}

}  // namespace presidio_analyzer
