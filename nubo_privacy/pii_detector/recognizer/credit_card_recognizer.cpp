#include "nubo_privacy/pii_detector/recognizer/credit_card_recognizer.hpp"

#include <algorithm>
#include <utility>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/detail/match_gate.hpp"

namespace nubo_privacy::pii_detector::recognizer {

using presidio_analyzer::AnalysisExplanation;
using presidio_analyzer::RecognizerResult;

const std::vector<std::string>& CreditCardRecognizer::DEFAULT_CONTEXT() {
  static const std::vector<std::string> words = {
      "kartu kredit", "credit card", "cc",         "visa", "mastercard",
      "amex",         "cvv",         "expiry",     "exp",  "valid thru",
      "nomor kartu",  "card number", "debit card",
  };
  return words;
}

std::string CreditCardRecognizer::_normalize_context_term(std::string_view term) {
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
  const auto add = [&merged](std::string_view word) {
    std::string normalized = _normalize_context_term(word);
    if (std::find(merged.begin(), merged.end(), normalized) == merged.end()) {
      merged.push_back(std::move(normalized));
    }
  };
  for (const std::string& word : context) add(word);
  for (const std::string& word : DEFAULT_CONTEXT()) add(word);
  context = std::move(merged);

  for (presidio_analyzer::Pattern& pattern : mutable_patterns()) {
    pattern.score = std::min(pattern.score, CREDIT_CARD_BASE_SCORE);
  }
}

namespace {

// The analysis's gate, judging each match by the score it leaves the recognizer with.
class CappedGate final : public presidio_analyzer::detail::MatchGate {
 public:
  explicit CappedGate(MatchGate& gate) noexcept : gate_(gate) {}
  std::optional<double> admit(std::size_t start, std::size_t end, double score) override {
    return gate_.admit(start, end, std::min(score, CREDIT_CARD_BASE_SCORE));
  }
  bool may_admit_within(std::size_t begin, std::size_t end, double score) override {
    return gate_.may_admit_within(begin, end, std::min(score, CREDIT_CARD_BASE_SCORE));
  }
  bool settles_scores() const override { return gate_.settles_scores(); }

 private:
  MatchGate& gate_;
};

}  // namespace

std::vector<RecognizerResult> CreditCardRecognizer::analyze_in(
    const nubo_host::Text& text, const std::vector<std::string>& entities,
    const presidio_analyzer::NlpArtifacts* nlp_artifacts, std::optional<int> regex_flags,
    presidio_analyzer::detail::MatchScope& scope) {
  presidio_analyzer::detail::MatchGate* const gate = scope.gate;
  std::optional<CappedGate> capped;
  if (gate != nullptr) scope.gate = &capped.emplace(*gate);
  std::vector<RecognizerResult> results;
  try {
    results =
        BaseCreditCardRecognizer::analyze_in(text, entities, nlp_artifacts, regex_flags, scope);
  } catch (...) {
    scope.gate = gate;
    throw;
  }
  scope.gate = gate;
  // Scores the gate settled are final already (the capped score, enhanced).
  if (gate != nullptr && gate->settles_scores()) return results;
  for (RecognizerResult& result : results) {
    result.score = std::min(result.score, CREDIT_CARD_BASE_SCORE);
    if (result.analysis_explanation &&
        result.analysis_explanation->score > CREDIT_CARD_BASE_SCORE) {
      AnalysisExplanation explanation = *result.analysis_explanation;
      explanation.score = CREDIT_CARD_BASE_SCORE;
      result.set_explanation(std::move(explanation));
    }
  }
  return results;
}

}  // namespace nubo_privacy::pii_detector::recognizer
