// Recognizes BPJS (Indonesian social security) membership numbers: free-standing 13-digit runs.
#pragma once

#include <string>
#include <vector>

#include "platform/presidio_analyzer/pattern.hpp"
#include "platform/presidio_analyzer/pattern_recognizer.hpp"

namespace nubo_privacy::pii_detector::recognizer {

// Finds BPJS numbers. Every match scores 0.01, so a result is reported only when a word such as
// "bpjs" or "jaminan sosial" stands just before it.
// Immutable after construction; safe to share between threads.
class BPJSNumberRecognizer : public presidio_analyzer::PatternRecognizer {
 public:
  // Builds the recognizer for `language` (default "id"; any code is accepted).
  explicit BPJSNumberRecognizer(std::string language = "id");

 private:
  // Returns the process-wide pattern list every instance is built from.
  static const std::vector<presidio_analyzer::Pattern>& _bpjs_number_patterns();
};

}  // namespace nubo_privacy::pii_detector::recognizer
