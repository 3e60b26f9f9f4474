// BERT token classifiers loaded from Hugging Face folders as they are: logits against an
// independent reference, and the load errors of folders that are not what they claim.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <torch/torch.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/transformers/errors.hpp"
#include "platform/transformers/model.hpp"
#include "platform/transformers/pipelines.hpp"
#include "platform/transformers/tokenizer.hpp"
#include "testing/bert_reference.hpp"
#include "testing/tiny_token_model.hpp"

namespace nubo_transformers {
namespace {

using ::testing::HasSubstr;

// Rows of different lengths, so the batch is padded and the mask matters.
const std::vector<std::vector<std::int64_t>> kBatch = {
    {2, 5, 6, 9, 10, 3}, {2, 7, 3}, {2, 3}, {2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 5, 3}};

TEST(BertModelTest, LogitsOfEveryWeightFormatMatchTheReference) {
  // Skips the test, with the reason given, when the reference is unavailable.
  if (auto why = nubo_testing::BertReference::unavailable()) GTEST_SKIP() << *why;
  const std::vector<nubo_testing::BertReferenceCase> cases = {
      {"safetensors", "F32", 1}, {"safetensors", "F16", 2}, {"safetensors", "BF16", 3},
      {"sharded", "F32", 4},     {"bin", "F32", 5},         {"bin", "BF16", 6}};
  nubo_testing::BertReference reference({.batch = kBatch}, cases);
  const auto rows = static_cast<std::int64_t>(kBatch.size());
  const auto length = static_cast<std::int64_t>(reference.length());
  // Both tensors start at zero, so positions past each row's end hold id 0 with mask 0, which is
  // padding.
  at::Tensor ids = torch::zeros({rows, length}, torch::kLong);
  at::Tensor mask = torch::zeros({rows, length}, torch::kLong);
  for (std::int64_t r = 0; r < rows; ++r) {
    for (std::size_t p = 0; p < kBatch[r].size(); ++p) {
      ids[r][static_cast<std::int64_t>(p)] = kBatch[r][p];
      mask[r][static_cast<std::int64_t>(p)] = 1;
    }
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].format + " " + cases[i].dtype);
    auto model = AutoModelForTokenClassification::from_pretrained(reference.path(i));
    model->eval();
    EXPECT_EQ(model->config().id2label, (std::vector<std::string>{"O", "PER", "LOC"}));
    const at::Tensor logits = model->forward(ids, mask).contiguous();
    ASSERT_EQ(logits.sizes(), (std::vector<std::int64_t>{rows, length, 3}));
    // Tracks the largest absolute difference over all rows, positions and labels, checked against
    // a single tolerance.
    double worst = 0.0;
    for (std::int64_t r = 0; r < rows; ++r) {
      for (std::int64_t p = 0; p < length; ++p) {
        for (std::int64_t l = 0; l < 3; ++l) {
          const double got = logits[r][p][l].item<double>();
          worst = std::max(worst, std::abs(got - reference.logit(i, r, p, l)));
        }
      }
    }
    EXPECT_LT(worst, 1e-4);
    // The same rows run one at a time give what they give in the padded batch.
    const at::Tensor alone =
        model->forward(ids.narrow(0, 1, 1).narrow(1, 0, 3), mask.narrow(0, 1, 1).narrow(1, 0, 3));
    EXPECT_TRUE(torch::allclose(alone[0], logits[1].narrow(0, 0, 3), 1e-5, 1e-5));
  }
}

// A BERT folder written here, with zero weights, for the load errors that need no reference.
struct BertFolder {
  nubo_testing::TinyTokenModel tokenizer_files{};  // a folder with a tokenizer and config.json
  // Members initialise in declaration order, so tokenizer_files exists before dir reads it.
  std::filesystem::path dir = tokenizer_files.dir();

  static constexpr std::int64_t kHidden = 8;
  static constexpr std::int64_t kVocab = 40;

