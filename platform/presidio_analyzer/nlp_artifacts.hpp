// The per-text record of an NLP engine: tokens, their code-point start offsets, lemmas and
// named entities. Built once per analysed text and read by recognizers and context enhancers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace presidio_analyzer {

class NlpEngine;

struct NlpArtifacts {
  // Named entities found by the engine, as entity-type strings (none for model-free engines).
  std::vector<std::string> entities;
  // Token texts (UTF-8) in text order.
  std::vector<std::string> tokens;
  // Start offset of each token, in code points.
  std::vector<std::size_t> tokens_indices;
  // One lemma (UTF-8) per token.
  std::vector<std::string> lemmas;
  // The engine that built the record; not owned.
  const NlpEngine* nlp_engine = nullptr;
  std::string language;
};

}  // namespace presidio_analyzer
