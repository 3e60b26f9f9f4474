/*
 * Two checks shared by the predefined recognizers: whether a recognizer serves any requested
 * entity, and whether a pattern recognizer still has exactly the given regexes, in order, with no
 * deny list and no flag outside kScannedFlags.
 */
#include "platform/presidio_analyzer/predefined_detail.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace presidio_analyzer::detail {

bool requested(const EntityRecognizer& r, const std::vector<std::string>& entities) {
  // An empty request matches every recognizer.
  if (entities.empty()) return true;
  for (const std::string& e : r.supported_entities) {
    if (std::find(entities.begin(), entities.end(), e) != entities.end()) return true;
  }
  return false;
}

bool scans_apply(const PatternRecognizer& r, std::initializer_list<std::string_view> regexes,
                 int flags) {
  // A deny list or any flag bit outside kScannedFlags rules the scans out before the patterns are
  // compared.
  if ((flags & ~kScannedFlags) != 0 || !r.deny_list().empty()) return false;
  const std::vector<Pattern>& patterns = r.patterns();
  if (patterns.size() != regexes.size()) return false;
  std::size_t i = 0;
  for (std::string_view re : regexes) {
    if (patterns[i++].regex != re) return false;
  }
  return true;
}

}  // namespace presidio_analyzer::detail
