/*
 * Implements context-based score raising for recognizer results. The base enhancer's in-place call
 * delegates to the copying call, and the in-place subclass does the reverse, so each concrete
 * enhancer overrides only one of them. The lemma enhancer looks up each result's recognizer by the
 * identifier stored in the result's metadata. It lower-cases that recognizer's context words and
 * the request's words, and checks them against the lemmas of the tokens just before and just after
 * the span. A matching result gets a raised score, an explanation naming the word, and a flag that
 * later passes honour.
 */
#include "platform/presidio_analyzer/context_aware_enhancer.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace presidio_analyzer {

namespace {

// True for the empty string as well.
bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Context words and lemmas are mostly ASCII; ICU is only needed for the rest.
std::string to_lower(std::string_view s) {
  // The fast path folds only A-Z. Any string with a byte of 0x80 or above is handed to
  // nubo_host::lower.
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return nubo_host::lower(s);
}

// Compares the lower case of `lemma` with `lowered` without allocating for ASCII lemmas.
bool lower_equals(std::string_view lemma, const std::string& lowered) {
  if (!is_ascii(lemma)) return nubo_host::lower(lemma) == lowered;
  // ASCII folding never changes length, so a size mismatch already rules out equality.
  if (lemma.size() != lowered.size()) return false;
  for (std::size_t i = 0; i < lemma.size(); ++i) {
    char c = lemma[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowered[i]) return false;
  }
  return true;
}

bool flagged_as_enhanced(const RecognizerResult& r) {
  const nlohmann::ordered_json* flag =
      r.metadata(RecognizerResult::IS_SCORE_ENHANCED_BY_CONTEXT_KEY);
  // Only a boolean true counts. A missing or non-boolean entry means the result is not yet
  // enhanced.
  return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

const std::string* recognizer_id_of(const RecognizerResult& r) {
  const nlohmann::ordered_json* id = r.metadata(RecognizerResult::RECOGNIZER_IDENTIFIER_KEY);
  // Null when the identifier is missing or is not a string. Such results are skipped by the
  // caller.
  return id != nullptr && id->is_string() ? id->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

void ContextAwareEnhancer::enhance_in_place(
    const nubo_host::Text& text, std::vector<RecognizerResult>& results,
    const NlpArtifacts& nlp_artifacts,
    const std::vector<std::shared_ptr<EntityRecognizer>>& recognizers,
    const std::vector<std::string>& context) const {
  // Copies through the copying variant and assigns back, so overriders of enhance_using_context
  // get in-place behaviour for free.
  results = enhance_using_context(text, results, nlp_artifacts, recognizers, context);
}

std::vector<RecognizerResult> InPlaceContextAwareEnhancer::enhance_using_context(
    const nubo_host::Text& text, const std::vector<RecognizerResult>& raw_results,
    const NlpArtifacts& nlp_artifacts,
    const std::vector<std::shared_ptr<EntityRecognizer>>& recognizers,
    const std::vector<std::string>& context) const {
  std::vector<RecognizerResult> results = raw_results;
  enhance_in_place(text, results, nlp_artifacts, recognizers, context);
  return results;
}

void LemmaContextAwareEnhancer::enhance_in_place(
    const nubo_host::Text& /*text*/, std::vector<RecognizerResult>& results,
    const NlpArtifacts& nlp_artifacts,
    const std::vector<std::shared_ptr<EntityRecognizer>>& recognizers,
    const std::vector<std::string>& context) const {
  std::unordered_map<std::string_view, const EntityRecognizer*> by_id;
  for (const auto& r : recognizers) {
    // Null entries are skipped. With duplicate ids, emplace keeps the first recognizer.
    if (r) by_id.emplace(r->id(), r.get());
  }
  // Lower-cased context words, computed once per recognizer that has results.
  std::unordered_map<const EntityRecognizer*, std::vector<std::string>> words_of;
  std::vector<std::string> request_words;
  request_words.reserve(context.size());
  for (const std::string& w : context) request_words.push_back(to_lower(w));

  const std::vector<std::size_t>& starts = nlp_artifacts.tokens_indices();
  // Clamps to the shorter list so that lemma indexes below token_count stay in range.
  const std::size_t token_count = std::min(starts.size(), nlp_artifacts.lemmas().size());
  for (RecognizerResult& result : results) {
    const std::string* id = recognizer_id_of(result);
    // Already-flagged results are left alone, so a second pass never raises a score twice.
    if (id == nullptr || flagged_as_enhanced(result)) continue;
    const auto found = by_id.find(*id);
    if (found == by_id.end() || found->second->context.empty()) continue;
    const EntityRecognizer* recognizer = found->second;
    // Lower-cases a recognizer's words only on its first result.
    auto [words_it, inserted] = words_of.try_emplace(recognizer);
    if (inserted) {
      for (const std::string& w : recognizer->context) words_it->second.push_back(to_lower(w));
    }
    const std::vector<std::string>& words = words_it->second;

    // Counts the tokens starting before result.start. A token that starts before the span but
    // overlaps it still counts as before. For example, with starts {0,4,9,15}, result.start 10 and
    // prefix 5, before is 3 and the window covers tokens 0 to 2.
    const auto first_inside = std::lower_bound(
        starts.begin(), starts.begin() + static_cast<long>(token_count), result.start);
    const std::size_t before = static_cast<std::size_t>(first_inside - starts.begin());
    // Negative counts clamp to 0, giving an empty window.
    const std::size_t prefix = static_cast<std::size_t>(std::max(context_prefix_count, 0));
    const std::size_t prefix_begin = before > prefix ? before - prefix : 0;
    const auto first_after = std::lower_bound(
        starts.begin(), starts.begin() + static_cast<long>(token_count), result.end);
    const std::size_t after = static_cast<std::size_t>(first_after - starts.begin());
    const std::size_t suffix = static_cast<std::size_t>(std::max(context_suffix_count, 0));
    // The suffix window runs from the first token starting at or after result.end. With the
    // default suffix of 0 it is empty.
    const std::size_t suffix_end = std::min(token_count, after + suffix);
    // Tokens inside the span itself are never checked.
    const auto in_window = [&](const std::string& word) {
      for (std::size_t i = prefix_begin; i < before; ++i) {
        if (lower_equals(nlp_artifacts.lemmas()[i], word)) return true;
      }
      for (std::size_t i = after; i < suffix_end; ++i) {
        if (lower_equals(nlp_artifacts.lemmas()[i], word)) return true;
      }
      return false;
    };

    const std::string* supportive = nullptr;
    // The first recognizer context word, in its listed order, that matches a nearby lemma or a
    // request word wins. Index k maps back to the original-case word, because words was built in
    // the same order.
    for (std::size_t k = 0; k < words.size() && supportive == nullptr; ++k) {
      if (in_window(words[k]) ||
          std::find(request_words.begin(), request_words.end(), words[k]) != request_words.end()) {
        supportive = &recognizer->context[k];
      }
    }
    if (supportive == nullptr) continue;

    // For example, 0.3 + 0.35 gives 0.65. A score of 0.01 becomes 0.36, which is lifted to the 0.4
    // floor. A score of 0.8 gives 1.15, which is capped at 1.0 on the next line.
    double score =
        std::max(result.score + context_similarity_factor, min_score_with_context_similarity);
    result.score = std::min(score, MAX_SCORE);
    AnalysisExplanation explanation =
        result.analysis_explanation ? *result.analysis_explanation
                                    : AnalysisExplanation::make(recognizer->name, result.score);
    explanation.set_improved_score(result.score);
    explanation.set_supportive_context_word(*supportive);
    result.set_explanation(std::move(explanation));
    // The flag set here is what the skip at the top of the loop tests.
    result.set_metadata(RecognizerResult::IS_SCORE_ENHANCED_BY_CONTEXT_KEY, true);
  }
}

}  // namespace presidio_analyzer
