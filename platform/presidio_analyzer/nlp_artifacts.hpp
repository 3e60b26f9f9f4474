// The per-text record of an NLP engine: tokens, their code-point start offsets, lemmas and
// named entities. Built once per analysed text and read by recognizers and context enhancers.
//
// The tokens and lemmas are views of bytes the record owns, which every copy of the record
// shares, so a copy's views stay valid as long as that copy lives; they are set only through
// `assign_tokens` (or the constructor), which copies the strings it is given.
//
//   NlpArtifacts a;
//   a.assign_tokens({"Budi", "tinggal"}, {0, 5}, {"budi", "tinggal"});
//   a.lemmas()[0] == "budi";
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace presidio_analyzer {

class NlpEngine;

namespace detail {
struct NlpArtifactsAccess;  // the library's own engine's way in (detail/nlp_artifacts_access.hpp)
}  // namespace detail

class NlpArtifacts {
 public:
  NlpArtifacts() = default;
  // A record with the given entities, tokens (one start offset and one lemma each; copied) and
  // engine; std::invalid_argument when the sizes of the three lists differ.
  NlpArtifacts(std::vector<std::string> entities, const std::vector<std::string>& tokens,
               std::vector<std::size_t> tokens_indices, const std::vector<std::string>& lemmas,
               const NlpEngine* nlp_engine, std::string language);

  // Token texts (UTF-8) in text order.
  const std::vector<std::string_view>& tokens() const noexcept { return tokens_; }
  // Start offset of each token, in code points.
  const std::vector<std::size_t>& tokens_indices() const noexcept { return tokens_indices_; }
  // One lemma (UTF-8) per token.
  const std::vector<std::string_view>& lemmas() const noexcept { return lemmas_; }

  // Sets the tokens, their start offsets and their lemmas to copies of `token_texts`, `starts`
  // and `lemma_texts`, one of each per token; std::invalid_argument (and the record unchanged)
  // when their sizes differ.
  void assign_tokens(const std::vector<std::string>& token_texts, std::vector<std::size_t> starts,
                     const std::vector<std::string>& lemma_texts);

  // Named entities found by the engine, as entity-type strings (none for model-free engines).
  std::vector<std::string> entities;
  // The engine that built the record; not owned.
  const NlpEngine* nlp_engine = nullptr;
  std::string language;

 private:
  friend struct detail::NlpArtifactsAccess;

  std::vector<std::string_view> tokens_;
  std::vector<std::size_t> tokens_indices_;
  std::vector<std::string_view> lemmas_;
  std::shared_ptr<const std::string> token_bytes_;  // what tokens_ and lemmas_ view
  // One digest per lemma, when the engine that wrote the record gave them (else empty); see
  // detail::NlpArtifactsAccess::lemma_key.
  std::vector<unsigned char> lemma_keys_;
  // Set only in a record the library's analysis builds for its own readers, whose public lists
  // are empty (see detail::NlpArtifactsAccess::lean): the analysed text's code points and bytes,
  // and per token its start and its lemma's place, in 32 bits each.
  std::u32string_view text_cps_;
  const char* text_bytes_ = nullptr;
  std::vector<std::uint32_t> lean_starts_;
  std::vector<std::uint64_t> lean_lemmas_;
};

}  // namespace presidio_analyzer
