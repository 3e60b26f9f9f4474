// What the library's own code may do with an NLP record beyond its public interface: an engine
// that writes the token views itself, into bytes it hands the record, spares the copies of
// `assign_tokens`; and the analysis engine gives the lists' storage back for the next long text.
// Internal to the analysis library and the library's NLP engine.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/presidio_analyzer/nlp_artifacts.hpp"

namespace presidio_analyzer::detail {

struct NlpArtifactsAccess {
  // The record's lists, for a writer that keeps every view within the bytes it then hands over
  // with `set_token_bytes`.
  static std::vector<std::string_view>& tokens(NlpArtifacts& a) noexcept { return a.tokens_; }
  static std::vector<std::size_t>& tokens_indices(NlpArtifacts& a) noexcept {
    return a.tokens_indices_;
  }
  static std::vector<std::string_view>& lemmas(NlpArtifacts& a) noexcept { return a.lemmas_; }

  // A digest of a lemma from its first two bytes and its length, for filters that rule lemmas
  // out without reading them.
  static constexpr unsigned char lemma_key(std::string_view lemma) noexcept {
    const unsigned first = lemma.empty() ? 0u : static_cast<unsigned char>(lemma[0]);
    const unsigned second = lemma.size() < 2 ? 0u : static_cast<unsigned char>(lemma[1]);
    return static_cast<unsigned char>(((first * 31u + second) * 7u + lemma.size()) & 255u);
  }
  // The digests of the record's lemmas, one each, as the engine that wrote the record gave them;
  // empty when it gave none (assign_tokens gives none).
  static std::vector<unsigned char>& lemma_keys(NlpArtifacts& a) noexcept { return a.lemma_keys_; }
  static const std::vector<unsigned char>& lemma_keys(const NlpArtifacts& a) noexcept {
    return a.lemma_keys_;
  }
  static void set_token_bytes(NlpArtifacts& a, std::shared_ptr<const std::string> bytes) noexcept {
    a.token_bytes_ = std::move(bytes);
  }

  // Makes room for `count` tokens in each list, in storage kept for reuse where there is some.
  static void reserve(NlpArtifacts& artifacts, std::size_t count);
  // Empties the record's tokens, keeping the storage of long lists for reuse.
  static void release(NlpArtifacts& artifacts) noexcept;
};

}  // namespace presidio_analyzer::detail
