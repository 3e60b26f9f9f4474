// The NLP engine's own named entities.
#pragma once

#include <string>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/entity_recognizer.hpp"

namespace presidio_analyzer {

// Reports the NLP engine's named entities; model-free engines give none.
class SpacyRecognizer : public EntityRecognizer {
 public:
  explicit SpacyRecognizer(std::string supported_language = "en");
  std::vector<RecognizerResult> analyze(const nubo_host::Text& text,
                                        const std::vector<std::string>& entities,
                                        const NlpArtifacts* nlp_artifacts) override;
};

}  // namespace presidio_analyzer
