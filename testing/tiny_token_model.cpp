/*
 * Builds a throwaway model directory whose token classifier gives each token id a fixed
 * prediction. The constructor lays out the vocabulary in parallel vectors: the five specials, the
 * options' tokens, then the added tokens. It turns each (label, score) pair into a logits row with
 * logits_for. It then writes that table either as a TorchScript module or as safetensors weights
 * of a one-layer BERT that reproduces it, followed by config.json and one of two tokenizer file
 * sets. id, label_of and score_of index the same vectors, so they agree with the ids in the
 * written files.
 */
#include "testing/tiny_token_model.hpp"

#include <torch/script.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace nubo_testing {

namespace {

const char* const kSpecials[] = {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"};

// The name joins the process id, a process-wide counter and a random number. create_directory
// returns false when the path already exists, so a collision just tries another name rather than
// sharing a folder; after 100 collisions it gives up.
std::filesystem::path fresh_directory() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto dir = std::filesystem::temp_directory_path() /
               ("nubo_tiny_model_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) +
                "_" + std::to_string(rd()));
    if (std::filesystem::create_directory(dir)) return dir;
  }
  throw std::runtime_error("cannot create a temporary model directory");
}

// Positions come from cumsum over a row of ones minus one: a length of 3 gives [0, 1, 2]. Indexing
// the positions buffer fails once the length exceeds its rows. The mask multiplication zeroes the
// logits of padded positions. `form` only changes the returned expression.
std::string forward_source(TinyOutputForm form) {
  std::string result = "logits";
  if (form == TinyOutputForm::kTuple) result = "(logits, attention_mask)";
  if (form == TinyOutputForm::kDict) result = "{\"logits\": logits}";
  // The zero position table adds nothing but fails for inputs longer than it, as BERT's does.
  return "def forward(self, input_ids: Tensor, attention_mask: Tensor):\n"
         "    positions = torch.ones_like(input_ids[0]).cumsum(0) - 1\n"
         "    logits = torch.embedding(self.table, input_ids) + "
         "torch.embedding(self.positions, positions).unsqueeze(0)\n"
         "    logits = logits * attention_mask.unsqueeze(-1).to(logits.dtype)\n"
         "    return " +
         result + "\n";
}

// Writes `tensors` (name, shape, float values) as model.safetensors.
void write_safetensors(
    const std::filesystem::path& dir,
    const std::vector<std::tuple<std::string, std::vector<std::int64_t>, std::vector<float>>>&
        tensors) {
  // ordered_json keeps insertion order, so the header lists __metadata__ first and then the
  // tensors in the order given.
  nlohmann::ordered_json header = nlohmann::ordered_json::object();
  header["__metadata__"] = {{"format", "pt"}};
  std::string data;
  for (const auto& [name, shape, values] : tensors) {
    // Tensors are packed back to back with offsets relative to the data block: a first tensor of 6
    // floats gets [0, 24], and the next starts at 24.
    const std::size_t begin = data.size();
    data.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
    header[name] = {{"dtype", "F32"}, {"shape", shape}, {"data_offsets", {begin, data.size()}}};
  }
  std::string text = header.dump();
  // Spaces pad the JSON to a multiple of 8 so the data block starts aligned: a 101-byte header
  // gets 3 spaces and becomes 104.
  text.append((8 - text.size() % 8) % 8, ' ');
  std::string file(8, '\0');
  // The file starts with the padded header's length as 8 little-endian bytes, followed by the
  // header and the data.
  for (std::size_t i = 0; i < 8; ++i) file[i] = static_cast<char>((text.size() >> (8 * i)) & 0xFF);
  write_file(dir, "model.safetensors", file + text + data);
}