  nlohmann::ordered_json config() const {
    // Kept in step with kHidden, kVocab and tensors(): hidden 8 as 2 heads of 4, intermediate 16,
    // 16 positions, 2 labels.
    nlohmann::ordered_json c = nlohmann::ordered_json::parse(
        R"({"architectures": ["BertForTokenClassification"], "model_type": "bert",
            "vocab_size": 40, "hidden_size": 8, "num_hidden_layers": 1,
            "num_attention_heads": 2, "intermediate_size": 16, "hidden_act": "gelu",
            "max_position_embeddings": 16, "type_vocab_size": 2, "layer_norm_eps": 1e-12,
            "id2label": {"0": "O", "1": "PER"}})");
    return c;
  }

  // Names and shapes of every tensor, as BertForTokenClassification names them.
  static std::vector<std::pair<std::string, std::vector<std::int64_t>>> tensors() {
    const std::int64_t h = kHidden;
    std::vector<std::pair<std::string, std::vector<std::int64_t>>> t = {
        {"bert.embeddings.word_embeddings.weight", {kVocab, h}},
        {"bert.embeddings.position_embeddings.weight", {16, h}},
        {"bert.embeddings.token_type_embeddings.weight", {2, h}},
        {"bert.embeddings.LayerNorm.weight", {h}},
        {"bert.embeddings.LayerNorm.bias", {h}}};
    // Only layer 0 is listed, matching num_hidden_layers = 1.
    const std::string p = "bert.encoder.layer.0.";
    for (const char* part : {"query", "key", "value"}) {
      t.push_back({p + "attention.self." + part + ".weight", {h, h}});
      t.push_back({p + "attention.self." + part + ".bias", {h}});
    }
    for (const auto& [name, shape] : std::vector<std::pair<std::string, std::vector<std::int64_t>>>{
             {"attention.output.dense.weight", {h, h}},
             {"attention.output.dense.bias", {h}},
             {"attention.output.LayerNorm.weight", {h}},
             {"attention.output.LayerNorm.bias", {h}},
             {"intermediate.dense.weight", {16, h}},
             {"intermediate.dense.bias", {16}},
             {"output.dense.weight", {h, 16}},
             {"output.dense.bias", {h}},
             {"output.LayerNorm.weight", {h}},
             {"output.LayerNorm.bias", {h}}}) {
      t.push_back({p + name, shape});
    }
    // Two classifier rows match the two labels of id2label.
    t.push_back({"classifier.weight", {2, h}});
    t.push_back({"classifier.bias", {2}});
    return t;
  }

  // Writes config.json and model.safetensors (F32 zeros) and removes the TorchScript model.
  void write(const nlohmann::ordered_json& cfg,
             std::vector<std::pair<std::string, std::vector<std::int64_t>>> weights) const {
    // Removes the TorchScript model, so loading falls to the BERT weight files.
    std::filesystem::remove(dir / "model.pt");
    nubo_testing::write_file(dir, "config.json", cfg.dump());
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    std::size_t offset = 0;
    for (const auto& [name, shape] : weights) {
      // Each data_offsets entry is a byte range in the data after the header, at 4 bytes per F32
      // element. The {40, 8} word embeddings take 1280 bytes.
      std::size_t n = 4;
      for (auto d : shape) n *= static_cast<std::size_t>(d);
      header[name] = {{"dtype", "F32"}, {"shape", shape}, {"data_offsets", {offset, offset + n}}};
      offset += n;
    }
    const std::string text = header.dump();
    std::string file(8, '\0');
    const std::uint64_t size = text.size();
    // The header length is copied in host byte order. Safetensors stores it as a little-endian
    // u64, so the two match on little-endian hosts.
    std::memcpy(file.data(), &size, 8);
    file += text;
    // All data bytes are zero, so every weight is zero.
    file += std::string(offset, '\0');
    nubo_testing::write_file(dir, "model.safetensors", file);
  }
};

