// The rule-based recognizers the text analyzer registers for each of its languages.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/presidio_analyzer/entity_recognizer.hpp"

namespace nubo_privacy::pii_detector::detail {

// Returns new instances of the rule-based recognizers for `language`, in registration order, each
// constructed with `language` as its only argument.
std::vector<std::shared_ptr<presidio_analyzer::EntityRecognizer>> make_rule_based_recognizers(
    const std::string& language);

}  // namespace nubo_privacy::pii_detector::detail
