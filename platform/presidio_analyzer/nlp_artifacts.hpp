// The per-text record of an NLP engine: tokens, their code-point start offsets, lemmas and
// named entities. Built once per analysed text and read by recognizers and context enhancers.
//
// Tokens and lemmas are views into `token_bytes`, which every copy of the record shares, so a
// copy's views stay valid as long as that copy lives. An engine that makes its tokens as strings
// hands them to `assign_tokens`; one that writes the views itself points them into the bytes it
// puts in `token_bytes`.
//
//   NlpArtifacts a;
//   a.assign_tokens({"Budi", "tinggal"}, {0, 5}, {"budi", "tinggal"});
//   a.lemmas[0] == "budi";
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace presidio_analyzer {

class NlpEngine;

struct NlpArtifacts {
  // Named entities found by the engine, as entity-type strings (none for model-free engines).
  std::vector<std::string> entities;
  // Token texts (UTF-8) in text order.
  std::vector<std::string_view> tokens;
  // Start offset of each token, in code points.
  std::vector<std::size_t> tokens_indices;
  // One lemma (UTF-8) per token.
  std::vector<std::string_view> lemmas;
  // The bytes that `tokens` and `lemmas` view.
  std::shared_ptr<const std::string> token_bytes;
  // The engine that built the record; not owned.
  const NlpEngine* nlp_engine = nullptr;
  std::string language;

  // Sets the tokens, their start offsets and their lemmas to copies of `token_texts`, `starts`
  // and `lemma_texts`, one of each per token; std::invalid_argument when their sizes differ.
  void assign_tokens(const std::vector<std::string>& token_texts, std::vector<std::size_t> starts,
                     const std::vector<std::string>& lemma_texts);
};

}  // namespace presidio_analyzer
