// What the library's own code may do with an NLP record beyond its public interface: an engine
// that writes the token views itself, into bytes it hands the record, spares the copies of
// `assign_tokens`; and the analysis engine gives the lists' storage back for the next long text.
// Internal to the analysis library and the library's NLP engine.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "platform/host/detail/prefetch.hpp"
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
  // hold its lists in their public form: its `tokens()`, `tokens_indices()` and `lemmas()` are
  // empty, and it keeps per token a start (32 bits) and the place of its lemma (32-bit offset and
  // size), in the analysed text's bytes where the lemma equals its token and in bytes of the
  // record's own otherwise; a token's length is read from the text's code points (a token is a
  // run of word characters). That takes 12 bytes per token where the public lists take 40 and a
  // copy of the text. Such a record is valid while the text lives, so it never leaves the
  // analysis that asked for it, and only texts under LEAN_MAX_BYTES get one (whose lemmas, at
  // most three times as long as the text, fit offsets of 31 bits).
  static constexpr std::size_t LEAN_MAX_BYTES = std::size_t{1} << 29;
  // A lemma's place: its offset (the top bit set for the record's own bytes) and its size.
  static constexpr std::uint32_t kOwnLemma = std::uint32_t{1} << 31;
  static constexpr std::uint64_t lean_lemma(std::uint32_t offset, std::size_t size) noexcept {
    return static_cast<std::uint64_t>(size) << 32 | offset;
  }

  // True when `a` is such a record.
  static bool lean(const NlpArtifacts& a) noexcept { return a.text_cps_.data() != nullptr; }
  // Makes `a` a lean record of the text whose code points are `cps` and bytes `utf8`.
  static void set_lean(NlpArtifacts& a, std::u32string_view cps, const char* utf8) noexcept {
    a.text_cps_ = cps;
    a.text_bytes_ = utf8;
  }
  static std::vector<std::uint32_t>& lean_starts(NlpArtifacts& a) noexcept {
    return a.lean_starts_;
  }
  static const std::vector<std::uint32_t>& lean_starts(const NlpArtifacts& a) noexcept {
    return a.lean_starts_;
  }
  static std::vector<std::uint64_t>& lean_lemmas(NlpArtifacts& a) noexcept {
    return a.lean_lemmas_;
  }
  // Lemma `i` of a lean record `a`.
  static std::string_view lean_lemma(const NlpArtifacts& a, std::size_t i) noexcept {
    const std::uint64_t place = a.lean_lemmas_[i];
    const auto offset = static_cast<std::uint32_t>(place);
    const auto size = static_cast<std::size_t>(place >> 32);
    const char* const base = (offset & kOwnLemma) != 0 ? a.token_bytes_->data() : a.text_bytes_;
    return {base + (offset & ~kOwnLemma), size};
  }
  // prefetch_text brings the code points of a lean record's text around `position` towards the
  // cache, ahead of a token_length there: a long text's code points are far out of it by the time
  // its results' tokens are looked up. A hint only; nothing for a full record or a short text
  // (prefetches_text is false for those).
  static bool prefetches_text(const NlpArtifacts& a) noexcept {
    return a.text_cps_.size() >= nubo_host::detail::PREFETCH_MIN_CODE_POINTS;
  }
  static void prefetch_text(const NlpArtifacts& a, std::size_t position) noexcept {
    nubo_host::detail::prefetch_around(a.text_cps_.data(), a.text_cps_.size(), position);
  }
  // The number of tokens of `a`, lean or not.
  static std::size_t token_count(const NlpArtifacts& a) noexcept {
    return lean(a) ? std::min(a.lean_starts_.size(), a.lean_lemmas_.size())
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

  // Makes room for `count` tokens in each list, as nubo_host::reserve_large does; a lean record's
  // lists are its own.
  static void reserve(NlpArtifacts& artifacts, std::size_t count);
  // Empties the record's tokens and frees their storage.
  static void release(NlpArtifacts& artifacts) noexcept;
};

}  // namespace presidio_analyzer::detail
