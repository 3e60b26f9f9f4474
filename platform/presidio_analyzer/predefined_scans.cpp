/*
 * Decides whether a recognizer runs for a requested entity list: an empty list admits every
 * recognizer, otherwise one shared entity type suffices.
 */
#include "platform/presidio_analyzer/detail/predefined_scans.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace presidio_analyzer::detail {

bool requested(const EntityRecognizer& r, const std::vector<std::string>& entities) {
  if (entities.empty()) return true;
  for (const std::string& e : r.supported_entities) {
    if (std::find(entities.begin(), entities.end(), e) != entities.end()) return true;
  }
  return false;
}

}  // namespace presidio_analyzer::detail
