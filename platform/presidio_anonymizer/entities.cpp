/*
 * Gives the strategy names and OperatorConfig's typed parameter lookups, which return a pointer
 * into `params` or nullptr.
 */
#include "platform/presidio_anonymizer/entities.hpp"

namespace presidio_anonymizer {

const char* to_string(ConflictResolutionStrategy strategy) noexcept {
  switch (strategy) {
    case ConflictResolutionStrategy::MERGE_SIMILAR_OR_CONTAINED:
      return "MERGE_SIMILAR_OR_CONTAINED";
    case ConflictResolutionStrategy::REMOVE_INTERSECTIONS:
      return "REMOVE_INTERSECTIONS";
  }
  // Reached only for a value outside the two enumerators, such as one cast from an integer.
  return "UNKNOWN";
}

const std::string* OperatorConfig::text_param(const std::string& key) const noexcept {
  auto it = params.find(key);
  if (it == params.end()) return nullptr;
  return std::get_if<std::string>(&it->second);
}

const CustomFunction* OperatorConfig::function_param(const std::string& key) const noexcept {
  auto it = params.find(key);
  if (it == params.end()) return nullptr;
  const auto* fn = std::get_if<CustomFunction>(&it->second);
  // An empty std::function counts as absent, so a non-null result is always callable.
  return fn != nullptr && *fn ? fn : nullptr;
}

}  // namespace presidio_anonymizer
