#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/flair/flair.hpp"

#if NUBO_FLAIR_WITH_TRANSFORMERS
#include "platform/host/text.hpp"
#include "platform/transformers/model.hpp"
#include "platform/transformers/pipelines.hpp"
#include "platform/transformers/tokenizer.hpp"
#endif

namespace nubo_flair {

namespace {

#if NUBO_FLAIR_WITH_TRANSFORMERS

// A tagger over a token-classification model of the model layer. The pipeline gives one label
// per token; the tagger joins them into spans itself, so BIOES as well as BIO tags work. A text
// longer than the model's input is tagged window by window, each cut between two tokens with
// white space between them where the window allows (after a sentence's end if it can), so the
// whole sentence is annotated and no word is split.
class TokenClassificationTagger : public SequenceTagger {
 public:
  explicit TokenClassificationTagger(const std::string& directory) {
    auto tokenizer = nubo_transformers::AutoTokenizer::from_pretrained(directory);
    auto model = nubo_transformers::AutoModelForTokenClassification::from_pretrained(directory);
    model->eval();
    pipeline_ = nubo_transformers::pipeline(
        "ner", {.model = model, .tokenizer = tokenizer, .aggregation_strategy = "none"});
  }

  void predict(Sentence& sentence) const override {
    std::vector<TokenTag> tags;
    std::size_t index_base = 0;
    for (const auto& [start, end] : windows(sentence.text())) {
      const std::string window_text = start == 0 && end == sentence.size()
                                          ? sentence.text()
                                          : nubo_host::utf8_slice(sentence.text(), start, end);
      std::size_t last_index = 0;
      for (const nubo_transformers::Prediction& p : (*pipeline_)(window_text)) {
        const std::size_t index = p.index.value_or(0);
        last_index = std::max(last_index, index);
        tags.push_back({.index = index_base + index,
                        .start = start + p.start,
                        .end = start + p.end,
                        .label = p.entity.empty() ? p.entity_group : p.entity,
                        .score = p.score});
      }
      // A gap of indices between windows: no span runs from one window into the next.
      index_base += last_index + 2;
    }
    for (Span& span : decode_bioes(sentence, tags)) sentence.add_span("ner", std::move(span));
  }

 private:
  // The code-point spans the text is tagged in: the whole text when it fits the model.
  std::vector<std::pair<std::size_t, std::size_t>> windows(const std::string& text) const {
    const auto& tokenizer = *pipeline_->tokenizer();
    const std::size_t size = nubo_host::utf8_length(text);
    std::optional<std::size_t> cap;
    if (auto m = tokenizer.model_max_length(); m && *m > 0) cap = static_cast<std::size_t>(*m);
    if (auto p = pipeline_->model()->config().max_position_embeddings; p && *p > 0) {
      cap = std::min(cap.value_or(static_cast<std::size_t>(*p)), static_cast<std::size_t>(*p));
    }
    const std::size_t specials = tokenizer.num_special_tokens_to_add(false);
    if (!cap || *cap <= specials) return {{0, size}};
    const std::size_t budget = *cap - specials;
    const nubo_transformers::EncodeOptions plain{.add_special_tokens = false,
                                                 .return_offsets_mapping = true};
    auto count = [&](std::size_t start, std::size_t end) {
      return tokenizer(nubo_host::utf8_slice(text, start, end), plain).input_ids.size();
    };
    const std::vector<nubo_transformers::Offset> tokens = *tokenizer(text, plain).offset_mapping;
    if (tokens.size() <= budget) return {{0, size}};
    const std::u32string cps = nubo_host::utf8_to_utf32(text);
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t first = 0;  // the first token of the window
    std::size_t start = 0;  // where the window starts in the text
    while (first < tokens.size()) {
      std::size_t last = std::min(first + budget, tokens.size());  // one past the window's tokens
      std::size_t end = last == tokens.size() ? size : tokens[last].first;
      if (last < tokens.size()) {
        // Cut before a token that white space separates from the one before it, preferring one
        // after a sentence's end.
        std::optional<std::size_t> word_cut, sentence_cut;
        for (std::size_t k = last; k > first + 1 && !sentence_cut; --k) {
          if (tokens[k - 1].second >= tokens[k].first) continue;
          if (!word_cut) word_cut = k;
          const char32_t before = cps[tokens[k - 1].second - 1];
          if (before == U'.' || before == U'!' || before == U'?') sentence_cut = k;
        }
        if (auto cut = sentence_cut ? sentence_cut : word_cut) {
          last = *cut;
          end = tokens[last].first;
        }
        // A slice can tokenize differently from the same characters in the whole text; shrink
        // it until it fits.
        while (last > first + 1 && count(start, end) > budget) {
          --last;
          end = tokens[last].first;
        }
      }
      out.emplace_back(start, end);
      start = end;
      first = last;
    }
    out.back().second = size;
    return out;
  }

  std::shared_ptr<nubo_transformers::TokenClassificationPipeline> pipeline_;
};

#endif

}  // namespace

std::shared_ptr<SequenceTagger> SequenceTagger::load(const std::string& identifier) {
#if NUBO_FLAIR_WITH_TRANSFORMERS
  std::error_code error;
  if (!std::filesystem::is_directory(identifier, error)) {
    throw TaggerNotFoundError(
        "a tagger is loaded from a local directory; this identifier names none (model-hub "
        "identifiers are not downloaded)");
  }
  return std::make_shared<TokenClassificationTagger>(identifier);
#else
  (void)identifier;
  throw LibraryUnavailableError("loading taggers needs a build with the model layer (libtorch)");
#endif
}

}  // namespace nubo_flair
