// What the library's own code may do with an NLP record beyond its public interface: an engine
// that writes the token views itself, into bytes it hands the record, spares the copies of
// `assign_tokens`; and the analysis engine gives the lists' storage back for the next long text.
// Internal to the analysis library and the library's NLP engine.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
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

  // Lean records. A record that only the library's own code reads during one analysis need not
  // list its token texts: its `tokens()` is empty, its lemmas view the analysed text's bytes
  // where they equal their token (and bytes of the record's own otherwise), and a token's length
  // is read from the text's code points (a token is a run of word characters). That spares 16
  // bytes per token and a copy of the text. Such a record is valid while the text lives, so it
  // never leaves the analysis that asked for it.
  //
  // True when `a` is such a record.
  static bool lean(const NlpArtifacts& a) noexcept { return a.text_cps_.data() != nullptr; }
  // Makes `a` a lean record of the text whose code points are `cps`.
  static void set_lean(NlpArtifacts& a, std::u32string_view cps) noexcept { a.text_cps_ = cps; }
  // The number of tokens of `a`, lean or not.
  static std::size_t token_count(const NlpArtifacts& a) noexcept {
    return lean(a) ? std::min(a.tokens_indices_.size(), a.lemmas_.size())
                   : std::min({a.tokens_indices_.size(), a.tokens_.size(), a.lemmas_.size()});
  }
  // The length in code points of token `i` (< token_count(a)).
  static std::size_t token_length(const NlpArtifacts& a, std::size_t i) noexcept;

  // Set by the analysis engine around its NLP engine's process_text when every reader of the
  // record is the library's own: an engine that can build lean records (the library's regex
  // engine) then builds one; any other builds its usual record. One flag per thread.
  class LeanRequest {
   public:
    explicit LeanRequest(bool wanted) noexcept : before_(requested_) { requested_ = wanted; }
    ~LeanRequest() { requested_ = before_; }
    LeanRequest(const LeanRequest&) = delete;
    LeanRequest& operator=(const LeanRequest&) = delete;

   private:
    friend struct NlpArtifactsAccess;
    bool before_;
    static thread_local bool requested_;
  };
  // True while a LeanRequest asks for lean records on this thread.
  static bool lean_requested() noexcept { return LeanRequest::requested_; }

  // Context enhancers of these exact types read records only through this interface, so lean
  // records serve them. A type joins once (from its constructor); at most a few ever do.
  static void accept_lean_reader(const std::type_info& type) noexcept;
  static bool reads_lean_records(const std::type_info& type) noexcept;

  // Makes room for `count` tokens in each list, in storage kept for reuse where there is some;
  // a lean record gets no list of token texts.
  static void reserve(NlpArtifacts& artifacts, std::size_t count);
  // Empties the record's tokens, keeping the storage of long lists for reuse.
  static void release(NlpArtifacts& artifacts) noexcept;
};

}  // namespace presidio_analyzer::detail
