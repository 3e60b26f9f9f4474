// The "ner" (token-classification) pipeline: encodes texts with their tokenizer, runs the model
// in padded batches, turns the logits into label probabilities and groups the tokens into entity
// predictions with positions in code points of each text.
//
//   auto ner = nubo_transformers::pipeline(
//       "ner", {.model = model, .tokenizer = tokenizer, .aggregation_strategy = "simple"});
//   for (const auto& p : (*ner)("Budi tinggal di Jakarta"))
//     std::cout << p.entity_group << " " << p.start << "-" << p.end << " " << p.score << "\n";
//   auto per_text = (*ner)(texts, /*batch_size=*/8);   // one list per text, in order
//
// Aggregation strategies (case does not matter):
//   "none"     one prediction per token: its most probable label (`entity`), token `index`.
//   "simple"   tokens grouped into entities: a token joins the group before it when its label
//              names the same type (B-X/I-X prefixes dropped) and does not begin with "B-".
//   "first"    tokens first joined into words ("##" pieces with the piece before); a word takes
//              the label of its first token; words then grouped as in "simple".
//   "average"  as "first", but a word takes the label of its tokens' mean probabilities.
//   "max"      as "first", but a word takes the label of its most confident token.
// A grouped prediction's `score` is the mean of its members' scores, its `word` the members'
// tokens joined back into text, its span from the first member's start to the last one's end.
// Predictions whose label (or group) is in `ignore_labels` are left out.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/transformers/model.hpp"
#include "platform/transformers/tokenizer.hpp"

namespace nubo_transformers {

// One prediction. Positions are code points of the text given to the pipeline, end exclusive.
struct Prediction {
  std::string entity_group;  // the entity type ("PER"); for strategy "none" the token's label
  double score = 0.0;        // probability, 0 to 1
  std::string word;          // the predicted text as the tokenizer decodes it
  std::size_t start = 0;
  std::size_t end = 0;
  std::string entity;  // strategy "none" only: the token's label ("B-PER")
  std::optional<std::size_t> index = std::nullopt;  // strategy "none" only: the token's index in
                                                    // the encoded sequence

  bool operator==(const Prediction&) const = default;
};

// Options of a token-classification pipeline (the keywords of `pipeline`).
struct PipelineOptions {
  std::shared_ptr<TokenClassificationModel> model = nullptr;           // required
  std::shared_ptr<const PreTrainedTokenizerBase> tokenizer = nullptr;  // required
  std::string aggregation_strategy = "none";  // none, simple, first, average or max
  Device device = std::int64_t{-1};           // -1 or "cpu"; other devices are refused
  std::string framework = "pt";               // only "pt"
  std::optional<std::vector<std::string>> ignore_labels =
      std::nullopt;            // labels left out; none means {"O"}
  std::size_t batch_size = 1;  // texts per forward pass when a call gives none
};

// A token-classification pipeline over one model and tokenizer. Calls are const and may run from
// several threads at once (the model and tokenizer allow it); it holds its model and tokenizer
// for its lifetime.
//
// Each text is encoded with special tokens and truncated to the model's length: the smaller of
// the tokenizer's `model_max_length` and the model's `max_position_embeddings`, when either is
// known. Truncation is logged as a warning, since the rest of such a text is not looked at.
class TokenClassificationPipeline {
 public:
  // Builds the pipeline; throws std::invalid_argument for a missing model or tokenizer, an
  // unknown strategy, framework or device, or a batch size of 0.
  explicit TokenClassificationPipeline(PipelineOptions options);
  ~TokenClassificationPipeline();
  TokenClassificationPipeline(const TokenClassificationPipeline&) = delete;
  TokenClassificationPipeline& operator=(const TokenClassificationPipeline&) = delete;

  // Returns the predictions for one UTF-8 text, in text order. Throws std::invalid_argument for
  // text that is not UTF-8 and InferenceError when the model fails.
  std::vector<Prediction> operator()(std::string_view text) const;
  // Returns one list of predictions per text, in input order, running the model on
  // `batch_size` texts at a time (default: the pipeline's); a batch size of 0 is refused.
  std::vector<std::vector<Prediction>> operator()(
      const std::vector<std::string>& texts,
      std::optional<std::size_t> batch_size = std::nullopt) const;

  // Returns the model.
  const std::shared_ptr<TokenClassificationModel>& model() const noexcept;
  // Returns the tokenizer.
  const std::shared_ptr<const PreTrainedTokenizerBase>& tokenizer() const noexcept;
  // Returns the aggregation strategy, lower case.
  const std::string& aggregation_strategy() const noexcept;
  // Returns the labels left out.
  const std::vector<std::string>& ignore_labels() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Returns a pipeline for `task`: "ner" or its other name "token-classification"; every other task
// is refused with std::invalid_argument, as are the options TokenClassificationPipeline refuses.
std::shared_ptr<TokenClassificationPipeline> pipeline(std::string_view task,
                                                      PipelineOptions options);

}  // namespace nubo_transformers
