// URLs: with a scheme, starting with "www.", or a bare domain of a known top-level domain.
#pragma once

#include <string>

#include "platform/presidio_analyzer/pattern_recognizer.hpp"

namespace presidio_analyzer {

// Each pattern as written is tried only where a plain scan finds that it can match.
class UrlRecognizer : public PatternRecognizer {
 public:
  explicit UrlRecognizer(std::string supported_language = "en");
};

}  // namespace presidio_analyzer
