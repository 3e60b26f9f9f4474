/*
 * Gives every asynchronous recognizer a synchronous analyze that throws std::logic_error naming
 * the recognizer, pointing callers to analyze_async.
 */
#include "platform/presidio_analyzer/async_entity_recognizer.hpp"

#include <stdexcept>

namespace presidio_analyzer {

std::vector<RecognizerResult> AsyncEntityRecognizer::analyze(
    const nubo_host::Text& /*text*/, const std::vector<std::string>& /*entities*/,
    const NlpArtifacts* /*nlp_artifacts*/) {
  throw std::logic_error(name + " is asynchronous; call analyze_async and await its result");
}

}  // namespace presidio_analyzer
