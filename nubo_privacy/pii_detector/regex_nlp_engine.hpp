// The model-free NLP engine of the text analyzer: splits a text into word tokens (maximal runs of
// characters that are alphanumeric in the Unicode database, or the underscore, exactly as `\w+`
// matches them), records each token's code-point start offset and its case-folded lemma, and
// reports no named entities. It loads nothing.
//
//   RegexNlpEngine engine;
//   presidio_analyzer::NlpArtifacts a = engine.process_text(nubo_host::Text("e-mail user_name"),
//   "en");
//   // a.tokens() == {"e", "mail", "user_name"}, a.tokens_indices() == {0, 2, 7}
#pragma once

#include <atomic>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/nlp_artifacts.hpp"
#include "platform/presidio_analyzer/nlp_engine.hpp"

namespace nubo_privacy::pii_detector {

class RegexNlpEngine;

namespace detail {
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};

template <class Item>
struct BatchResult {
  using type = std::pair<std::string, presidio_analyzer::NlpArtifacts>;
};
template <class Context>
struct BatchResult<std::pair<std::string, Context>> {
  using type = std::tuple<std::string, presidio_analyzer::NlpArtifacts, Context>;
};
}  // namespace detail

// A lazy sequence over the items of a batch: each text is tokenised only when the caller asks for
// its result, so an unsupported language fails on the first item and an empty batch never fails.
// An item is a text (yielding (text, record)) or a (text, context) pair (yielding
// (text, record, context), the context passed through untouched).
// Single pass; not safe to share between threads. The engine must outlive it.
template <class Item>
class NlpBatch {
 public:
  using value_type = typename detail::BatchResult<Item>::type;

  NlpBatch(const RegexNlpEngine* engine, std::vector<Item> items, std::string language)
      : engine_(engine), items_(std::move(items)), language_(std::move(language)) {}

  // Returns the next result, or nothing when the batch is exhausted.
  std::optional<value_type> next();

  class iterator {
   public:
    using value_type = NlpBatch::value_type;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(NlpBatch* batch) : batch_(batch) { advance(); }
    const value_type& operator*() const { return *current_; }
    const value_type* operator->() const { return &*current_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    bool operator==(std::default_sentinel_t) const { return !current_.has_value(); }

   private:
    void advance() { current_ = batch_->next(); }
    NlpBatch* batch_ = nullptr;
    std::optional<value_type> current_;
  };

  // Starts the iteration; processing the first item happens here.
  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() const { return {}; }

 private:
  const RegexNlpEngine* engine_;
  std::vector<Item> items_;
  std::string language_;
  std::size_t position_ = 0;
};

// Thread-safe once constructed: processing reads only the immutable language list, and `load`
// sets one atomic flag. One engine serves concurrent analyses.
class RegexNlpEngine : public presidio_analyzer::NlpEngine {
 public:
  // Keeps `supported_languages` as given (order kept, not validated).
  explicit RegexNlpEngine(std::vector<std::string> supported_languages = {"en", "id"})
      : _supported_languages(std::move(supported_languages)) {}

  // Marks the engine loaded; there is nothing to load.
  void load() override { _loaded.store(true, std::memory_order_release); }
  bool is_loaded() const override { return _loaded.load(std::memory_order_acquire); }

  // Returns the tokens, start offsets and lemmas of `text`. Throws UnsupportedLanguageError for a
  // language not in the configured list, even for an empty text.
  presidio_analyzer::NlpArtifacts process_text(const nubo_host::Text& text,
                                               const std::string& language) const override;

  // Returns a lazy sequence of (text, record) pairs. `batch_size` and `n_process` are accepted and
  // ignored: everything runs in the caller's thread.
  NlpBatch<std::string> process_batch(std::vector<std::string> texts, std::string language,
                                      int batch_size = 1, int n_process = 1) const;

  // Returns a lazy sequence of (text, record, context) triples for (text, context) items.
  template <class Context>
  NlpBatch<std::pair<std::string, Context>> process_batch_as_tuples(
      std::vector<std::pair<std::string, Context>> items, std::string language,
      int /*batch_size*/ = 1, int /*n_process*/ = 1) const {
    return {this, std::move(items), std::move(language)};
  }

  // Returns false after validating the language: the engine has no stop-word list.
  bool is_stopword(const std::string& word, const std::string& language) const override;
  // Returns true unless the whole `word` is one token (so "" and "a-b" are punctuation).
  bool is_punct(const std::string& word, const std::string& language) const override;
  // Returns a new empty list: the engine finds no named entities.
  std::vector<std::string> get_supported_entities() const override { return {}; }
  // Returns a copy of the configured languages in their order.
  std::vector<std::string> get_supported_languages() const override { return _supported_languages; }

  // Returns when `language` is configured (exact, case-sensitive); throws
  // UnsupportedLanguageError otherwise.
  void _validate_language(const std::string& language) const;

 private:
  std::vector<std::string> _supported_languages;
  std::atomic<bool> _loaded{false};
};

template <class Item>
std::optional<typename NlpBatch<Item>::value_type> NlpBatch<Item>::next() {
  if (position_ >= items_.size()) return std::nullopt;
  Item& item = items_[position_++];
  if constexpr (detail::IsPair<Item>::value) {
    presidio_analyzer::NlpArtifacts record =
        engine_->process_text(nubo_host::Text(item.first), language_);
    return value_type(std::move(item.first), std::move(record), std::move(item.second));
  } else {
    presidio_analyzer::NlpArtifacts record =
        engine_->process_text(nubo_host::Text(item), language_);
    return value_type(std::move(item), std::move(record));
  }
}

}  // namespace nubo_privacy::pii_detector
