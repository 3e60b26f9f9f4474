// The records the anonymizer engine takes and gives: operator configurations, the conflict
// resolution strategies and the engine result with one item per replaced entity.
//
//   presidio_anonymizer::OperatorConfig fake{"custom", {{"lambda", [](const std::string&) {
//                                                          return std::string("Budi");
//                                                        }}}};
//   presidio_anonymizer::OperatorConfig fixed{"replace", {{"new_value", "<HIDDEN>"}}};
//
// All are plain values: a copy is a deep copy (a "custom" callable is copied as a std::function,
// so two copies share whatever state the callable itself shares).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace presidio_anonymizer {

// How the first engine step treats overlapping results. "No strategy" is an empty
// std::optional<ConflictResolutionStrategy>, which behaves as MERGE_SIMILAR_OR_CONTAINED.
enum class ConflictResolutionStrategy {
  // Drop results contained in another; merge overlapping results of one entity type.
  MERGE_SIMILAR_OR_CONTAINED,
  // As above, then trim the lower-scored of two intersecting results of different types.
  REMOVE_INTERSECTIONS,
};

// Returns "MERGE_SIMILAR_OR_CONTAINED" or "REMOVE_INTERSECTIONS".
const char* to_string(ConflictResolutionStrategy strategy) noexcept;

// The function of a "custom" operator: called with the detected text, returns its replacement.
using CustomFunction = std::function<std::string(const std::string&)>;

// One operator parameter: a text (such as "new_value") or a callable (the "lambda" of "custom").
using OperatorParam = std::variant<std::string, CustomFunction>;

// Operator parameters by name.
using OperatorParams = std::map<std::string, OperatorParam>;

// Names an operator and its parameters. Operators the engine applies:
// - "replace": {"new_value": text}, optional; the replacement is the text, else "<ENTITY_TYPE>".
// - "custom": {"lambda": CustomFunction}, required; the replacement is lambda(detected text).
// - "redact": no parameters; the replacement is empty.
// - "keep": no parameters; the replacement is the detected text itself.
// Any other name, or a parameter of the wrong kind, is rejected by the engine when applied.
struct OperatorConfig {
  std::string operator_name;
  OperatorParams params;  // default: none

  // Returns the text parameter `key`, or nullptr when absent or not a text.
  const std::string* text_param(const std::string& key) const noexcept;
  // Returns the callable parameter `key`, or nullptr when absent, not callable or empty.
  const CustomFunction* function_param(const std::string& key) const noexcept;
};

// Operator configurations by entity type. The key "DEFAULT" applies to entity types without an
// entry of their own.
using OperatorMap = std::map<std::string, OperatorConfig>;

// The same as an insertion-ordered list of (entity type, configuration); when an entity type
// repeats, the last entry wins, as assigning to a dictionary would.
using OperatorList = std::vector<std::pair<std::string, OperatorConfig>>;

// One replaced entity. `start` and `end` are code-point offsets of the replacement in the
// engine's output text; `text` is the replacement written; `operator_name` is the operator applied
// ("replace", "custom", ...).
struct OperatorResult {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string entity_type;
  std::string text;
  std::string operator_name;

  bool operator==(const OperatorResult&) const = default;
};

// What `AnonymizerEngine::anonymize` returns: the output text and one item per replaced entity,
// in start order. Callers may reorder `items` freely.
struct EngineResult {
  std::string text;
  std::vector<OperatorResult> items;

  bool operator==(const EngineResult&) const = default;
};

}  // namespace presidio_anonymizer
