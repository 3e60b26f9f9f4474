#include "platform/presidio_analyzer/spacy_recognizer.hpp"

#include <string>
#include <utility>
#include <vector>

namespace presidio_analyzer {

SpacyRecognizer::SpacyRecognizer(std::string language)
    : EntityRecognizer({
          .supported_entities = {"DATE_TIME", "NRP", "LOCATION", "PERSON", "ORGANIZATION"},
          .name = "SpacyRecognizer",
          .supported_language = std::move(language),
      }) {}

std::vector<RecognizerResult> SpacyRecognizer::analyze(const nubo_host::Text& /*text*/,
                                                       const std::vector<std::string>& /*entities*/,
                                                       const NlpArtifacts* /*nlp_artifacts*/) {
  // NlpArtifacts carries entity types without spans, so there is nothing to locate.
  return {};
}

}  // namespace presidio_analyzer
