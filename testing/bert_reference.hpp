// Small Hugging Face BERT token-classification folders written by Debian's python3-torch, with
// the logits an independent reference computes for them, so tests can check the model layer's
// own BERT against something it does not share code with.
//
//   if (auto why = nubo_testing::BertReference::unavailable()) GTEST_SKIP() << *why;
//   nubo_testing::BertReference ref({.batch = {{2, 7, 3}, {2, 3}}},
//                                   {{.format = "bin", .dtype = "F32", .seed = 1}});
//   auto model = AutoModelForTokenClassification::from_pretrained(ref.path(0));
//   ref.logit(0, row, position, label);   // the reference value
//
// Each folder holds config.json, its weights (model.safetensors, sharded safetensors with their
// index, or pytorch_model.bin as torch.save writes it) and a WordPiece tokenizer (vocab.txt and
// tokenizer_config.json) of `vocab` after the five special tokens. Folders are removed when the
// object is destroyed. Not thread-safe to build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nubo_testing {

struct BertReferenceOptions {
  std::vector<std::string> labels = {"O", "PER", "LOC"};  // id2label, by id
  std::vector<std::string> vocab = {"budi",    "santoso", "siti", "tinggal", "di",
                                    "jakarta", "bandung", "dan",  "ke",      "."};
  std::int64_t hidden_size = 32;
  std::int64_t num_hidden_layers = 2;
  std::int64_t num_attention_heads = 4;
  std::int64_t intermediate_size = 64;
  std::int64_t max_position_embeddings = 40;
  std::vector<std::vector<std::int64_t>> batch = {};  // token ids per row; padded with 0 ([PAD])
};

struct BertReferenceCase {
  std::string format = "safetensors";  // "safetensors", "sharded" or "bin"
  std::string dtype = "F32";           // "F32", "F16" or "BF16"
  int seed = 1;
};

class BertReference {
 public:
  // Returns why the reference cannot run here (no /usr/bin/python3 with torch), or nothing.
  static std::optional<std::string> unavailable();

  // Writes one folder per case and computes the logits of `options.batch` for each. Throws
  // std::runtime_error when the script fails.
  BertReference(BertReferenceOptions options, std::vector<BertReferenceCase> cases);
  ~BertReference();
  BertReference(const BertReference&) = delete;
  BertReference& operator=(const BertReference&) = delete;

  // Returns the folder of case `i`.
  std::string path(std::size_t i) const { return dirs_.at(i).string(); }
  // Returns the padded length of the batch.
  std::size_t length() const noexcept { return length_; }
  // Returns the reference logit of case `i`, batch row `row`, position `position`, label `label`.
  double logit(std::size_t i, std::size_t row, std::size_t position, std::size_t label) const;

 private:
  BertReferenceOptions options_;
  std::filesystem::path root_;
  std::vector<std::filesystem::path> dirs_;
  std::size_t length_ = 0;
  std::vector<std::vector<double>> logits_;  // per case, [row][position][label] flattened
};

}  // namespace nubo_testing
