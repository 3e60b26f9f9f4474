#include "testing/tiny_token_model.hpp"

#include <torch/script.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>

namespace nubo_testing {

namespace {

const char* const kSpecials[] = {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"};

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

}  // namespace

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

std::vector<float> TinyTokenModel::logits_for(std::size_t label, double score,
                                              std::size_t num_labels) {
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
  auto label_index = [&](const std::string& label) {
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (labels[i] == label) return i;
    }
    throw std::invalid_argument("the tiny model has no label " + label);
  };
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
  auto table = torch::zeros({static_cast<std::int64_t>(vocab_.size()), n});
  for (std::size_t id = 0; id < vocab_.size(); ++id) {
    const auto logits =
        logits_for(label_index(token_labels_[id]), token_scores_[id], labels.size());
    for (std::int64_t j = 0; j < n; ++j) {
      table[static_cast<std::int64_t>(id)][j] = logits[static_cast<std::size_t>(j)];
    }
  }
  torch::jit::Module module("TinyTokenModel");
  module.register_buffer("table", table);
  module.register_buffer("positions", torch::zeros({options_.max_position_embeddings, n}));
  module.define(forward_source(options_.output_form));
  module.save((dir_ / "model.pt").string());

  nlohmann::ordered_json config = {{"model_type", "bert"},
                                   {"max_position_embeddings", options_.max_position_embeddings}};
  nlohmann::ordered_json id2label = nlohmann::ordered_json::object();
  nlohmann::ordered_json label2id = nlohmann::ordered_json::object();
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
  tokenizer_config["strip_accents"] =
      options_.strip_accents ? nlohmann::ordered_json(*options_.strip_accents) : nullptr;
  if (options_.model_max_length) tokenizer_config["model_max_length"] = *options_.model_max_length;
  tokenizer_config["tokenizer_class"] = "BertTokenizer";

  if (options_.tokenizer_format == TinyTokenizerFormat::kTokenizerJson) {
    nlohmann::ordered_json added = nlohmann::ordered_json::array();
    for (std::size_t id = 0; id < vocab_.size(); ++id) {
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
      for (const auto& t : options_.added_tokens) added[t] = id(t);
      write_file(dir_, "added_tokens.json", added.dump(2));
    }
  }
  write_file(dir_, "tokenizer_config.json", tokenizer_config.dump(2));
}

TinyTokenModel::~TinyTokenModel() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::int64_t TinyTokenModel::id(const std::string& token) const {
  for (std::size_t i = 0; i < vocab_.size(); ++i) {
    if (vocab_[i] == token) return static_cast<std::int64_t>(i);
  }
  throw std::out_of_range("the tiny model has no token " + token);
}

const std::string& TinyTokenModel::label_of(std::int64_t id) const {
  return token_labels_.at(static_cast<std::size_t>(id));
}

double TinyTokenModel::score_of(std::int64_t id) const {
  return token_scores_.at(static_cast<std::size_t>(id));
}

void write_file(const std::filesystem::path& dir, const std::string& name,
                const std::string& text) {
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + (dir / name).string());
}

}  // namespace nubo_testing
