// A tiny token-classification model for tests, built with libtorch and written with its
// tokenizer files into a fresh temporary directory, so tests run the real loading, tokenising,
// inference and aggregation on a model whose predictions they can compute.
//
//   nubo_testing::TinyTokenModel tiny({.tokens = {{"budi", "B-PER", 0.9}, {"##s", "I-PER", 0.8}}});
//   auto tokenizer = nubo_transformers::AutoTokenizer::from_pretrained(tiny.path());
//
// The model maps each token id to fixed logits, independent of the tokens around it: a token
// listed with label L and score p gets logits whose softmax gives L the probability p (and the
// other labels equal shares of the rest); the special tokens and unlisted vocabulary entries get
// `default_label` with `default_score`. Its forward refuses inputs longer than
// `max_position_embeddings`, as a real position-embedding table would. It is written as a
// TorchScript `model.pt` (loaded only by callers that trust the folder's code), or as the weights
// of a one-layer BERT whose layers pass each token's embedding through unchanged, so that the
// classifier reads the same logits from it (loaded as any downloaded BERT folder is).
//
// The directory is removed when the object is destroyed. Not thread-safe to build; the files it
// writes may be read from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nubo_testing {

// One vocabulary entry of the tiny model and the prediction the model makes for it.
struct TinyToken {
  std::string token;        // vocabulary string ("jakarta", "##arta", "。")
  std::string label = "O";  // the label the model predicts for it
  double score = 0.9;       // the probability of that label, in (0, 1)
};

// How the tiny model's forward returns its logits.
enum class TinyOutputForm { kTensor, kTuple, kDict };

// How the model itself is written.
enum class TinyModelFormat {
  kTorchScript,      // model.pt; config.json names "bert" without sizes or weights
  kBertSafetensors,  // model.safetensors and the BERT sizes in config.json; no model.pt
};

// Which tokenizer files are written.
enum class TinyTokenizerFormat {
  kTokenizerJson,  // tokenizer.json + tokenizer_config.json
  kVocabTxt,       // vocab.txt + tokenizer_config.json + special_tokens_map.json
};

struct TinyTokenModelOptions {
  std::vector<std::string> labels = {"O",     "B-PER", "I-PER", "B-LOC",
                                     "I-LOC", "B-ORG", "I-ORG"};  // id2label, by id
  std::vector<TinyToken> tokens = default_tokens();  // vocabulary after the five special tokens
  std::string default_label = "O";                   // label of special and unlisted tokens
  double default_score = 0.9;                        // its probability
  TinyTokenizerFormat tokenizer_format = TinyTokenizerFormat::kTokenizerJson;  // files written
  TinyOutputForm output_form = TinyOutputForm::kTensor;    // form of forward's result
  bool lowercase = true;                                   // normaliser lower-cases
  std::optional<bool> strip_accents = std::nullopt;        // none: as `lowercase`
  bool handle_chinese_chars = true;                        // CJK ideographs are words of their own
  std::optional<std::int64_t> model_max_length = 512;      // tokenizer_config.json; none: absent
  std::int64_t max_position_embeddings = 512;              // config.json and forward's length cap
  std::vector<std::string> added_tokens = {};              // extra tokens matched in the text as
                                                           // they are ("[NL]")
  TinyModelFormat format = TinyModelFormat::kTorchScript;  // files the model is written as

  // Returns a small Indonesian and English vocabulary with person and location names, their
  // sub-words ("jak", "##arta"), single letters and punctuation.
  static std::vector<TinyToken> default_tokens();
};

// The built model directory.
class TinyTokenModel {
 public:
  explicit TinyTokenModel(TinyTokenModelOptions options = {});
  ~TinyTokenModel();
  TinyTokenModel(const TinyTokenModel&) = delete;
  TinyTokenModel& operator=(const TinyTokenModel&) = delete;

  // Returns the model directory.
  std::string path() const { return dir_.string(); }
  const std::filesystem::path& dir() const noexcept { return dir_; }
  const TinyTokenModelOptions& options() const noexcept { return options_; }

  // Returns the whole vocabulary by id: "[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]", the
  // options' tokens, then the added tokens.
  const std::vector<std::string>& vocab() const noexcept { return vocab_; }
  // Returns the id of `token`; throws std::out_of_range when it is not in the vocabulary.
  std::int64_t id(const std::string& token) const;
  // Returns the label the model predicts for token id `id` and its probability.
  const std::string& label_of(std::int64_t id) const;
  double score_of(std::int64_t id) const;

  // Returns the logits that give `label` the probability `score` among `num_labels` labels.
  static std::vector<float> logits_for(std::size_t label, double score, std::size_t num_labels);

 private:
  TinyTokenModelOptions options_;
  std::filesystem::path dir_;
  std::vector<std::string> vocab_;
  std::vector<std::string> token_labels_;
  std::vector<double> token_scores_;
};

// Writes `text` to `dir / name`, replacing the file (for tests that break a model directory).
void write_file(const std::filesystem::path& dir, const std::string& name, const std::string& text);

}  // namespace nubo_testing
