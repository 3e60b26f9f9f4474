#include <filesystem>
#include <system_error>

#include "platform/flair/flair.hpp"

#if NUBO_FLAIR_WITH_TRANSFORMERS
#include "platform/transformers/model.hpp"
#include "platform/transformers/pipelines.hpp"
#include "platform/transformers/tokenizer.hpp"
#endif

namespace nubo_flair {

namespace {

#if NUBO_FLAIR_WITH_TRANSFORMERS

// A tagger over a token-classification model of the model layer. The pipeline gives one label
// per token; the tagger joins them into spans itself, so BIOES as well as BIO tags work.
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
    for (const nubo_transformers::Prediction& p : (*pipeline_)(sentence.text())) {
      tags.push_back({.index = p.index.value_or(0),
                      .start = p.start,
                      .end = p.end,
                      .label = p.entity.empty() ? p.entity_group : p.entity,
                      .score = p.score});
    }
    for (Span& span : decode_bioes(sentence, tags)) sentence.add_span("ner", std::move(span));
  }

 private:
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
