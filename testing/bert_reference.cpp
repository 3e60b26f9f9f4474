/*
 * Builds small BERT token-classification folders in a fresh temporary directory and gets reference
 * logits for them from a Python script run through the shell. The constructor writes the
 * vocabulary and tokenizer config into one folder per case. It then writes a single request.json
 * holding the model config, the batch and the cases, runs the script, and parses response.json
 * into one flat logit vector per case. logit() indexes into those vectors. unavailable() probes
 * once per process whether the interpreter imports torch, and the destructor removes the whole
 * directory tree.
 */
#include "testing/bert_reference.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <stdexcept>

namespace nubo_testing {

namespace {

// Debian's interpreter, by its full path: another Python earlier on PATH may lack torch.
constexpr const char* kPython = "/usr/bin/python3";

// The script is located next to this source file through __FILE__, so the compile-time path of the
// file decides where it is looked for, not the working directory.
std::filesystem::path script_path() {
  return std::filesystem::path(__FILE__).parent_path() / "bert_reference.py";
}

// The name joins the process id, a process-wide counter and a random number. create_directory
// returns false when the directory already exists, so a clash just moves on to the next attempt,
// and after 100 attempts it throws.
std::filesystem::path fresh_directory() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto dir = std::filesystem::temp_directory_path() /
               ("nubo_bert_reference_" + std::to_string(::getpid()) + "_" +
                std::to_string(counter++) + "_" + std::to_string(rd()));
    if (std::filesystem::create_directory(dir)) return dir;
  }
  throw std::runtime_error("cannot create a temporary directory");
}

// The file is truncated first, and a failure is detected only through the stream state after the
// write.
void write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Reads the whole file as raw bytes; nothing here raises an error for a file that cannot be
// opened.
std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::optional<std::string> BertReference::unavailable() {
  // A function-local static is initialised once, so the shell probe runs only on the first call
  // and every later call returns the same cached answer.
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    // Only the exit status matters; all output of the import is discarded.
    const std::string command = std::string(kPython) + " -c 'import torch' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
      return std::string(kPython) +
             " cannot import torch (Debian's python3-torch, which scripts/setup.sh installs): "
             "the independent BERT reference cannot run";
    }
    return std::nullopt;
  }();
  return reason;
}

BertReference::BertReference(BertReferenceOptions options, std::vector<BertReferenceCase> cases)
    : options_(std::move(options)), root_(fresh_directory()) {
  // The five special tokens take ids 0 to 4, so word k of `vocab` gets id 5+k ("budi" is 5 with
  // the defaults), and vocab_size is 5 plus the word count (15 for the ten default words); [PAD]
  // at id 0 matches pad_token_id.
  std::string vocab = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n[MASK]\n";
  for (const auto& word : options_.vocab) vocab += word + "\n";
  nlohmann::ordered_json config = {
      {"architectures", {"BertForTokenClassification"}},
      {"model_type", "bert"},
      {"vocab_size", 5 + options_.vocab.size()},
      {"hidden_size", options_.hidden_size},
      {"num_hidden_layers", options_.num_hidden_layers},
      {"num_attention_heads", options_.num_attention_heads},
      {"intermediate_size", options_.intermediate_size},
      {"hidden_act", "gelu"},
      {"hidden_dropout_prob", 0.1},
      {"attention_probs_dropout_prob", 0.1},
      {"max_position_embeddings", options_.max_position_embeddings},
      {"type_vocab_size", 2},
      {"initializer_range", 0.02},
      {"layer_norm_eps", 1e-12},
      {"pad_token_id", 0},
      {"position_embedding_type", "absolute"},
  };
  // Starting from object() keeps an empty label list serialised as {} rather than null; labels O,
  // PER, LOC give id2label {"0":"O","1":"PER","2":"LOC"} and label2id {"O":0,"PER":1,"LOC":2}.
  nlohmann::ordered_json id2label = nlohmann::ordered_json::object();
  nlohmann::ordered_json label2id = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < options_.labels.size(); ++i) {
    id2label[std::to_string(i)] = options_.labels[i];
    label2id[options_.labels[i]] = i;
  }
  config["id2label"] = id2label;
  config["label2id"] = label2id;

  nlohmann::ordered_json request = {
      {"config", config}, {"batch", options_.batch}, {"cases", nlohmann::ordered_json::array()}};
  // Folder model<i> belongs to case i, and dirs_ keeps the same order, which path(i) and logit(i)
  // rely on; every folder gets the same vocabulary and tokenizer config.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto dir = root_ / ("model" + std::to_string(i));
    std::filesystem::create_directory(dir);
    write(dir / "vocab.txt", vocab);
    write(
        dir / "tokenizer_config.json",
        R"({"do_lower_case": true, "model_max_length": 512, "tokenizer_class": "BertTokenizer"})");
    dirs_.push_back(dir);
    request["cases"].push_back({{"dir", dir.string()},
                                {"format", cases[i].format},
                                {"dtype", cases[i].dtype},
                                {"seed", cases[i].seed}});
  }
  // The padded length is the longest row: batch {{2,7,3},{2,3}} gives 3, and an empty batch gives
  // 0.
  for (const auto& row : options_.batch) length_ = std::max(length_, row.size());
  write(root_ / "request.json", request.dump());
  // Each path is single-quoted for the shell, and stderr goes to a file so its text can be put
  // into the exception message.
  const std::string command = std::string(kPython) + " '" + script_path().string() + "' '" +
                              (root_ / "request.json").string() + "' '" +
                              (root_ / "response.json").string() + "' 2>'" +
                              (root_ / "stderr.txt").string() + "'";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("the BERT reference script failed: " + read(root_ / "stderr.txt"));
  }
  // "logits" is read as [case][row][position][label], and the nested loops flatten each case
  // row-major in that order; parse and at() throw on malformed or missing data.
  const auto response = nlohmann::json::parse(read(root_ / "response.json"));
  for (const auto& per_case : response.at("logits")) {
    std::vector<double> flat;
    for (const auto& row : per_case) {
      for (const auto& position : row) {
        for (const auto& value : position) flat.push_back(value.get<double>());
      }
    }
    logits_.push_back(std::move(flat));
  }
}

// The error_code overload keeps the destructor from throwing; a failed removal is ignored.
BertReference::~BertReference() {
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

double BertReference::logit(std::size_t i, std::size_t row, std::size_t position,
                            std::size_t label) const {
  const std::size_t labels = options_.labels.size();
  // With length 3 and 3 labels, row 1, position 2, label 0 is at (1*3+2)*3+0 = 15; at() throws
  // std::out_of_range for an unknown case or an index past the flat vector.
  return logits_.at(i).at((row * length_ + position) * labels + label);
}

}  // namespace nubo_testing
