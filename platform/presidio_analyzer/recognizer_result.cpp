#include "platform/presidio_analyzer/recognizer_result.hpp"

#include <algorithm>
#include <ostream>
#include <utility>

namespace presidio_analyzer {

std::ostream& operator<<(std::ostream& out, const SharedString& s) { return out << s.str(); }

const std::string& SharedString::empty_string() noexcept {
  static const std::string empty;
  return empty;
}

RecognitionMetadata RecognitionMetadata::shared(json_type value) {
  RecognitionMetadata m;
  m.node_ = new Node{std::move(value), true};
  return m;
}

RecognitionMetadata::Node* RecognitionMetadata::owned(json_type value) {
  return value.is_null() ? nullptr : new Node{std::move(value)};
}

RecognitionMetadata::Node* RecognitionMetadata::copy_of(Node* node) {
  if (node == nullptr) return nullptr;
  if (!node->shared) return new Node{node->value};
  node->refs.fetch_add(1, std::memory_order_relaxed);
  return node;
}

void RecognitionMetadata::release(Node* node) noexcept {
  if (node == nullptr) return;
  if (node->shared && node->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  delete node;
}

const RecognitionMetadata::json_type& RecognitionMetadata::null_json() noexcept {
  static const json_type null;
  return null;
}

RecognitionMetadata::json_type& RecognitionMetadata::edit() {
  if (node_ == nullptr) {
    node_ = new Node{};
  } else if (node_->shared) {
    Node* own = new Node{node_->value};
    release(node_);
    node_ = own;
  }
  return node_->value;
}

std::ostream& operator<<(std::ostream& out, const RecognitionMetadata& m) {
  return out << m.json();
}

AnalysisExplanation AnalysisExplanation::make(SharedString recognizer, double original_score,
                                              SharedString textual_explanation,
                                              std::optional<SharedString> pattern_name,
                                              std::optional<SharedString> pattern,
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

void AnalysisExplanation::append_textual_explanation_line(const std::string& line) {
  if (textual_explanation.empty()) {
    textual_explanation = line;
  } else {
    std::string lines = textual_explanation;
    lines += '\n';
    lines += line;
    textual_explanation = std::move(lines);
  }
}

nlohmann::ordered_json AnalysisExplanation::to_dict() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["recognizer"] = recognizer.str();
  j["pattern_name"] = pattern_name ? nlohmann::ordered_json(pattern_name->str()) : nullptr;
  j["pattern"] = pattern ? nlohmann::ordered_json(pattern->str()) : nullptr;
  j["original_score"] = original_score;
  j["score"] = score;
  j["textual_explanation"] = textual_explanation.str();
  j["score_context_improvement"] = score - original_score;
  j["supportive_context_word"] = supportive_context_word ? supportive_context_word->str() : "";
  j["validation_result"] = validation_result ? nlohmann::ordered_json(*validation_result) : nullptr;
  j["regex_flags"] = regex_flags ? nlohmann::ordered_json(*regex_flags) : nullptr;
  return j;
}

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
  if (!recognition_metadata.is_null()) j["recognition_metadata"] = recognition_metadata.json();
  return j;
}

bool RecognizerResult::operator==(const RecognizerResult& other) const noexcept {
  return entity_type == other.entity_type && start == other.start && end == other.end &&
         score == other.score;
}

}  // namespace presidio_analyzer