TEST(BertModelTest, FoldersThatAreNotWhatTheyClaimAreRefusedSayingWhy) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::ordered_json&,
                       std::vector<std::pair<std::string, std::vector<std::int64_t>>>&)>
        change;
    std::vector<std::string> message;  // parts the error names
  };
  const std::vector<Case> cases = {
      {"loads", [](auto&, auto&) {}, {}},
      {"a tensor missing",
       [](auto&, auto& w) { w.erase(w.begin() + 7); },
       {"bert.encoder.layer.0.attention.self.key.weight", "model.safetensors"}},
      {"a tensor of another shape",
       [](auto&, auto& w) { w.back().second = {3}; },
       {"classifier.bias", "[3]", "[2]"}},
      {"another model type",
       [](auto& c, auto&) { c["model_type"] = "roberta"; },
       {"\"roberta\"", "not supported"}},
      {"another architecture",
       [](auto& c, auto&) { c["architectures"] = {"BertForMaskedLM"}; },
       {"BertForMaskedLM", "token classifier"}},
      {"a size missing",
       [](auto& c, auto&) { c.erase("hidden_size"); },
       {"hidden_size", "config.json"}},
      {"another activation", [](auto& c, auto&) { c["hidden_act"] = "swish"; }, {"swish"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case keeps one case's changes from reaching the next.
    BertFolder folder;
    auto cfg = folder.config();
    auto weights = BertFolder::tensors();
    c.change(cfg, weights);
    folder.write(cfg, weights);
    if (c.message.empty()) {
      auto model = AutoModelForTokenClassification::from_pretrained(folder.dir.string());
      at::Tensor ids = torch::tensor({{std::int64_t{2}, std::int64_t{7}, std::int64_t{3}}});
      EXPECT_EQ(model->forward(ids, torch::ones_like(ids)).sizes(),
                (std::vector<std::int64_t>{1, 3, 2}));
      // Inputs the weights cannot take fail the forward pass, not the process.
      at::Tensor long_ids = torch::full({1, 17}, 5, torch::kLong);
      EXPECT_THROW(model->forward(long_ids, torch::ones_like(long_ids)), InferenceError);
      at::Tensor bad_ids = torch::full({1, 2}, BertFolder::kVocab, torch::kLong);
      EXPECT_THROW(model->forward(bad_ids, torch::ones_like(bad_ids)), InferenceError);
      continue;
    }
    try {
      AutoModelForTokenClassification::from_pretrained(folder.dir.string());
      // Reaching this line means the folder loaded, which fails the case. Any exception other than
      // LoadError escapes the test and fails it too.
      ADD_FAILURE() << "loaded";
    } catch (const LoadError& e) {
      for (const auto& part : c.message) EXPECT_THAT(e.what(), HasSubstr(part));
    }
  }

  // A BERT folder without any weights names the files it looked for.
  BertFolder empty;
  // This folder has config.json only: no model.pt and no weight files.
  std::filesystem::remove(empty.dir / "model.pt");
  nubo_testing::write_file(empty.dir, "config.json", empty.config().dump());
  try {
    AutoModelForTokenClassification::from_pretrained(empty.dir.string());
    ADD_FAILURE();
  } catch (const LoadError& e) {
    EXPECT_THAT(e.what(), HasSubstr("model.safetensors"));
    EXPECT_THAT(e.what(), HasSubstr("pytorch_model.bin"));
  }
}

TEST(BertModelTest, PipelineOnADownloadedFolderFindsWhatItsLogitsSay) {
  if (auto why = nubo_testing::BertReference::unavailable()) GTEST_SKIP() << *why;
  // Ids of "budi santoso tinggal di jakarta": [CLS] 5 6 8 9 10 [SEP].
  const std::vector<std::int64_t> row = {2, 5, 6, 8, 9, 10, 3};
  nubo_testing::BertReference reference({.batch = {row}}, {{"bin", "F32", 11}});
  auto tokenizer = AutoTokenizer::from_pretrained(reference.path(0));
  // The tokenizer must produce the very ids the reference ran on.
  EXPECT_EQ((*tokenizer)("Budi Santoso tinggal di Jakarta").input_ids, row);
  auto model = AutoModelForTokenClassification::from_pretrained(reference.path(0));
  auto ner =
      pipeline("ner", {.model = model, .tokenizer = tokenizer, .aggregation_strategy = "none"});
  std::vector<std::string> expected;
  // Skips the first and last positions, [CLS] and [SEP]. It takes the argmax over labels, with
  // ties going to the lower label, and leaves label 0 ("O") unreported.
  for (std::size_t p = 1; p + 1 < row.size(); ++p) {
    std::size_t best = 0;
    for (std::size_t l = 1; l < 3; ++l) {
      if (reference.logit(0, 0, p, l) > reference.logit(0, 0, p, best)) best = l;
    }
    // An entry such as "1PER" means position 1 was labelled PER.
    if (best != 0) expected.push_back(std::to_string(p) + (best == 1 ? "PER" : "LOC"));
  }
  std::vector<std::string> got;
  for (const Prediction& pred : (*ner)("Budi Santoso tinggal di Jakarta")) {
    // Predictions are matched by token index plus entity, so order and labels must both agree.
    got.push_back(std::to_string(*pred.index) + pred.entity);
  }
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace nubo_transformers