// Writes the logits `table` ([vocabulary, labels]) as the weights of a BERT of one layer and
// one head whose every layer leaves its input as it is: the attention and feed-forward weights
// are zero, so each sub-layer adds nothing to the residual, and the word embedding of a token is
// a vector of mean 0 and variance 1, which each layer normalisation keeps (up to its epsilon).
// That vector holds the token's logits divided by `scale`, one more entry that brings the mean
// to 0 and two of opposite signs that bring the variance to 1; the classifier multiplies the
// first entries back by `scale`.
void write_bert_weights(const std::filesystem::path& dir,
                        const std::vector<std::vector<float>>& table, std::int64_t positions,
                        std::int64_t hidden) {
  // `table` is never empty here because the five specials always have rows. The embedding layout
  // needs hidden >= labels + 3, since indices labels + 1 and labels + 2 are written.
  const std::size_t labels = table.front().size();
  const auto h = static_cast<std::size_t>(hidden);
  double largest = 0.0;  // the largest sum of squares of a token's first labels + 1 entries
  for (const auto& logits : table) {
    double sum = 0.0, squares = 0.0;
    for (float l : logits) {
      sum += l;
      squares += static_cast<double>(l) * l;
    }
    // Adding sum squared counts the -sum entry that will balance the mean, so this is the squared
    // norm of the first labels + 1 entries before scaling.
    largest = std::max(largest, squares + sum * sum);
  }
  // At most half the variance budget goes to the logits' entries, the rest to the last two.
  const double scale = std::max(1.0, std::sqrt(2.0 * largest / static_cast<double>(h)));
  std::vector<float> embeddings;
  for (const auto& logits : table) {
    std::vector<double> u(h, 0.0);
    double sum = 0.0, squares = 0.0;
    for (std::size_t j = 0; j < labels; ++j) {
      u[j] = logits[j] / scale;
      sum += u[j];
    }
    // This entry cancels the logits' sum. The two `rest` entries cancel each other, so the whole
    // vector has mean 0.
    u[labels] = -sum;
    for (std::size_t j = 0; j <= labels; ++j) squares += u[j] * u[j];
    // The squares total squares + 2 * rest² = h, and with mean 0 the population variance is 1. The
    // LayerNorms, with weight 1 and bias 0, therefore return the vector nearly unchanged. The
    // scale chosen above keeps h - squares non-negative.
    const double rest = std::sqrt((static_cast<double>(h) - squares) / 2.0);
    u[labels + 1] = rest;
    u[labels + 2] = -rest;
    for (double v : u) embeddings.push_back(static_cast<float>(v));
  }
  auto zeros = [](std::size_t n) { return std::vector<float>(n, 0.0F); };
  auto ones = [](std::size_t n) { return std::vector<float>(n, 1.0F); };
  std::vector<float> classifier(labels * h, 0.0F);
  // Row j reads only hidden entry j and multiplies it back by `scale`, so the classifier outputs
  // the original logit. The mean and variance entries are ignored, and the bias is zero.
  for (std::size_t j = 0; j < labels; ++j) classifier[j * h + j] = static_cast<float>(scale);
  const auto vocab = static_cast<std::int64_t>(table.size());
  const auto n = static_cast<std::int64_t>(labels);
  const auto p = static_cast<std::size_t>(positions);
  const std::string l = "bert.encoder.layer.0.";
  // Zero position and token-type embeddings leave the word embedding as it is. With zero query,
  // key and value weights and biases, the attention output is zero, so its residual plus LayerNorm
  // returns the input. The feed-forward path has one intermediate unit and all-zero weights and
  // biases, so it also adds nothing.
  write_safetensors(
      dir, {{"bert.embeddings.word_embeddings.weight", {vocab, hidden}, embeddings},
            {"bert.embeddings.position_embeddings.weight", {positions, hidden}, zeros(p * h)},
            {"bert.embeddings.token_type_embeddings.weight", {2, hidden}, zeros(2 * h)},
            {"bert.embeddings.LayerNorm.weight", {hidden}, ones(h)},
            {"bert.embeddings.LayerNorm.bias", {hidden}, zeros(h)},
            {l + "attention.self.query.weight", {hidden, hidden}, zeros(h * h)},
            {l + "attention.self.query.bias", {hidden}, zeros(h)},
            {l + "attention.self.key.weight", {hidden, hidden}, zeros(h * h)},
            {l + "attention.self.key.bias", {hidden}, zeros(h)},
            {l + "attention.self.value.weight", {hidden, hidden}, zeros(h * h)},
            {l + "attention.self.value.bias", {hidden}, zeros(h)},
            {l + "attention.output.dense.weight", {hidden, hidden}, zeros(h * h)},
            {l + "attention.output.dense.bias", {hidden}, zeros(h)},
            {l + "attention.output.LayerNorm.weight", {hidden}, ones(h)},
            {l + "attention.output.LayerNorm.bias", {hidden}, zeros(h)},
            {l + "intermediate.dense.weight", {1, hidden}, zeros(h)},
            {l + "intermediate.dense.bias", {1}, zeros(1)},
            {l + "output.dense.weight", {hidden, 1}, zeros(h)},
            {l + "output.dense.bias", {hidden}, zeros(h)},
            {l + "output.LayerNorm.weight", {hidden}, ones(h)},
            {l + "output.LayerNorm.bias", {hidden}, zeros(h)},
            {"classifier.weight", {n, hidden}, classifier},
            {"classifier.bias", {n}, zeros(labels)}});
}

}  // namespace

