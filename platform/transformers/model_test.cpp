/*
 * Tests loading and running token-classification models built by the TinyTokenModel fixture in
 * fresh folders. They cover each TorchScript output form, dtype and device conversion, how forward
 * failures map to InferenceError or invalid_argument, refusal of logits that do not match the
 * labels, load errors that name their cause, the trust gate on model.pt, the refusal to treat hub
 * identifiers as paths, and the backend probes.
 */
#include "platform/transformers/model.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <torch/torch.h>

#include <filesystem>
#include <string>

#include "platform/transformers/backends.hpp"
#include "platform/transformers/errors.hpp"
#include "testing/tiny_token_model.hpp"

namespace nubo_transformers {
namespace {

using nubo_testing::TinyOutputForm;
using nubo_testing::TinyTokenModel;
using ::testing::HasSubstr;

// The tiny model is a TorchScript model.pt, which is loaded only from a folder the caller trusts.
const ModelLoadOptions kTrusted{.trust_model_code = true};

// Every output form a traced model may use gives the same logits.
TEST(TokenClassificationModelTest, ReadsLogitsFromEachOutputForm) {
  // Each output form gets its own folder. All three must give the same probability, showing
  // forward reads logits from a tensor, a tuple's first element and a dict's "logits".
  for (auto form : {TinyOutputForm::kTensor, TinyOutputForm::kTuple, TinyOutputForm::kDict}) {
    TinyTokenModel tiny({.output_form = form});
    auto model = AutoModelForTokenClassification::from_pretrained(tiny.path(), kTrusted);
    model->eval();
    const auto budi = tiny.id("budi");
    auto ids = torch::tensor({{std::int64_t{2}, budi, std::int64_t{3}}}, torch::kLong);
    auto logits = model->forward(ids, torch::ones_like(ids));
    // The shape is one sequence of three tokens by the fixture's seven labels.
    ASSERT_EQ(logits.sizes(), (std::vector<std::int64_t>{1, 3, 7}));
    auto probs = logits.softmax(-1);
    // The form is cast to int so a failure names the case.
    EXPECT_NEAR(probs[0][1][1].item<double>(), 0.95, 1e-6) << static_cast<int>(form);
    EXPECT_EQ(model->config().id2label[1], "B-PER");
    EXPECT_EQ(model->config().label2id.at("I-LOC"), 4);
    EXPECT_EQ(model->config().max_position_embeddings, 512);
  }
}

TEST(TokenClassificationModelTest, ConvertsToHalfPrecisionAndStaysOnTheCpu) {
  TinyTokenModel tiny;
  auto model = AutoModelForTokenClassification::from_pretrained(
      tiny.path(), {.torch_dtype = DType::kFloat16, .trust_model_code = true});
  EXPECT_EQ(model->dtype(), DType::kFloat16);
  auto ids = torch::tensor({{tiny.id("budi")}}, torch::kLong);
  auto half = model->forward(ids, torch::ones_like(ids));
  EXPECT_EQ(half.scalar_type(), torch::kHalf);
  EXPECT_NEAR(half.to(torch::kFloat).softmax(-1)[0][0][1].item<double>(), 0.95, 1e-2);
  model->to(DType::kFloat32);
  EXPECT_EQ(model->dtype(), DType::kFloat32);
  // to returns *this, so calls chain, and both CPU spellings are accepted.
  model->to(Device{std::string("cpu")}).to(Device{std::int64_t{-1}});
  EXPECT_EQ(model->device(), "cpu");
  EXPECT_THROW(model->to(Device{std::string("cuda")}), std::invalid_argument);
  EXPECT_THROW(model->to(Device{std::int64_t{0}}), std::invalid_argument);
  // device_map fails before the folder is read, with invalid_argument rather than LoadError.
  EXPECT_THROW(
      AutoModelForTokenClassification::from_pretrained(tiny.path(), {.device_map = "cuda"}),
      std::invalid_argument);
}

TEST(TokenClassificationModelTest, ForwardFailuresAreInferenceErrors) {
  // With four positions, five tokens make the module fail, and so does an out-of-vocabulary id.
  // Both surface as InferenceError. Float inputs fail the input check with invalid_argument.
  TinyTokenModel tiny({.max_position_embeddings = 4});
  auto model = AutoModelForTokenClassification::from_pretrained(tiny.path(), kTrusted);
  auto long_ids = torch::full({1, 5}, 2, torch::kLong);
  EXPECT_THROW(model->forward(long_ids, torch::ones_like(long_ids)), InferenceError);
  auto bad_ids = torch::full({1, 2}, 9999, torch::kLong);
  EXPECT_THROW(model->forward(bad_ids, torch::ones_like(bad_ids)), InferenceError);
  auto floats = torch::ones({1, 2});
  EXPECT_THROW(model->forward(floats, floats), std::invalid_argument);
}

// Logits whose label count differs from config.json are refused, not misread.
TEST(TokenClassificationModelTest, RefusesLogitsThatDoNotMatchTheLabels) {
  TinyTokenModel tiny;
  // config.json is overwritten with two labels while the module still emits its own count, so the
  // logits check refuses them and names "2 labels".
  nubo_testing::write_file(tiny.dir(), "config.json", R"({"id2label": {"0": "O", "1": "B-PER"}})");
  auto model = AutoModelForTokenClassification::from_pretrained(tiny.path(), kTrusted);
  auto ids = torch::full({1, 2}, 2, torch::kLong);
  try {
    model->forward(ids, torch::ones_like(ids));
    FAIL() << "no error";
  } catch (const InferenceError& e) {
    EXPECT_THAT(e.what(), HasSubstr("2 labels"));
  }
}

TEST(TokenClassificationModelTest, LoadFailuresNameTheProblem) {
  struct Case {
    const char* name;
    const char* file;      // file to overwrite, or "" for none
    const char* contents;  // its new contents, or nullptr to delete it
    const char* message;   // part of the error message
  };
  // Each case damages one file of a fresh folder and expects part of the LoadError message.
  const Case cases[] = {
      {"config not JSON", "config.json", "{\"id2label\": ", "is not valid JSON"},
      {"no id2label", "config.json", "{\"model_type\": \"bert\"}", "\"id2label\""},
      {"id2label gap", "config.json", R"({"id2label": {"0": "O", "2": "B-PER"}})", "without gaps"},
      {"id2label key", "config.json", R"({"id2label": {"zero": "O"}})", "is not a label id"},
      {"label not string", "config.json", R"({"id2label": {"0": 5}})", "is not a string"},
      {"bad max positions", "config.json",
       R"({"id2label": {"0": "O"}, "max_position_embeddings": -3})", "max_position_embeddings"},
      {"no config", "config.json", nullptr, "has no config.json"},
      {"no model", "model.pt", nullptr, "has no model.pt"},
      {"model not TorchScript", "model.pt", "not a zip archive",
       "cannot load the TorchScript model"},
  };
  for (const auto& c : cases) {
    TinyTokenModel tiny;
    // nullptr contents mean the file is deleted.
    if (c.contents == nullptr) {
      std::filesystem::remove(tiny.dir() / c.file);
    } else {
      nubo_testing::write_file(tiny.dir(), c.file, c.contents);
    }
    try {
      AutoModelForTokenClassification::from_pretrained(tiny.path(), kTrusted);
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const LoadError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.name;
    }
  }
}

// A TorchScript model.pt is a program, and libtorch's reader of it is not made for hostile
// files: without the caller's trust it is never opened, whatever it holds.
TEST(TokenClassificationModelTest, TorchScriptIsLoadedOnlyFromATrustedFolder) {
  TinyTokenModel tiny;
  TinyTokenModel damaged;
  nubo_testing::write_file(damaged.dir(), "model.pt", "not a zip archive");
  // Without trust, the intact and the damaged model.pt give the same message naming
  // trust_model_code; a parse attempt would have said "cannot load" instead.
  for (const TinyTokenModel* folder : {&tiny, &damaged}) {
    try {
      AutoModelForTokenClassification::from_pretrained(folder->path());
      ADD_FAILURE() << folder->path() << ": loaded";
    } catch (const LoadError& e) {
      EXPECT_THAT(e.what(), HasSubstr(folder->path()));
      EXPECT_THAT(e.what(), HasSubstr("model.pt"));
      EXPECT_THAT(e.what(), HasSubstr("trust_model_code"));
    }
  }
  EXPECT_NE(AutoModelForTokenClassification::from_pretrained(tiny.path(), kTrusted), nullptr);
  // A folder of weights needs no trust, and loads the same logits.
  TinyTokenModel weights({.format = nubo_testing::TinyModelFormat::kBertSafetensors});
  ASSERT_FALSE(std::filesystem::exists(weights.dir() / "model.pt"));
  auto model = AutoModelForTokenClassification::from_pretrained(weights.path());
  const auto budi = weights.id("budi");
  // All elements are int64, so the tensor is kLong without naming a type.
  auto ids = torch::tensor({{std::int64_t{2}, budi, weights.id("jakarta"), std::int64_t{3}}});
  auto probs = model->forward(ids, torch::ones_like(ids)).softmax(-1);
  EXPECT_NEAR(probs[0][1][1].item<double>(), 0.95, 1e-5);
  EXPECT_NEAR(probs[0][2][3].item<double>(), 0.92, 1e-5);
  EXPECT_NEAR(probs[0][0][0].item<double>(), 0.9, 1e-5);
}

// A hub-style identifier is not a local directory, so it is refused and nothing is fetched.
TEST(TokenClassificationModelTest, HubIdentifiersAreNotDownloaded) {
  try {
    AutoModelForTokenClassification::from_pretrained("cahya/bert-base-indonesian-NER");
    FAIL() << "loaded";
  } catch (const LoadError& e) {
    EXPECT_THAT(e.what(), HasSubstr("is not a local directory"));
    EXPECT_THAT(e.what(), HasSubstr("nothing is downloaded"));
  }
}

// In this build MPS is never available and CUDA follows libtorch. find_spec reports "transformers"
// and none of the listed runtimes, nor the empty name.
TEST(BackendProbesTest, AnswerForThisBuild) {
  EXPECT_FALSE(mps_is_available());
  EXPECT_EQ(cuda_is_available(), torch::cuda::is_available());
  EXPECT_TRUE(find_spec("transformers"));
  for (const char* name : {"onnxruntime", "optimum.onnxruntime", "optimum.intel.openvino",
                           "openvino", "optimum", ""}) {
    EXPECT_FALSE(find_spec(name)) << name;
  }
}

}  // namespace
}  // namespace nubo_transformers
