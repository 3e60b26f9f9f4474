// The NLP engine contract the analysis engine calls: tokenise a text into an NlpArtifacts record.
#pragma once

#include <string>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/nlp_artifacts.hpp"

namespace presidio_analyzer {

// Abstract NLP engine. Implementations must be safe to call from several threads once loaded.
class NlpEngine {
 public:
  virtual ~NlpEngine() = default;

  virtual void load() = 0;
  virtual bool is_loaded() const = 0;
  // Returns the record for one text in `language`.
  virtual NlpArtifacts process_text(const nubo_host::Text& text,
                                    const std::string& language) const = 0;
  virtual bool is_stopword(const std::string& word, const std::string& language) const = 0;
  virtual bool is_punct(const std::string& word, const std::string& language) const = 0;
  virtual std::vector<std::string> get_supported_entities() const = 0;
  virtual std::vector<std::string> get_supported_languages() const = 0;
};

}  // namespace presidio_analyzer
