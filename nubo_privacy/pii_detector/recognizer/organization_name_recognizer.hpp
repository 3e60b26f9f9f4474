// Recognizes Indonesian company names written with their legal form in front ("ORGANIZATION"):
// "PT" or "CV", one space, then one or more title-case or all-capital words ("PT Maju Jaya",
// "CV Karya Mandiri", "PT BANK BRI"). Matching is case-sensitive whatever the request's flags.
// Hits that overlap a web address are dropped.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/presidio_analyzer/pattern_recognizer.hpp"

namespace nubo_privacy::pii_detector::recognizer {

// Matches three parts: the legal-form word "PT" or "CV" with one white-space character, a
// title-case or all-capital word, and further such words each after one white-space character.
// Read-only after construction; one instance may serve concurrent analyses.
class OrganizationNameRecognizer : public presidio_analyzer::PatternRecognizer {
 public:
  // Builds the recognizer for `supported_language` (default "id"; not validated).
  explicit OrganizationNameRecognizer(std::string supported_language = "id");

 protected:
  // Drops organization-name matches which fall inside URLs (sharing at least one character with
  // a URL span). The URL spans are found at most once per call.
  void drop_results(const nubo_host::Text& text,
                    std::vector<presidio_analyzer::RecognizerResult>& results) const override;
};

}  // namespace nubo_privacy::pii_detector::recognizer
