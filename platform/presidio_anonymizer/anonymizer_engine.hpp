// The anonymizer engine: removes conflicting detection results, merges same-type entities that
// only white space separates, and replaces each entity by what its operator gives.
//
//   presidio_anonymizer::AnonymizerEngine engine;
//   auto kept = engine.remove_conflicts_and_get_text_manipulation_data(results, std::nullopt);
//   auto merged = engine.merge_entities_with_whitespace_between(text, kept);
//   presidio_anonymizer::EngineResult out = engine.anonymize(text, merged, operators);
//   // out.items: one item per merged result, in start order, e.g. {.text = "<PERSON>", ...}
//
// Offsets are code points, end exclusive; texts are UTF-8. The two engine steps are public, so a
// caller that needs the merged results before the replacements (the library's anonymiser) runs
// them itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/recognizer_result.hpp"
#include "platform/presidio_anonymizer/entities.hpp"

namespace presidio_anonymizer {

// Stateless engine; construct freely and share between threads (a "custom" callable's own
// thread-safety is the caller's concern). No operation changes its inputs: every result list
// returned is a new list of copies.
//
// Errors: std::invalid_argument for a result whose start lies after its end or whose span does
// not fit the text, for text that is not valid UTF-8 (nubo_host::UnicodeError), and for an unknown
// operator or a parameter of the wrong kind. Exceptions thrown by a "custom" callable pass through.
class AnonymizerEngine {
 public:
  using RecognizerResult = presidio_analyzer::RecognizerResult;

  AnonymizerEngine() = default;

  // Returns `analyzer_results` without conflicts, sorted by (start, end, entity type):
  //  - results of one entity type that share at least one code point, or have the same span, merge
  //    into one spanning their union, with the higher score (the higher-scored result's
  //    explanation and metadata are kept; on a tie, the earlier one's);
  //  - a result whose span lies within another's is dropped (for equal spans of different types,
  //    the lower score goes; on a tie, the later in input order goes);
  //  - with REMOVE_INTERSECTIONS, results of different types that still intersect are trimmed:
  //    going from the highest score down, each result loses the code points that higher-scored
  //    results kept (a result left empty is dropped).
  // An empty strategy behaves as MERGE_SIMILAR_OR_CONTAINED.
  // The results are taken by value: a caller done with its list moves it in and spares the copy.
  std::vector<RecognizerResult> remove_conflicts_and_get_text_manipulation_data(
      std::vector<RecognizerResult> analyzer_results,
      std::optional<ConflictResolutionStrategy> conflict_resolution = std::nullopt) const;

  // Returns `analyzer_results` sorted by start, where each result that follows one of the same
  // entity type and is separated from it only by white space (Python's definition; an empty gap
  // counts) is merged into it: the union span, the higher score, the first one's explanation.
  // Chains merge into one. Overlapping results are never merged here.
  std::vector<RecognizerResult> merge_entities_with_whitespace_between(
      const std::string& text, const std::vector<RecognizerResult>& analyzer_results) const;
  // (Over a decoded text the results are taken by value, as above.)
  std::vector<RecognizerResult> merge_entities_with_whitespace_between(
      const nubo_host::Text& text, std::vector<RecognizerResult> analyzer_results) const;

  // Replaces every result's span by its operator's output and returns the new text with one item
  // per result, in start order (equal starts keep input order). The operator of a result is the
  // entry for its entity type, else the "DEFAULT" entry, else "replace" (giving "<ENTITY_TYPE>").
  // Without a strategy the results are taken as given; where spans overlap, each replacement is
  // still computed from its own detected text and written after the previous one, so no item is
  // lost. With a strategy, conflicts are first removed with it and whitespace-separated entities
  // merged, and the items follow the results that remain.
  EngineResult anonymize(
      const std::string& text, const std::vector<RecognizerResult>& analyzer_results,
      std::optional<ConflictResolutionStrategy> conflict_resolution = std::nullopt) const;
  EngineResult anonymize(
      const std::string& text, const std::vector<RecognizerResult>& analyzer_results,
      const OperatorMap& operators,
      std::optional<ConflictResolutionStrategy> conflict_resolution = std::nullopt) const;
  EngineResult anonymize(
      const std::string& text, const std::vector<RecognizerResult>& analyzer_results,
      const OperatorList& operators,
      std::optional<ConflictResolutionStrategy> conflict_resolution = std::nullopt) const;
  // The same over a text already decoded, for callers that hold one (no operators: every entity
  // type gets "replace").
  EngineResult anonymize_decoded(
      const nubo_host::Text& text, const std::vector<RecognizerResult>& analyzer_results,
      const OperatorList& operators = {},
      std::optional<ConflictResolutionStrategy> conflict_resolution = std::nullopt) const;
  // The items `anonymize_decoded` gives without a strategy, for callers that write the new text
  // themselves: the replacements are made (and the operators called) as there, only no text is
  // written.
  std::vector<OperatorResult> operator_results(
      const nubo_host::Text& text, const std::vector<RecognizerResult>& analyzer_results,
      const OperatorList& operators = {}) const;

 private:
  EngineResult anonymize_impl(const nubo_host::Text& text,
                              const std::vector<RecognizerResult>& analyzer_results,
                              const OperatorMap& operators,
                              std::optional<ConflictResolutionStrategy> conflict_resolution,
                              bool write_text = true) const;
};

}  // namespace presidio_anonymizer
