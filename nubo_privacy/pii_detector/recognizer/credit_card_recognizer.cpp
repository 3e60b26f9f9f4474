/*
 * Builds the credit-card recognizer on the library's card recognizer. The base is first
 * constructed with the caller's patterns and context, or empty lists when they are absent. The
 * constructor then rewrites the base's context into one normalised, de-duplicated list. Finally it
 * lowers every pattern score, and the result ceiling, to CREDIT_CARD_BASE_SCORE.
 */
#include "nubo_privacy/pii_detector/recognizer/credit_card_recognizer.hpp"

#include <algorithm>
#include <utility>

#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector::recognizer {

const std::vector<std::string>& CreditCardRecognizer::DEFAULT_CONTEXT() {
  static const std::vector<std::string> words = {
      "kartu kredit", "credit card", "cc",         "visa", "mastercard",
      "amex",         "cvv",         "expiry",     "exp",  "valid thru",
      "nomor kartu",  "card number", "debit card",
  };
  return words;
}

std::string CreditCardRecognizer::_normalize_context_term(std::string_view term) {
  // Trimming runs before lower-casing, so " Visa " becomes "visa".
  return nubo_host::lower(std::string_view(nubo_host::strip(term)));
}

CreditCardRecognizer::CreditCardRecognizer(std::string language,
                                           CreditCardRecognizerOptions options)
    : BaseCreditCardRecognizer(presidio_analyzer::PatternRecognizerOptions{
          .patterns =
              std::move(options.patterns).value_or(std::vector<presidio_analyzer::Pattern>{}),
          .supported_language = std::move(language),
          .context = std::move(options.context).value_or(std::vector<std::string>{}),
      }) {
  // First-seen order keeps the merged list deterministic; the enhancer does not depend on it.
  std::vector<std::string> merged;
  // Keeps only the first occurrence of each normalised word, so "CVV" and "cvv" end up as a single
  // "cvv".
  const auto add = [&merged](std::string_view word) {
    std::string normalized = _normalize_context_term(word);
    if (std::find(merged.begin(), merged.end(), normalized) == merged.end()) {
      merged.push_back(std::move(normalized));
    }
  };
  // `context` now holds whatever the base was built with; the tests show this is the library's
  // default card words when the caller's list was empty or absent.
  for (const std::string& word : context) add(word);
  for (const std::string& word : DEFAULT_CONTEXT()) add(word);
  context = std::move(merged);

  for (presidio_analyzer::Pattern& pattern : mutable_patterns()) {
    // This only ever lowers a score: a pattern at 0.9 becomes 0.2, and one at 0.1 keeps 0.1.
    pattern.score = std::min(pattern.score, CREDIT_CARD_BASE_SCORE);
  }
  // Luhn-valid matches score MAX_SCORE before the cap.
  cap_scores(CREDIT_CARD_BASE_SCORE);
}

}  // namespace nubo_privacy::pii_detector::recognizer
