// A recognizer whose analysis is a coroutine (for example one that awaits a remote service).
// The analysis engine itself is synchronous; the text analyzer bridges such recognizers onto a
// background event loop. Calling the synchronous `analyze` of an asynchronous recognizer directly
// is an error.
#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "platform/presidio_analyzer/entity_recognizer.hpp"

namespace presidio_analyzer {

class AsyncEntityRecognizer : public RemoteRecognizer {
 public:
  using RemoteRecognizer::RemoteRecognizer;

  // Returns the entities found, asynchronously. Parameters are taken by value so the coroutine
  // owns them; `nlp_artifacts` must outlive the returned awaitable.
  virtual asio::awaitable<std::vector<RecognizerResult>> analyze_async(
      nubo_host::Text text, std::vector<std::string> entities,
      const NlpArtifacts* nlp_artifacts) = 0;

  // Throws std::logic_error: an asynchronous recognizer has no synchronous analysis of its own.
  std::vector<RecognizerResult> analyze(const nubo_host::Text& text,
                                        const std::vector<std::string>& entities,
                                        const NlpArtifacts* nlp_artifacts) override;
};

}  // namespace presidio_analyzer
