// The --model DIR option shared by the example programs: a transformer recognizer loaded from a
// local model folder with the default configuration, to add to the analyzer. It is registered for
// the language the text is analysed in: a recognizer takes part only in analyses of its own
// language, and the transformer recognizer's own default is "id".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nubo_privacy/pii_detector/recognizer/config.hpp"
#include "nubo_privacy/pii_detector/recognizer/transformers_recognizer.hpp"
#include "platform/presidio_analyzer/entity_recognizer.hpp"

namespace examples {

// Returns the recognizers --model adds: none without a folder, else one transformer recognizer
// for `language` loaded from `model_dir`. Throws the package's errors when the model cannot be
// loaded (in a build without libtorch, MissingDependencyError).
inline std::vector<std::shared_ptr<presidio_analyzer::EntityRecognizer>> model_recognizers(
    const std::optional<std::string>& model_dir, const std::string& language) {
  namespace recognizer = nubo_privacy::pii_detector::recognizer;
  if (!model_dir) return {};
  auto transformer = std::make_shared<recognizer::TransformersRecognizer>(
      recognizer::TransformersRecognizerOptions{.model_path = *model_dir,
                                                .supported_language = language});
  transformer->load_transformer(recognizer::KEPSO_BERT_CONFIGURATION());
  return {transformer};
}

}  // namespace examples