// These take ids 5 upward in this order ("budi" = 5, "santoso" = 6, and so on). "##" entries serve
// as WordPiece continuations.
std::vector<TinyToken> TinyTokenModelOptions::default_tokens() {
  return {
      {"budi", "B-PER", 0.95},
      {"santoso", "I-PER", 0.85},
      {"siti", "B-PER", 0.9},
      {"##ti", "I-PER", 0.7},
      {"jakarta", "B-LOC", 0.92},
      {"jak", "B-LOC", 0.88},
      {"##arta", "I-LOC", 0.66},
      {"bandung", "B-LOC", 0.8},
      {"surabaya", "B-LOC", 0.75},
      {"velmora", "B-ORG", 0.93},
      {"tinggal", "O", 0.97},
      {"di", "O", 0.96},
      {"saya", "O", 0.98},
      {"nama", "O", 0.97},
      {"dan", "O", 0.95},
      {"the", "O", 0.99},
      {"cafe", "O", 0.9},
      {"##s", "O", 0.6},
      {"a", "O", 0.9},
      {"b", "O", 0.9},
      {"c", "O", 0.9},
      {"##a", "O", 0.9},
      {"##b", "O", 0.9},
      {"##c", "O", 0.9},
      {".", "O", 0.99},
      {",", "O", 0.99},
      {"!", "O", 0.99},
      {"-", "O", 0.99},
      {"北", "B-LOC", 0.8},
      {"京", "I-LOC", 0.7},
      {"😀", "O", 0.9},
  };
}

// Only the label's entry is non-zero, so the softmax is e^x / (e^x + n - 1). Example with n = 7
// and p = 0.9: x = log(0.9 * 6 / 0.1) = log 54 ≈ 3.989, and 54 / 60 = 0.9. With a single label
// every logit stays 0 and its probability is 1 whatever the score.
std::vector<float> TinyTokenModel::logits_for(std::size_t label, double score,
                                              std::size_t num_labels) {
  // The negated form also rejects a NaN score, because both comparisons are false for it.
  if (!(score > 0.0 && score < 1.0) || label >= num_labels) {
    throw std::invalid_argument("a tiny token's score lies in (0, 1) and its label is known");
  }
  std::vector<float> logits(num_labels, 0.0F);
  // softmax: p = e^x / (e^x + (n - 1)), so x = log(p (n - 1) / (1 - p)).
  if (num_labels > 1) {
    logits[label] =
        static_cast<float>(std::log(score * static_cast<double>(num_labels - 1) / (1.0 - score)));
  }
  return logits;
}

