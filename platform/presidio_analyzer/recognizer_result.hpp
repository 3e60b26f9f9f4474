// The detection record and its explanation: what every recognizer returns and what the analysis
// engine, the context enhancer and the anonymizer read.
//
// A result's explanation and metadata are shared between copies (and between the results of one
// recognizer that are explained alike) and never changed in place: a result that needs another
// explanation or metadata is given a new object (`set_explanation`, `set_metadata`), so no copy
// sees another's changes.
#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace presidio_analyzer {

// Why a result was reported and how its score came about.
struct AnalysisExplanation {
  std::string recognizer{};
  double original_score = 0.0;
  std::optional<std::string> pattern_name{};
  std::optional<std::string> pattern{};
  std::optional<bool> validation_result{};
  std::string textual_explanation{};
  std::optional<int> regex_flags{};
  // Set by the context enhancer.
  double score = 0.0;  // current score; starts as original_score (see make)
  std::optional<std::string> supportive_context_word{};

  // Returns an explanation whose current score equals `original_score`.
  static AnalysisExplanation make(std::string recognizer, double original_score,
                                  std::string textual_explanation = {},
                                  std::optional<std::string> pattern_name = std::nullopt,
                                  std::optional<std::string> pattern = std::nullopt,
                                  std::optional<bool> validation_result = std::nullopt,
                                  std::optional<int> regex_flags = std::nullopt);

  // Records the score after enhancement.
  void set_improved_score(double improved) { score = improved; }
  // Records the context word that raised the score.
  void set_supportive_context_word(std::string word) { supportive_context_word = std::move(word); }
  // Appends one line to the textual explanation.
  void append_textual_explanation_line(const std::string& line);

  nlohmann::ordered_json to_dict() const;
  bool operator==(const AnalysisExplanation&) const = default;
};

// One detected entity: type, code-point span [start, end), score, explanation and metadata.
// An aggregate, so `RecognizerResult{.entity_type = "ID_KTP", .start = 4, .end = 20, .score = 0.5}`
// works.
struct RecognizerResult {
  // Metadata keys.
  static constexpr const char* RECOGNIZER_NAME_KEY = "recognizer_name";
  static constexpr const char* RECOGNIZER_IDENTIFIER_KEY = "recognizer_identifier";
  static constexpr const char* IS_SCORE_ENHANCED_BY_CONTEXT_KEY = "is_score_enhanced_by_context";

  std::string entity_type{};
  std::size_t start = 0;
  std::size_t end = 0;
  double score = 0.0;
  // Null when the result carries no explanation. Shared, so never changed in place.
  std::shared_ptr<const AnalysisExplanation> analysis_explanation{};
  // A JSON object, or null (or a null pointer) when the result carries no metadata. The results
  // of one recognizer share one object, so it is never changed in place: `set_metadata` gives
  // the result a changed object of its own.
  std::shared_ptr<const nlohmann::ordered_json> recognition_metadata{};

  // Gives the result `explanation` as its own.
  void set_explanation(AnalysisExplanation explanation);

  // The metadata value under `key`, or nullptr when the metadata is no object or lacks the key.
  const nlohmann::ordered_json* metadata(std::string_view key) const noexcept;
  // Sets `key` to `value` in a copy of this result's metadata (a new object when it has none)
  // and gives the result that copy.
  void set_metadata(const std::string& key, nlohmann::ordered_json value);

  // Returns the number of code points shared with `other` (0 when disjoint).
  std::size_t intersects(const RecognizerResult& other) const noexcept;
  // True when this span lies within `other`'s span.
  bool contained_in(const RecognizerResult& other) const noexcept;
  // True when `other`'s span lies within this span.
  bool contains(const RecognizerResult& other) const noexcept;
  // True when both spans are equal.
  bool equal_indices(const RecognizerResult& other) const noexcept;
  // True when this result conflicts with `other`: same span with no higher score, or contained
  // in `other` with the same type.
  bool has_conflict(const RecognizerResult& other) const noexcept;

  nlohmann::ordered_json to_dict() const;

  // Equal type, span and score (explanation and metadata are not compared).
  bool operator==(const RecognizerResult& other) const noexcept;
};

}  // namespace presidio_analyzer
