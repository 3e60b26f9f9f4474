/*
 * Builds explanations, compares result spans and serializes both to ordered JSON. Spans are
 * half-open code-point ranges, and the overlap, containment and conflict tests read only start and
 * end, plus score and type for conflicts. The explanation and metadata setters never modify the
 * shared object they replace: they allocate a new one, so other results holding the old pointer
 * are unaffected.
 */
#include "platform/presidio_analyzer/recognizer_result.hpp"

#include <algorithm>
#include <utility>

namespace presidio_analyzer {

// The current score starts equal to original_score, so score_context_improvement serializes as 0
// until an enhancer raises it.
AnalysisExplanation AnalysisExplanation::make(std::string recognizer, double original_score,
                                              std::string textual_explanation,
                                              std::optional<std::string> pattern_name,
                                              std::optional<std::string> pattern,
                                              std::optional<bool> validation_result,
                                              std::optional<int> regex_flags) {
  AnalysisExplanation e;
  e.recognizer = std::move(recognizer);
  e.original_score = original_score;
  e.pattern_name = std::move(pattern_name);
  e.pattern = std::move(pattern);
  e.validation_result = validation_result;
  e.textual_explanation = std::move(textual_explanation);
  e.regex_flags = regex_flags;
  e.score = original_score;
  return e;
}

// The newline goes only between lines, so the text never starts with one.
void AnalysisExplanation::append_textual_explanation_line(const std::string& line) {
  if (textual_explanation.empty()) {
    textual_explanation = line;
  } else {
    textual_explanation += '\n';
    textual_explanation += line;
  }
}

// ordered_json keeps the insertion order below. Unset optionals become null, except
// supportive_context_word, which becomes an empty string.
nlohmann::ordered_json AnalysisExplanation::to_dict() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["recognizer"] = recognizer;
  j["pattern_name"] = pattern_name ? nlohmann::ordered_json(*pattern_name) : nullptr;
  j["pattern"] = pattern ? nlohmann::ordered_json(*pattern) : nullptr;
  j["original_score"] = original_score;
  j["score"] = score;
  j["textual_explanation"] = textual_explanation;
  // For example, an original score of 0.4 enhanced to 0.75 gives 0.35.
  j["score_context_improvement"] = score - original_score;
  j["supportive_context_word"] = supportive_context_word.value_or("");
  j["validation_result"] = validation_result ? nlohmann::ordered_json(*validation_result) : nullptr;
  j["regex_flags"] = regex_flags ? nlohmann::ordered_json(*regex_flags) : nullptr;
  return j;
}

// With half-open spans, [4,20) and [10,30) share 10 code points, while [0,5) and [5,9) share none.
// The hi > lo check keeps the unsigned subtraction from wrapping.
std::size_t RecognizerResult::intersects(const RecognizerResult& other) const noexcept {
  const std::size_t lo = std::max(start, other.start);
  const std::size_t hi = std::min(end, other.end);
  return hi > lo ? hi - lo : 0;
}

bool RecognizerResult::contained_in(const RecognizerResult& other) const noexcept {
  return start >= other.start && end <= other.end;
}

bool RecognizerResult::contains(const RecognizerResult& other) const noexcept {
  return start <= other.start && end >= other.end;
}

bool RecognizerResult::equal_indices(const RecognizerResult& other) const noexcept {
  return start == other.start && end == other.end;
}

// Equal spans conflict when this score is no higher, whatever the types, so two equal-score
// results conflict with each other. Otherwise only a same-type result inside other conflicts, e.g.
// PERSON [2,5) inside PERSON [0,10).
bool RecognizerResult::has_conflict(const RecognizerResult& other) const noexcept {
  if (equal_indices(other)) return score <= other.score;
  return entity_type == other.entity_type && contained_in(other);
}

nlohmann::ordered_json RecognizerResult::to_dict() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["entity_type"] = entity_type;
  j["start"] = start;
  j["end"] = end;
  j["score"] = score;
  if (analysis_explanation) j["analysis_explanation"] = analysis_explanation->to_dict();
  // Metadata that is absent or JSON null leaves the key out.
  if (recognition_metadata && !recognition_metadata->is_null()) {
    j["recognition_metadata"] = *recognition_metadata;
  }
  return j;
}

void RecognizerResult::set_explanation(AnalysisExplanation explanation) {
  analysis_explanation = std::make_shared<const AnalysisExplanation>(std::move(explanation));
}

const nlohmann::ordered_json* RecognizerResult::metadata(std::string_view key) const noexcept {
  // Metadata that is not an object reads as absent.
  if (!recognition_metadata || !recognition_metadata->is_object()) return nullptr;
  const auto it = recognition_metadata->find(key);
  return it == recognition_metadata->end() ? nullptr : &*it;
}

void RecognizerResult::set_metadata(const std::string& key, nlohmann::ordered_json value) {
  // Copying keeps the change out of results that share the old object; metadata that is not an
  // object is discarded for a fresh object.
  auto changed = recognition_metadata && recognition_metadata->is_object()
                     ? std::make_shared<nlohmann::ordered_json>(*recognition_metadata)
                     : std::make_shared<nlohmann::ordered_json>(nlohmann::ordered_json::object());
  (*changed)[key] = std::move(value);
  recognition_metadata = std::move(changed);
}

bool RecognizerResult::operator==(const RecognizerResult& other) const noexcept {
  return entity_type == other.entity_type && start == other.start && end == other.end &&
         score == other.score;
}

}  // namespace presidio_analyzer