TinyTokenModel::TinyTokenModel(TinyTokenModelOptions options)
    : options_(std::move(options)), dir_(fresh_directory()) {
  const auto& labels = options_.labels;
  // Linear search in which the first equal label wins. It throws for any label missing from
  // `labels`, `default_label` included.
  auto label_index = [&](const std::string& label) {
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (labels[i] == label) return i;
    }
    throw std::invalid_argument("the tiny model has no label " + label);
  };
  // Index i in vocab_, token_labels_ and token_scores_ is token id i. All three vectors grow
  // together in every loop.
  for (const char* s : kSpecials) {
    vocab_.push_back(s);
    token_labels_.push_back(options_.default_label);
    token_scores_.push_back(options_.default_score);
  }
  for (const auto& t : options_.tokens) {
    vocab_.push_back(t.token);
    token_labels_.push_back(t.label);
    token_scores_.push_back(t.score);
  }
  for (const auto& t : options_.added_tokens) {
    vocab_.push_back(t);
    token_labels_.push_back(options_.default_label);
    token_scores_.push_back(options_.default_score);
  }

  const auto n = static_cast<std::int64_t>(labels.size());
  std::vector<std::vector<float>> logits_table;
  for (std::size_t id = 0; id < vocab_.size(); ++id) {
    logits_table.push_back(
        logits_for(label_index(token_labels_[id]), token_scores_[id], labels.size()));
  }
  nlohmann::ordered_json config = {{"model_type", "bert"},
                                   {"max_position_embeddings", options_.max_position_embeddings}};
  if (options_.format == TinyModelFormat::kTorchScript) {
    // The table has shape [vocabulary, labels], filled element by element from the logits rows.
    auto table = torch::zeros({static_cast<std::int64_t>(vocab_.size()), n});
    for (std::size_t id = 0; id < vocab_.size(); ++id) {
      for (std::int64_t j = 0; j < n; ++j) {
        table[static_cast<std::int64_t>(id)][j] = logits_table[id][static_cast<std::size_t>(j)];
      }
    }
    torch::jit::Module module("TinyTokenModel");
    module.register_buffer("table", table);
    // An all-zero buffer whose only effect is its row count, which caps the input length in
    // forward.
    module.register_buffer("positions", torch::zeros({options_.max_position_embeddings, n}));
    module.define(forward_source(options_.output_form));
    module.save((dir_ / "model.pt").string());
  } else {
    // The n logit entries, one mean-balancing entry and two variance entries, matching the indices
    // write_bert_weights fills.
    const std::int64_t hidden = n + 3;
    write_bert_weights(dir_, logits_table, options_.max_position_embeddings, hidden);
    // These sizes must match the tensor shapes written above: intermediate_size 1 matches the {1,
    // hidden} weight and type_vocab_size 2 the two token-type rows. The tiny epsilon keeps the
    // normalised output close to the stored vector.
    config["vocab_size"] = vocab_.size();
    config["hidden_size"] = hidden;
    config["num_hidden_layers"] = 1;
    config["num_attention_heads"] = 1;
    config["intermediate_size"] = 1;
    config["type_vocab_size"] = 2;
    config["hidden_act"] = "gelu";
    config["layer_norm_eps"] = 1e-12;
  }
  nlohmann::ordered_json id2label = nlohmann::ordered_json::object();
  nlohmann::ordered_json label2id = nlohmann::ordered_json::object();
  // JSON object keys are strings, so id2label uses decimal ids ("0", "1", …) while label2id maps
  // back to numbers.
  for (std::size_t i = 0; i < labels.size(); ++i) {
    id2label[std::to_string(i)] = labels[i];
    label2id[labels[i]] = i;
  }
  config["id2label"] = id2label;
  config["label2id"] = label2id;
  write_file(dir_, "config.json", config.dump(2));

  nlohmann::ordered_json tokenizer_config = {
      {"do_lower_case", options_.lowercase},
      {"tokenize_chinese_chars", options_.handle_chinese_chars}};
  // The value is null when the option is unset, and tokenizer.json copies this same value into its
  // normaliser.
  tokenizer_config["strip_accents"] =
      options_.strip_accents ? nlohmann::ordered_json(*options_.strip_accents) : nullptr;
  if (options_.model_max_length) tokenizer_config["model_max_length"] = *options_.model_max_length;
  tokenizer_config["tokenizer_class"] = "BertTokenizer";

  if (options_.tokenizer_format == TinyTokenizerFormat::kTokenizerJson) {
    nlohmann::ordered_json added = nlohmann::ordered_json::array();
    for (std::size_t id = 0; id < vocab_.size(); ++id) {
      // The added_tokens list holds the specials (ids 0 to 4, special and not normalised) and the
      // options' added tokens (normalised, not special). The options' ordinary tokens are skipped
      // because they live only in the WordPiece vocab. With the 31 default tokens, ids 5 to 35 are
      // skipped and a first added token gets id 36.
      const bool special = id < std::size(kSpecials);
      if (!special && id < std::size(kSpecials) + options_.tokens.size()) continue;
      added.push_back({{"id", id},
                       {"content", vocab_[id]},
                       {"single_word", false},
                       {"lstrip", false},
                       {"rstrip", false},
                       {"normalized", !special},
                       {"special", special}});
    }
    nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
    // Every entry maps to its id, specials and added tokens included.
    for (std::size_t id = 0; id < vocab_.size(); ++id) vocab[vocab_[id]] = id;
    nlohmann::ordered_json tokenizer = {
        {"version", "1.0"},
        {"truncation", nullptr},
        {"padding", nullptr},
        {"added_tokens", added},
        {"normalizer",
         {{"type", "BertNormalizer"},
          {"clean_text", true},
          {"handle_chinese_chars", options_.handle_chinese_chars},
          {"strip_accents", tokenizer_config["strip_accents"]},
          {"lowercase", options_.lowercase}}},
        {"pre_tokenizer", {{"type", "BertPreTokenizer"}}},
        {"post_processor",
         {{"type", "TemplateProcessing"},
          {"single",
           {{{"SpecialToken", {{"id", "[CLS]"}, {"type_id", 0}}}},
            {{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
            {{"SpecialToken", {{"id", "[SEP]"}, {"type_id", 0}}}}}},
          {"pair",
           {{{"SpecialToken", {{"id", "[CLS]"}, {"type_id", 0}}}},
            {{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
            {{"SpecialToken", {{"id", "[SEP]"}, {"type_id", 0}}}},
            {{"Sequence", {{"id", "B"}, {"type_id", 1}}}},
            {{"SpecialToken", {{"id", "[SEP]"}, {"type_id", 1}}}}}},
          {"special_tokens",
           {{"[CLS]", {{"id", "[CLS]"}, {"ids", {2}}, {"tokens", {"[CLS]"}}}},
            {"[SEP]", {{"id", "[SEP]"}, {"ids", {3}}, {"tokens", {"[SEP]"}}}}}}}},
        {"decoder", {{"type", "WordPiece"}, {"prefix", "##"}, {"cleanup", true}}},
        {"model",
         {{"type", "WordPiece"},
          {"unk_token", "[UNK]"},
          {"continuing_subword_prefix", "##"},
          {"max_input_chars_per_word", 100},
          {"vocab", vocab}}}};
    write_file(dir_, "tokenizer.json", tokenizer.dump(2));
  } else {
    // The line number in vocab.txt is the token id, so lines follow vocab_ order.
    std::string vocab_txt;
    for (const auto& t : vocab_) vocab_txt += t + "\n";
    write_file(dir_, "vocab.txt", vocab_txt);
    nlohmann::ordered_json special_map = {{"unk_token", "[UNK]"},
                                          {"sep_token", "[SEP]"},
                                          {"pad_token", "[PAD]"},
                                          {"cls_token", "[CLS]"},
                                          {"mask_token", "[MASK]"}};
    write_file(dir_, "special_tokens_map.json", special_map.dump(2));
    if (!options_.added_tokens.empty()) {
      nlohmann::ordered_json added = nlohmann::ordered_json::object();
      // Ids come from id(), the first vocabulary entry equal to the token.
      for (const auto& t : options_.added_tokens) added[t] = id(t);
      write_file(dir_, "added_tokens.json", added.dump(2));
    }
  }
  // Written in both tokenizer branches.
  write_file(dir_, "tokenizer_config.json", tokenizer_config.dump(2));
}

TinyTokenModel::~TinyTokenModel() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// Linear search returning the lowest id whose string is equal.
std::int64_t TinyTokenModel::id(const std::string& token) const {
  for (std::size_t i = 0; i < vocab_.size(); ++i) {
    if (vocab_[i] == token) return static_cast<std::int64_t>(i);
  }
  throw std::out_of_range("the tiny model has no token " + token);
}

const std::string& TinyTokenModel::label_of(std::int64_t id) const {
  // at() throws std::out_of_range for ids outside the vocabulary. A negative id casts to a huge
  // size and throws as well.
  return token_labels_.at(static_cast<std::size_t>(id));
}

double TinyTokenModel::score_of(std::int64_t id) const {
  return token_scores_.at(static_cast<std::size_t>(id));
}

void write_file(const std::filesystem::path& dir, const std::string& name,
                const std::string& text) {
  // Binary mode writes the bytes as given, and trunc replaces any previous content. Checking the
  // stream after writing also catches a file that failed to open.
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + (dir / name).string());
}

}  // namespace nubo_testing
