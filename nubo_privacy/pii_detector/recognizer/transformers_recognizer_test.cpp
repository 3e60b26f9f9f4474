/*
 * Tests the transformers-based PII recognizer against fake model libraries. They cover
 * configuration checks, model loading and caching, label mapping, score handling, line-break and
 * chunk processing, and thread safety. Each test builds a FakeModelWorld whose environment
 * supplies the tokenizer, model and pipeline functions, then constructs a TransformersRecognizer
 * on it and calls load_transformer and then analyze. It then inspects the results, the fake
 * pipeline's recorded calls and captured log lines. Loaded components are cached by model path for
 * the whole process, so tests take fresh paths unless they mean to share a cache entry, and the
 * one test that edits the process-wide KEPSO_BERT_CONFIGURATION restores it before returning.
 */
#include "nubo_privacy/pii_detector/recognizer/transformers_recognizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "nubo_privacy/config.hpp"
#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/recognizer/config.hpp"
#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "nubo_privacy/pii_detector/text_anonymizer.hpp"
#include "testing/fake_model_libraries.hpp"
#include "testing/log_capture.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

using Json = nlohmann::ordered_json;
using nubo_testing::FakeModelWorld;
using nubo_testing::FakePipeline;
using nubo_testing::LogCapture;
using presidio_analyzer::RecognizerResult;

// Logger name the recognizer's messages go to; LogCapture instances built with it collect those
// lines for the count and equality checks below.
constexpr const char* kLogger = "nubo_privacy.pii_detector.recognizer.transformers_recognizer";

// Model paths are cache keys for the whole process: every test loads its own.
std::string unique_path(const std::string& name) {
  // Atomic so that calls from any thread still get distinct suffixes; the counter only grows, so
  // names such as model-0 and model-1 never repeat within a process.
  static std::atomic<int> counter{0};
  return "/fake/" + name + "-" + std::to_string(counter++);
}

// Bundles a fake world with the recognizer loaded through it, so the world's shared records
// outlive the load and can be inspected afterwards.
struct Loaded {
  FakeModelWorld world;
  // Held by shared pointer so the same recognizer can also be handed to a TextAnalyzer, as the
  // analyzer tests do.
  std::shared_ptr<TransformersRecognizer> recognizer;
  // The pipeline the fake library built for the recognizer.
  FakePipeline& pipeline() const { return dynamic_cast<FakePipeline&>(*recognizer->pipeline()); }
};

// Builds and loads a recognizer; an empty path means a fresh unique one, so only callers that pass
// the same path explicitly share cached components. Exceptions from load_transformer reach the
// caller.
Loaded load(Json settings = KEPSO_BERT_CONFIGURATION(), FakeModelWorld world = {},
            std::string path = "") {
  // The world is moved into the result first so the environment is taken from out.world, the copy
  // the returned Loaded holds.
  Loaded out{std::move(world), nullptr};
  out.recognizer = std::make_shared<TransformersRecognizer>(
      TransformersRecognizerOptions{.model_path = path.empty() ? unique_path("model") : path,
                                    .environment = out.world.environment()});
  out.recognizer->load_transformer(settings);
  return out;
}

// Returns a copy of the full configuration with the given keys overwritten; ordered_json keeps an
// existing key at its position, so the copy keeps the configuration's key order, and a key not
// already present is appended at the end.
Json settings_with(std::initializer_list<std::pair<const char*, Json>> changes) {
  Json settings = KEPSO_BERT_CONFIGURATION();
  for (const auto& [key, value] : changes) settings[key] = value;
  return settings;
}

// Reduces results to entity type, start and end and sorts them, so comparisons ignore result order
// and expected lists are written sorted by type, then by start.
std::vector<std::tuple<std::string, std::size_t, std::size_t>> spans_of(
    const std::vector<RecognizerResult>& results) {
  std::vector<std::tuple<std::string, std::size_t, std::size_t>> out;
  for (const auto& r : results) out.emplace_back(r.entity_type, r.start, r.end);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TransformerConfigurationTest, HoldsItsKeysInOrderAndIsShared) {
  // The exact key order is checked, not just the set of keys.
  const std::vector<std::string> keys = {"PRESIDIO_SUPPORTED_ENTITIES",
                                         "DEFAULT_MODEL_PATH",
                                         "LABELS_TO_IGNORE",
                                         "DEFAULT_EXPLANATION",
                                         "SUB_WORD_AGGREGATION",
                                         "MODEL_TO_PRESIDIO_MAPPING",
                                         "CHUNK_SIZE",
                                         "LINE_BREAK_TOKEN",
                                         "ENABLE_CHUNK_BATCHING",
                                         "CHUNK_BATCH_SIZE",
                                         "ID_SCORE_MULTIPLIER",
                                         "ID_ENTITY_NAME",
                                         "USE_OPTIMUM",
                                         "OPTIMUM_BACKEND",
                                         "OPTIMUM_DEVICE",
                                         "ONNX_INTRA_OP_THREADS",
                                         "ONNX_INTER_OP_THREADS",
                                         "ONNX_ENABLE_CPU_MEM_ARENA",
                                         "OPENVINO_PERFORMANCE_HINT",
                                         "OPENVINO_NUM_STREAMS",
                                         "OPENVINO_INFERENCE_NUM_THREADS"};
  std::vector<std::string> actual;
  for (const auto& [key, value] : KEPSO_BERT_CONFIGURATION().items()) actual.push_back(key);
  EXPECT_EQ(actual, keys);
  const Json& c = KEPSO_BERT_CONFIGURATION();
  EXPECT_EQ(c["DEFAULT_EXPLANATION"],
            std::string("Identified as {} by the ") + DEFAULT_MODEL_IDENTIFIER + " NER model");
  EXPECT_EQ(c["MODEL_TO_PRESIDIO_MAPPING"].dump(),
            R"({"PER":"PERSON","LOC":"LOCATION","GPE":"LOCATION","ORG":"ORGANIZATION"})");
  // Eleven entities, the same count a default-constructed recognizer reports in the next test.
  EXPECT_EQ(c["PRESIDIO_SUPPORTED_ENTITIES"].size(), 11u);

  // A change made through the shared dictionary is seen by later constructions.
  Json saved = c;
  // A copy is saved first because this assignment changes the process-wide configuration every
  // other test reads; EXPECT_EQ does not abort, so the restore on the last line runs even if the
  // check fails.
  KEPSO_BERT_CONFIGURATION()["PRESIDIO_SUPPORTED_ENTITIES"] = {"PERSON"};
  // A default-constructed recognizer takes its supported entities from the configuration when it
  // is built, so it reports only PERSON here.
  EXPECT_EQ(TransformersRecognizer().get_supported_entities(), std::vector<std::string>{"PERSON"});
  KEPSO_BERT_CONFIGURATION() = saved;
}

TEST(TransformersRecognizerLoadingTest, ConstructedRecognizerIsNotLoaded) {
  // Construction alone loads nothing: the name shows no model, the pipeline info shows
  // transformers on CPU with every optimisation off, and analyze throws ModelInferenceError.
  TransformersRecognizer recognizer;
  EXPECT_EQ(recognizer.name, "Transformers model None");
  EXPECT_EQ(recognizer.get_supported_entities().size(), 11u);
  EXPECT_EQ(recognizer.get_supported_language(), "id");
  EXPECT_FALSE(recognizer.is_loaded);
  EXPECT_EQ(recognizer.get_pipeline_info().dump(),
            R"({"backend":"transformers","device":"cpu","optimizations":{"fp16":false,)"
            R"("quantization":false,"onnx_optimization":false,"mps_acceleration":false}})");
  EXPECT_THROW(recognizer.analyze(nubo_host::Text("Budi"), {"PERSON"}, nullptr),
               ModelInferenceError);
}

TEST(TransformersRecognizerLoadingTest, SettingsTakeTheirDefaults) {
  FakeModelWorld world;
  // Only the environment is given, with neither model nor model path, so load_transformer falls
  // back to DEFAULT_MODEL_IDENTIFIER after one warning.
  TransformersRecognizer recognizer({.environment = world.environment()});
  LogCapture log(kLogger);
  recognizer.load_transformer();
  EXPECT_EQ(log.count(spdlog::level::warn,
                      "Both model and model_path are unset; using the default model"),
            1);
  EXPECT_EQ(recognizer.model_path(), DEFAULT_MODEL_IDENTIFIER);
  EXPECT_TRUE(recognizer.is_loaded);
  // Defaults when no settings are passed: 8192-token chunks, batching on with 8 chunks per call,
  // only O ignored, no label mapping, ID as the ID entity, and a 0.5 score reduction for it.
  EXPECT_EQ(recognizer.chunk_length(), 8192);
  EXPECT_TRUE(recognizer.enable_chunk_batching());
  EXPECT_EQ(recognizer.chunk_batch_size(), 8);
  EXPECT_EQ(recognizer.ignore_labels(), std::vector<std::string>{"O"});
  EXPECT_TRUE(recognizer.model_to_presidio_mapping()->empty());
  EXPECT_EQ(recognizer.id_entity_name(), "ID");
  EXPECT_EQ(recognizer.id_score_reduction(), 0.5);
  // Without an explanation of its own the recognizer takes the configuration's, so accepted
  // predictions do not fail.
  EXPECT_EQ(recognizer.default_explanation(), KEPSO_BERT_CONFIGURATION()["DEFAULT_EXPLANATION"]);
  // Info and debug lines of a first load, in order; the warning is filtered out below so the list
  // holds only the load's progress.
  const std::vector<std::string> lines = {"Initialized pipeline manager",
                                          "Initializing NER pipeline",
                                          "Loading model components for the first time",
                                          "Pipeline created",
                                          "Optimizations: {'fp16': False, 'quantization': False, "
                                          "'onnx_optimization': False, 'mps_acceleration': False}",
                                          "Cached model components"};
  std::vector<std::string> info;
  for (const auto& line : log.lines()) {
    if (line.level != spdlog::level::warn) info.push_back(line.message);
  }
  EXPECT_EQ(info, lines);
  // With an empty mapping the PER label passes through unchanged, is requested as PER, and fills
  // the explanation's {} as it is.
  const auto results = recognizer.analyze(nubo_host::Text("Budi"), {"PER"}, nullptr);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].analysis_explanation->textual_explanation,
            std::string("Identified as PER by the ") + DEFAULT_MODEL_IDENTIFIER + " NER model");
}

TEST(TransformersRecognizerLoadingTest, WholeConfigurationIsAccepted) {
  // The full configuration is applied: its ignore list and four-entry mapping are kept, and the
  // pipeline function is called once with the same ignore list and the simple aggregation
  // strategy.
  const Loaded loaded = load();
  const TransformersRecognizer& r = *loaded.recognizer;
  EXPECT_EQ(r.ignore_labels(), (std::vector<std::string>{"CRD", "LAW", "O", "PRD", "ORD", "EVT"}));
  EXPECT_EQ(r.model_to_presidio_mapping()->size(), 4u);
  EXPECT_EQ(r.default_explanation(), KEPSO_BERT_CONFIGURATION()["DEFAULT_EXPLANATION"]);
  ASSERT_EQ(loaded.world.shared->pipeline_arguments.size(), 1u);
  EXPECT_EQ(loaded.world.shared->pipeline_arguments[0].ignore_labels, *r.ignore_labels());
  EXPECT_EQ(loaded.world.shared->pipeline_arguments[0].aggregation_strategy, "simple");
  // The tokenizer the fake library built is inspected directly to check that it truncates from the
  // right.
  auto* tokenizer = loaded.world.shared->last_tokenizer.get();
  EXPECT_EQ(tokenizer->truncation_side(), "right");
}

TEST(TransformersRecognizerLoadingTest, BadSettingsFailBeforeAnythingLoads) {
  // Each case overwrites one key with an unusable value and names the parameter the
  // InvalidConfigError must report.
  struct Case {
    const char* key;
    Json value;
    const char* parameter;
  };
  // Batch sizes that are zero, negative or a string, a string chunk size, a string instead of a
  // label list, and an array instead of a mapping.
  const std::vector<Case> cases = {
      {"CHUNK_BATCH_SIZE", 0, "CHUNK_BATCH_SIZE"},
      {"CHUNK_BATCH_SIZE", -3, "CHUNK_BATCH_SIZE"},
      {"CHUNK_BATCH_SIZE", "8", "CHUNK_BATCH_SIZE"},
      {"CHUNK_SIZE", "big", "CHUNK_SIZE"},
      {"LABELS_TO_IGNORE", "O", "LABELS_TO_IGNORE"},
      {"MODEL_TO_PRESIDIO_MAPPING", Json::array(), "MODEL_TO_PRESIDIO_MAPPING"},
  };
  // A fresh world and path per case keep each case's tokenizer load count and cache entry apart.
  for (const Case& c : cases) {
    FakeModelWorld world;
    TransformersRecognizer recognizer(
        {.model_path = unique_path("bad"), .environment = world.environment()});
    try {
      recognizer.load_transformer(settings_with({{c.key, c.value}}));
      // Reached only if load_transformer returned normally; the key and value say which case did
      // not throw.
      ADD_FAILURE() << c.key << " " << c.value.dump();
    } catch (const InvalidConfigError& e) {
      EXPECT_EQ(e.debug_info().parameter, c.parameter);
    }
    // No tokenizer was loaded, so validation runs before any model work, and a failed validation
    // leaves the recognizer unloaded.
    EXPECT_EQ(world.shared->tokenizer_loads.load(), 0);
    EXPECT_FALSE(recognizer.is_loaded);
  }
}

TEST(TransformersRecognizerLoadingTest, MissingLibraryAndMissingModel) {
  FakeModelWorld world;
  auto environment = world.environment();
  // A null load_tokenizer function makes the environment report the model library as unavailable,
  // giving MissingDependencyError rather than a load error.
  environment->load_tokenizer = nullptr;
  TransformersRecognizer without_library(
      {.model_path = unique_path("nolib"), .environment = environment});
  EXPECT_THROW(without_library.load_transformer(), MissingDependencyError);

  // The fake library fails to load this path; the caller sees ModelLoadError's default message,
  // while the underlying runtime_error type is kept in the debug info.
  TransformersRecognizer broken(
      {.model_path = unique_path("missing"), .environment = world.environment()});
  try {
    broken.load_transformer();
    ADD_FAILURE();
  } catch (const ModelLoadError& e) {
    EXPECT_EQ(e.message(), ModelLoadError::kDefaultMessage);
    EXPECT_EQ(e.debug_info().error_type, "runtime_error");
  }

  // A pipeline but no model path cannot be loaded.
  TransformersRecognizer pipeline_only(
      {.pipeline = std::make_shared<FakePipeline>(), .environment = world.environment()});
  // A pipeline object was supplied, but loading still needs a model path, so the error names
  // model_path.
  try {
    pipeline_only.load_transformer();
    ADD_FAILURE();
  } catch (const InvalidConfigError& e) {
    EXPECT_EQ(e.debug_info().parameter, "model_path");
  }
}

TEST(TransformersRecognizerLoadingTest, WithoutTheModelLibraryNoBackendIsClaimed) {
  // A build without libtorch has no model library: the process's own environment then, and a
  // stand-in like it in every build.
  FakeModelWorld world;
  // Marks the fake world as having no transformers backend, and the three library functions are
  // then cleared so nothing can be loaded through it.
  world.transformers = false;
  auto without = world.environment();
  without->load_tokenizer = nullptr;
  without->load_model = nullptr;
  without->pipeline = nullptr;
  std::vector<std::pair<const char*, std::shared_ptr<const BackendEnvironment>>> environments = {
      {"stand-in", without}};
  // The process environment is added only in builds compiled without the model library, where it
  // must behave the same way.
  if (!config::TRANSFORMERS_AVAILABLE) {
    environments.emplace_back("this build", BackendEnvironment::process());
  }
  for (const auto& [name, environment] : environments) {
    // Names the environment a failure came from.
    SCOPED_TRACE(name);
    const std::string path = unique_path("nolib");
    LogCapture log(kLogger);
    // Captures the backend-probing logger as well, to check that no backend is reported as in use.
    LogCapture backends("nubo_privacy.pii_detector.recognizer.pipeline_backends");
    TransformersRecognizer recognizer({.model_path = path, .environment = environment});
    EXPECT_THROW(recognizer.load_transformer(KEPSO_BERT_CONFIGURATION()), MissingDependencyError);
    EXPECT_FALSE(recognizer.is_loaded);
    EXPECT_EQ(recognizer.optimum_manager(), nullptr);
    // Exactly one error line from the recognizer, naming the path and how to build with the model
    // library.
    EXPECT_EQ(log.lines(),
              (std::vector<nubo_testing::LogLine>{
                  {spdlog::level::err,
                   "Could not load the model at " + path +
                       ": this build has no model library; build nubo_privacy with the CMake "
                       "option NUBO_PRIVACY_WITH_TORCH=ON (on Debian, with libtorch-dev, which "
                       "scripts/setup.sh installs)"}}));
    for (const auto& line : backends.lines()) {
      EXPECT_EQ(line.message.find("used backend"), std::string::npos) << line.message;
      EXPECT_EQ(line.message.find("Using "), std::string::npos) << line.message;
    }
    // The install advice is the probe's, once per process (once per stand-in environment).
    if (environment == without) {
      // Checked only for the fake environment: the process environment logs its advice once per
      // process, so it may already have done so earlier in the run.
      EXPECT_EQ(backends.count(spdlog::level::err, ERR_TRANSFORMERS_NOT_INSTALLED), 1);
    }
  }
}

TEST(TransformersRecognizerLoadingTest, FailedReloadKeepsTheEarlierSettingsAndModel) {
  // The first load succeeds with a batch size of 4 and ID entity NIK.
  Loaded loaded = load(settings_with({{"CHUNK_BATCH_SIZE", 4}, {"ID_ENTITY_NAME", "NIK"}}));
  TransformersRecognizer& r = *loaded.recognizer;
  const auto pipeline = r.pipeline();
  // With the path pointing where the fake library fails, the reload throws; the checks below show
  // the new batch size of 2 was not applied and the earlier pipeline and loaded state remain.
  r.set_model_path(unique_path("missing"));
  EXPECT_THROW(r.load_transformer(settings_with({{"CHUNK_BATCH_SIZE", 2}})), ModelLoadError);
  EXPECT_EQ(r.chunk_batch_size(), 4);
  EXPECT_EQ(r.id_entity_name(), "NIK");
  EXPECT_EQ(r.pipeline(), pipeline);
  EXPECT_TRUE(r.is_loaded);
}

TEST(TransformersRecognizerLoadingTest, SecondRecognizerSharesTheCachedModel) {
  const std::string path = unique_path("shared");
  FakeModelWorld world;
  // The first recognizer loads with the ONNX backend available and requested.
  world.onnx = true;
  Loaded first = load(settings_with({{"OPTIMUM_BACKEND", "onnx"}}), world, path);
  FakeModelWorld other;
  LogCapture log(kLogger);
  // The second uses a different world and asks for the plain transformers backend, but on the same
  // path, so it receives the cached components.
  Loaded second = load(settings_with({{"OPTIMUM_BACKEND", "transformers"}}), other, path);
  // The loaded parts are shared; the tokenizer view and the pipeline on the model are its own.
  EXPECT_EQ(second.recognizer->shared_tokenizer(), first.recognizer->shared_tokenizer());
  EXPECT_EQ(second.recognizer->model(), first.recognizer->model());
  EXPECT_NE(second.recognizer->tokenizer(), first.recognizer->tokenizer());
  EXPECT_NE(second.recognizer->pipeline(), first.recognizer->pipeline());
  EXPECT_EQ(second.recognizer->optimum_manager(), first.recognizer->optimum_manager());
  EXPECT_EQ(second.recognizer->tokenizer_lock(), first.recognizer->tokenizer_lock());
  // The cached optimum manager is shared, so the second recognizer reports the first one's onnx
  // backend despite its own OPTIMUM_BACKEND setting.
  EXPECT_EQ(second.recognizer->get_pipeline_info()["backend"], "onnx");
  // Nothing was loaded through the second world's tokenizer function.
  EXPECT_EQ(other.shared->tokenizer_loads.load(), 0);
  EXPECT_EQ(log.count(spdlog::level::info, "Loading cached model components"), 1);
  EXPECT_EQ(log.count(spdlog::level::info, "Successfully loaded cached model components"), 1);
}

TEST(TransformersRecognizerLoadingTest, ChunkBudgetNeverExceedsTheModelLimit) {
  // Each case sets CHUNK_SIZE, the tokenizer's reported length and the model's position count,
  // then expects a chunk budget and the tokenizer's final model_max_length.
  struct Case {
    Json chunk_size;
    std::optional<std::int64_t> tokenizer_length;  // as the tokenizer files report it
    std::optional<std::int64_t> positions;         // of the model
    std::int64_t budget;                           // tokens per chunk, special tokens included
    std::optional<std::int64_t> model_max_length;  // the tokenizer's afterwards
  };
  // A chunk size above the model limit is cut to it: 8192 with 512 positions gives 512, and with
  // 128 positions gives 128 even when the tokenizer claims 512 or a huge length. A smaller size
  // such as 100 is kept, and with no limit known 8192 stands. With CHUNK_SIZE null the budget
  // falls below the limit, 460 for 512 and 115 for 128, while the tokenizer length is set to the
  // limit itself.
  const std::vector<Case> cases = {
      {8192, 512, 512, 512, 512},          {100, 512, 512, 100, 100},
      {8192, std::nullopt, 128, 128, 128}, {8192, 1000000000000, 256, 256, 256},
      {nullptr, 512, 512, 460, 512},       {8192, std::nullopt, std::nullopt, 8192, 8192},
      {8192, 512, 128, 128, 128},          {nullptr, 512, 128, 115, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk_size.dump());
    FakeModelWorld world;
    auto environment = world.environment();
    // The original function is kept so the replacement can call it and then change only the
    // reported length.
    auto base_load_tokenizer = environment->load_tokenizer;
    // Captures c by reference; the lambdas run inside load_transformer during this iteration,
    // while c is still alive.
    environment->load_tokenizer = [&](const std::string& path) {
      auto t = base_load_tokenizer(path);
      t->set_model_max_length(c.tokenizer_length);
      return t;
    };
    // Every model this environment loads is a float32 fake with the case's position count; the two
    // flags are ignored.
    environment->load_model = [&](const std::string&, bool, bool) {
      return std::make_shared<nubo_testing::FakeModel>("float32", c.positions);
    };
    TransformersRecognizer recognizer(
        {.model_path = unique_path("budget"), .environment = environment});
    recognizer.load_transformer(settings_with({{"CHUNK_SIZE", c.chunk_size}}));
    EXPECT_EQ(recognizer.text_chunker()->get_max_chunk_tokens(), c.budget);
    EXPECT_EQ(recognizer.tokenizer()->model_max_length(), c.model_max_length);
  }
}

TEST(TransformersRecognizerAnalysisTest, LabelsMapIgnoreAndPassThrough) {
  // Each case sets one predicted label, the requested entities, the expected entity type, the
  // expected info line, and the warning expected when the label's predictions are dropped.
  struct Case {
    const char* label;
    std::vector<std::string> requested;
    std::optional<std::string> entity_type;  // none: no result
    std::string log_line;
    std::string warning;  // that the label's predictions are dropped, if they are
  };
  const std::string unrecognized = "Found an unrecognized model label; returning it unchanged";
  const std::string unsupported = "Found an entity type that Presidio does not support";
  const std::string misc_dropped =
      "Transformers model /fake/labels: the model label MISC is not in MODEL_TO_PRESIDIO_MAPPING "
      "and is not a supported entity of this recognizer, so its predictions are dropped; map it to "
      "an entity type, or list it in LABELS_TO_IGNORE";
  const std::string orgx_dropped =
      "Transformers model /fake/labels: the model label ORGX maps to ORGANIZATION, which is not a "
      "supported entity of this recognizer, so its predictions are dropped";
  // Mapping is PER to PERSON, ORGX to ORGANIZATION and CRD to O, with PERSON and LOCATION
  // supported. PER becomes PERSON and is filtered out when only LOCATION is asked for. Unmapped
  // MISC passes through unchanged but is kept only when asked for by name; otherwise it is dropped
  // with a warning. ORGX maps to the unsupported ORGANIZATION and is kept only when requested.
  // Unmapped O is kept when asked for, and CRD, mapped to O, gives nothing and no log lines.
  const std::vector<Case> cases = {
      {"PER", {"PERSON"}, "PERSON", "", ""},
      {"PER", {"LOCATION"}, std::nullopt, "", ""},
      {"MISC", {"PERSON"}, std::nullopt, unrecognized, misc_dropped},
      {"MISC", {}, std::nullopt, unrecognized, misc_dropped},
      {"MISC", {"MISC"}, "MISC", unrecognized, ""},
      {"ORGX", {"ORGANIZATION"}, "ORGANIZATION", unsupported, ""},
      {"ORGX", {}, std::nullopt, unsupported, orgx_dropped},
      {"O", {"O"}, "O", unrecognized, ""},
      {"CRD", {"CRD"}, std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Json settings = settings_with(
        {{"MODEL_TO_PRESIDIO_MAPPING", {{"PER", "PERSON"}, {"ORGX", "ORGANIZATION"}, {"CRD", "O"}}},
         {"LABELS_TO_IGNORE", {"O"}}});
    // The fixed path repeats across iterations, so later iterations reuse the cached components,
    // but each builds a new recognizer, so each case's warning is expected afresh.
    Loaded loaded = load(settings, {}, "/fake/labels");
    // Overwritten after loading, so the cases can rely on ORGANIZATION and MISC being unsupported.
    loaded.recognizer->supported_entities = {"PERSON", "LOCATION"};
    // The fake pipeline returns this prediction whatever text it receives.
    loaded.pipeline().fixed = std::vector<PredictionEntity>{{c.label, "Budi", 0, 4, 0.9}};
    LogCapture log(kLogger);
    const auto results =
        loaded.recognizer->analyze(nubo_host::Text("Budi pergi"), c.requested, nullptr);
    if (c.entity_type) {
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(results[0].entity_type, *c.entity_type);
    } else {
      EXPECT_TRUE(results.empty());
    }
    // Each info line is expected once in its own cases and never in the others.
    EXPECT_EQ(log.count(spdlog::level::info, unrecognized), c.log_line == unrecognized ? 1 : 0);
    EXPECT_EQ(log.count(spdlog::level::info, unsupported), c.log_line == unsupported ? 1 : 0);
    std::vector<std::string> warnings;
    for (const auto& line : log.lines()) {
      if (line.level == spdlog::level::warn) warnings.push_back(line.message);
    }
    // At most one warning per case, and none in the cases whose warning field is empty.
    EXPECT_EQ(warnings,
              c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
  }
}

TEST(TransformersRecognizerAnalysisTest, DroppedLabelsAreNamedOncePerRecognizer) {
  // A model whose own labels are not mapped: "PERSON" is a supported entity as it is, "PLACE"
  // is not, so the analyzer never reports it unless it is asked for by name.
  std::vector<std::shared_ptr<presidio_analyzer::EntityRecognizer>> recognizers;
  std::vector<Loaded> loaded;
  // Two recognizers on different paths, each with the full configuration, whose pipelines all
  // return one PERSON and two PLACE predictions.
  for (int i = 0; i < 2; ++i) {
    loaded.push_back(load(KEPSO_BERT_CONFIGURATION(), {}, "/fake/own-labels-" + std::to_string(i)));
    loaded.back().pipeline().fixed = std::vector<PredictionEntity>{{"PERSON", "Budi", 0, 4, 0.9},
                                                                   {"PLACE", "Jakarta", 8, 15, 0.9},
                                                                   {"PLACE", "Bogor", 20, 25, 0.9}};
    recognizers.push_back(loaded.back().recognizer);
  }
  TextAnalyzer analyzer(recognizers);
  LogCapture log(kLogger);
  const std::string text = "Budi ke Jakarta dan Bogor";
  // Three analyses with no entity list, each reporting only PERSON.
  for (int i = 0; i < 3; ++i) {
    const auto results = analyzer.analyze({.text = text});
    EXPECT_EQ(spans_of(results), (decltype(spans_of(results)){{"PERSON", 0, 4}}));
  }
  std::vector<std::string> warnings;
  for (const auto& line : log.lines()) {
    if (line.level == spdlog::level::warn) warnings.push_back(line.message);
  }
  const std::string tail =
      ": the model label PLACE is not in MODEL_TO_PRESIDIO_MAPPING and is not a supported entity "
      "of this recognizer, so its predictions are dropped; map it to an entity type, or list it "
      "in LABELS_TO_IGNORE";
  // Sorted so the check does not rely on the order in which the two recognizers log; it shows one
  // warning per recognizer across all three analyses, not one per analysis or per prediction.
  std::sort(warnings.begin(), warnings.end());
  EXPECT_EQ(warnings, (std::vector<std::string>{"Transformers model /fake/own-labels-0" + tail,
                                                "Transformers model /fake/own-labels-1" + tail}));

  // Asked for by name, the label's predictions are reported as it names them.
  log.clear();
  // Requesting PLACE by name adds the PLACE spans, and recognizer 0, which has already warned,
  // does not warn again.
  const auto named =
      analyzer.analyze({.text = text, .entities = std::vector<std::string>{"PERSON", "PLACE"}});
  EXPECT_EQ(spans_of(named).size(), 3u);
  EXPECT_EQ(log.count(spdlog::level::warn, "Transformers model /fake/own-labels-0" + tail), 0);
}

TEST(TransformersRecognizerAnalysisTest, AnalysisBeforeLoadingSaysWhyOnce) {
  FakeModelWorld world;
  const std::string path = unique_path("never-loaded");
  const std::string why = "Could not analyse with the model at " + path +
                          ": it is not loaded; call load_transformer first";
  TransformersRecognizer recognizer({.model_path = path, .environment = world.environment()});
  LogCapture log(kLogger);
  // Three failed calls log the reason only once, while every call still throws with the default
  // message.
  for (int i = 0; i < 3; ++i) {
    try {
      recognizer.analyze(nubo_host::Text("Budi"), {"PERSON"}, nullptr);
      ADD_FAILURE();
    } catch (const ModelInferenceError& e) {
      EXPECT_EQ(e.message(), ModelInferenceError::kDefaultMessage);
    }
  }
  EXPECT_EQ(log.lines(), (std::vector<nubo_testing::LogLine>{{spdlog::level::err, why}}));

  // A load that failed leaves the recognizer unloaded: the failure and then the same reason.
  const std::string broken_path = unique_path("missing");
  // A recognizer whose load failed behaves like one never loaded: after the log is cleared, two
  // analyses log the not-loaded reason once.
  TransformersRecognizer broken({.model_path = broken_path, .environment = world.environment()});
  EXPECT_THROW(broken.load_transformer(), ModelLoadError);
  log.clear();
  EXPECT_THROW(broken.analyze(nubo_host::Text("Budi"), {"PERSON"}, nullptr), ModelInferenceError);
  EXPECT_THROW(broken.analyze(nubo_host::Text("Budi"), {"PERSON"}, nullptr), ModelInferenceError);
  EXPECT_EQ(log.count(spdlog::level::err, "Could not analyse with the model at " + broken_path +
                                              ": it is not loaded; call load_transformer first"),
            1);
}

TEST(TransformersRecognizerAnalysisTest, ScoresAreReducedForIdThenRounded) {
  struct Case {
    const char* label;
    double score;
    double expected;
  };
  // ID predictions are halved and then rounded: 0.9 gives 0.45, and 0.25 gives 0.125, which rounds
  // to 0.12. Other labels are only rounded: 0.875 to 0.88, 0.675 to 0.68, and 1.0 stays.
  const std::vector<Case> cases = {
      {"ID", 0.9, 0.45},    {"ID", 0.25, 0.12},   {"PER", 0.875, 0.88}, {"PER", 0.125, 0.12},
      {"PER", 0.987, 0.99}, {"PER", 0.675, 0.68}, {"PER", 1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + std::to_string(c.score));
    // Only PER is mapped, so an ID prediction is reported under its own label, which is requested
    // alongside PERSON.
    Loaded loaded = load(settings_with({{"MODEL_TO_PRESIDIO_MAPPING", {{"PER", "PERSON"}}}}));
    loaded.pipeline().fixed = std::vector<PredictionEntity>{{c.label, "Budi", 0, 4, c.score}};
    LogCapture log(kLogger);
    const auto results =
        loaded.recognizer->analyze(nubo_host::Text("Budi"), {"PERSON", "ID"}, nullptr);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_DOUBLE_EQ(results[0].score, c.expected);
    ASSERT_TRUE(results[0].analysis_explanation);
    // The explanation's original score is the reduced, rounded value, not the raw pipeline score.
    EXPECT_DOUBLE_EQ(results[0].analysis_explanation->original_score, c.expected);
    EXPECT_EQ(results[0].analysis_explanation->recognizer, "TransformersRecognizer");
    // The pattern field carries the predicted word.
    EXPECT_EQ(results[0].analysis_explanation->pattern, "Budi");
    // The debug line appears only for the ID label.
    EXPECT_EQ(log.count(spdlog::level::debug, "ID entity found; applying score reduction"),
              std::string(c.label) == "ID" ? 1 : 0);
  }
  struct Rounding {
    double value, rounded;
  };
  // The cases fit rounding the stored binary value with exact halves going to the even digit. Thus
  // 0.125 and -0.125 give 0.12 and -0.12, 0.375 gives 0.38, and 2.675 and 0.995, stored just below
  // their halves, round down; 1e300 is returned unchanged.
  for (const Rounding& r : std::vector<Rounding>{{2.675, 2.67},
                                                 {0.125, 0.12},
                                                 {0.375, 0.38},
                                                 {0.994999, 0.99},
                                                 {0.995, 0.99},
                                                 {-0.125, -0.12},
                                                 {0.3, 0.3},
                                                 {1e300, 1e300}}) {
    EXPECT_EQ(detail::round_two_decimals(r.value), r.rounded) << r.value;
  }
}

TEST(TransformersRecognizerAnalysisTest, ExplanationNamesTheEntityType) {
  // The template's {} is filled with the mapped entity type, not the model label.
  Loaded loaded = load(settings_with({{"DEFAULT_EXPLANATION", "Found {} here"}}));
  const auto results =
      loaded.recognizer->analyze(nubo_host::Text("Halo Budi"), {"PERSON"}, nullptr);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].analysis_explanation->textual_explanation, "Found PERSON here");
}

TEST(TransformersRecognizerAnalysisTest, LineBreaksAreReplacedAndMappedBack) {
  struct Case {
    std::int64_t start, end;
    std::optional<std::pair<std::size_t, std::size_t>> reported;
  };
  // Spans refer to the replaced text A [NL] B. The span 7 to 8 covers B and maps back to 2 to 3,
  // and 0 to 8 covers the whole text and maps to 0 to 3. The span 2 to 6 covers only the token,
  // which maps to the empty span 1 to 1 and is dropped.
  const std::vector<Case> cases = {{7, 8, {{2, 3}}}, {0, 8, {{0, 3}}}, {2, 6, std::nullopt}};
  for (const Case& c : cases) {
    Loaded loaded = load(settings_with(
        {{"LINE_BREAK_TOKEN", "[NL]"}, {"MODEL_TO_PRESIDIO_MAPPING", {{"X", "PERSON"}}}}));
    // The pipeline sees the replaced text; its spans are whatever the test gives.
    loaded.pipeline().fixed = std::vector<PredictionEntity>{{"X", "w", c.start, c.end, 0.9}};
    const auto results = loaded.recognizer->analyze(nubo_host::Text("A\nB"), {"PERSON"}, nullptr);
    EXPECT_EQ(loaded.pipeline().calls().at(0).texts, std::vector<std::string>{"A [NL] B"});
    if (c.reported) {
      ASSERT_EQ(results.size(), 1u) << c.start;
      EXPECT_EQ(std::pair(results[0].start, results[0].end), *c.reported);
    } else {
      EXPECT_TRUE(results.empty()) << c.start;
    }
  }
  // The token is padded with a space on each side. For each position of the new text plus one past
  // its end, the map gives the original position: A at 0, the space, token and space all at 1
  // where the line feed was, B at 2, and the end at 3.
  const auto [text, map] = TransformersRecognizer::_insert_line_breaks(U"A\nB", U"[NL]");
  EXPECT_EQ(text, U"A [NL] B");
  EXPECT_EQ(map, (std::vector<std::size_t>{0, 1, 1, 1, 1, 1, 1, 2, 3}));

  // Without a token, or without a line feed, the text reaches the model unchanged.
  Loaded plain = load();
  plain.recognizer->analyze(nubo_host::Text("A\nB"), {"PERSON"}, nullptr);
  EXPECT_EQ(plain.pipeline().calls().at(0).texts, std::vector<std::string>{"A\nB"});
  Loaded no_feed = load(settings_with({{"LINE_BREAK_TOKEN", "[NL]"}}));
  no_feed.recognizer->analyze(nubo_host::Text("A B"), {"PERSON"}, nullptr);
  EXPECT_EQ(no_feed.pipeline().calls().at(0).texts, std::vector<std::string>{"A B"});
}

TEST(TransformersRecognizerAnalysisTest, ChunksGoToThePipelineInBatches) {
  // A budget of 3 with 2 special tokens leaves one word per chunk: 19 words, 19 chunks.
  std::string text;
  for (int i = 0; i < 19; ++i) text += (i ? " w" : "w") + std::to_string(i);
  struct Case {
    bool batching;
    std::vector<std::size_t> call_sizes;
    bool batched;
  };
  // With batching, 19 chunks go out in calls of 8, 8 and 3, each marked batched with batch size 8;
  // without it there are 19 separate unbatched calls with no batch size.
  for (const Case& c :
       {Case{true, {8, 8, 3}, true}, Case{false, std::vector<std::size_t>(19, 1), false}}) {
    Loaded loaded = load(settings_with({{"CHUNK_SIZE", 3}, {"ENABLE_CHUNK_BATCHING", c.batching}}));
    LogCapture log(kLogger);
    loaded.recognizer->analyze(nubo_host::Text(text), {"PERSON"}, nullptr);
    std::vector<std::size_t> sizes;
    for (const auto& call : loaded.pipeline().calls()) {
      sizes.push_back(call.texts.size());
      EXPECT_EQ(call.batched, c.batched);
      EXPECT_EQ(call.batch_size, c.batched ? std::optional<int>(8) : std::nullopt);
    }
    EXPECT_EQ(sizes, c.call_sizes);
    // The chunking debug line appears once per analysis, not once per chunk or call.
    EXPECT_EQ(log.count(spdlog::level::debug, "Text requires chunking based on token count"), 1);
  }
}

TEST(TransformersRecognizerAnalysisTest, FittingBlankAndChunkedTexts) {
  // A text within the budget goes to the pipeline in one unbatched call, with no chunking line.
  Loaded fits = load();
  LogCapture log(kLogger);
  const auto results =
      fits.recognizer->analyze(nubo_host::Text("Budi ke Jakarta"), {"PERSON", "LOCATION"}, nullptr);
  EXPECT_EQ(spans_of(results),
            (decltype(spans_of(results)){{"LOCATION", 8, 15}, {"PERSON", 0, 4}}));
  ASSERT_EQ(fits.pipeline().calls().size(), 1u);
  EXPECT_FALSE(fits.pipeline().calls()[0].batched);
  EXPECT_EQ(log.count(spdlog::level::debug, "Text requires chunking based on token count"), 0);

  Loaded blank = load();
  LogCapture blank_log(kLogger);
  // A whitespace-only text still logs the chunking line but never reaches the pipeline and gives
  // no results.
  EXPECT_TRUE(blank.recognizer->analyze(nubo_host::Text(" \n "), {"PERSON"}, nullptr).empty());
  EXPECT_TRUE(blank.pipeline().calls().empty());
  EXPECT_EQ(blank_log.count(spdlog::level::debug, "Text requires chunking based on token count"),
            1);

  // A chunked text gives what each chunk gives alone, shifted to its place, once each.
  const std::string text = "Budi ke Jakarta. Siti di Bandung, lalu Budi ke Jakarta lagi.";
  // A budget of 6 tokens splits the text into several chunks, and the first call receives more
  // than one of them; expected offsets are in the whole text, for example Siti at 17 and the
  // second Budi at 39.
  Loaded chunked = load(settings_with({{"CHUNK_SIZE", 6}}));
  const auto whole =
      chunked.recognizer->analyze(nubo_host::Text(text), {"PERSON", "LOCATION"}, nullptr);
  EXPECT_EQ(spans_of(whole), (decltype(spans_of(whole)){{"LOCATION", 8, 15},
                                                        {"LOCATION", 25, 32},
                                                        {"LOCATION", 47, 54},
                                                        {"PERSON", 0, 4},
                                                        {"PERSON", 17, 21},
                                                        {"PERSON", 39, 43}}));
  EXPECT_GT(chunked.pipeline().calls().at(0).texts.size(), 1u);
}

TEST(TransformersRecognizerAnalysisTest, BatchOutputShapes) {
  Loaded loaded = load(settings_with({{"CHUNK_SIZE", 3}}));
  // An empty list of batches for a three-chunk text gives no results and no error.
  loaded.pipeline().batch_output = std::vector<std::vector<PredictionEntity>>{};
  EXPECT_TRUE(
      loaded.recognizer->analyze(nubo_host::Text("Budi Siti Budi"), {"PERSON"}, nullptr).empty());

  // One batch for three chunks is a count mismatch and raises ModelOutputError with this reason.
  loaded.pipeline().batch_output =
      std::vector<std::vector<PredictionEntity>>{{{"PER", "Budi", 0, 4, 0.9}}};
  try {
    loaded.recognizer->analyze(nubo_host::Text("Budi Siti Budi"), {"PERSON"}, nullptr);
    ADD_FAILURE();
  } catch (const ModelOutputError& e) {
    EXPECT_EQ(e.debug_info().reason,
              "The NER pipeline returned a different number of prediction batches and input "
              "texts. Check that the model is a token classification model.");
  }

  // The same prediction twice in a chunk is reported once.
  // Chunks are "Budi", " Budi" and " Budi".
  const PredictionEntity first{"PER", "Budi", 0, 4, 0.9};
  // Offsets are chunk-relative: the later chunks start with a space, so Budi sits at 1 to 5 in
  // them, and each chunk's duplicate collapses, giving three results in all.
  const PredictionEntity later{"PER", "Budi", 1, 5, 0.9};
  loaded.pipeline().batch_output =
      std::vector<std::vector<PredictionEntity>>{{first, first}, {later, later}, {later, later}};
  EXPECT_EQ(
      loaded.recognizer->analyze(nubo_host::Text("Budi Budi Budi"), {"PERSON"}, nullptr).size(),
      3u);
}

TEST(TransformersRecognizerAnalysisTest, PipelineFailuresBecomeInferenceErrors) {
  // A template with an unbalanced brace makes filling the explanation fail. That failure surfaces
  // as ModelInferenceError with the default message and its class name in the debug info.
  Loaded loaded = load(settings_with({{"DEFAULT_EXPLANATION", "unbalanced {"}}));
  loaded.pipeline().fixed = std::vector<PredictionEntity>{{"PER", "Budi", 0, 4, 0.9}};
  try {
    loaded.recognizer->analyze(nubo_host::Text("Budi"), {"PERSON"}, nullptr);
    ADD_FAILURE();
  } catch (const ModelInferenceError& e) {
    EXPECT_EQ(e.debug_info().class_name, "ModelInferenceError");
    EXPECT_EQ(e.message(), ModelInferenceError::kDefaultMessage);
  }
}

TEST(PredictionPostProcessingTest, MergeTrimAndCompleteWords) {
  using R = TransformersRecognizer;
  // Jak and arta share a label and touch at 3, so they become Jakarta over 0 to 7 with score 0.91,
  // the first part's and also the higher. The x span starts at 8, after a gap, and y touches x but
  // has another label, so neither merges.
  const auto merged = R::_merge_adjacent_entities({{"LOC", "Jak", 0, 3, 0.91},
                                                   {"LOC", "arta", 3, 7, 0.85},
                                                   {"LOC", "x", 8, 9, 0.5},
                                                   {"PER", "y", 9, 10, 0.4}});
  EXPECT_EQ(merged, (std::vector<PredictionEntity>{{"LOC", "Jakarta", 0, 7, 0.91},
                                                   {"LOC", "x", 8, 9, 0.5},
                                                   {"PER", "y", 9, 10, 0.4}}));
  EXPECT_TRUE(R::_merge_adjacent_entities({}).empty());

  // Each case gives a text, one predicted span, and the span expected to survive, or none.
  struct Case {
    std::u32string text;
    std::int64_t start, end;
    std::optional<std::pair<std::int64_t, std::int64_t>> kept;
  };
  // Whitespace around the span is trimmed, so 3 to 13 in di  Jakarta  ya becomes 4 to 11. An
  // all-blank span, an end past the text, a negative start and an empty span are dropped. A span
  // preceded or followed by a letter, digit or underscore is dropped, while a period or hyphen
  // after it is allowed.
  const std::vector<Case> cases = {
      {U"di  Jakarta  ya", 3, 13, {{4, 11}}}, {U"   ", 0, 3, std::nullopt},
      {U"Jakarta", 0, 9, std::nullopt},       {U"Jakarta", -1, 3, std::nullopt},
      {U"Jakarta", 3, 3, std::nullopt},       {U"Jakartanya", 0, 7, std::nullopt},
      {U"Jakarta.", 0, 7, {{0, 7}}},          {U"Jakarta-x", 0, 7, {{0, 7}}},
      {U"Jakarta_x", 0, 7, std::nullopt},     {U"Jakarta2", 0, 7, std::nullopt},
      {U"xJakarta", 1, 8, std::nullopt},      {U"Jakarta", 0, 7, {{0, 7}}},
  };
  for (const Case& c : cases) {
    const auto kept = R::_post_process_pipeline_predictions(
        c.text, {{"LOC", "pipeline word", c.start, c.end, 0.9}});
    if (c.kept) {
      ASSERT_EQ(kept.size(), 1u) << c.start << "-" << c.end;
      EXPECT_EQ(std::pair(kept[0].start, kept[0].end), *c.kept);
      // The word is kept from the prediction, not recomputed from the trimmed span.
      EXPECT_EQ(kept[0].word, "pipeline word");
    } else {
      EXPECT_TRUE(kept.empty()) << c.start << "-" << c.end;
    }
  }
  try {
    // Called directly, an end past the text raises ModelOutputError, whereas the post-processing
    // above drops such a span.
    R::_is_a_complete_word(U"abc", 2, 5);
    ADD_FAILURE();
  } catch (const ModelOutputError& e) {
    EXPECT_EQ(e.debug_info().reason,
              "The NER model returned an entity span outside the text. Check that the model is a "
              "token classification model.");
  }
}

TEST(TransformersRecognizerLoadingTest, EachRecognizerOfACachedModelKeepsItsOwnSettings) {
  // Both recognizers share one cached path but load different chunk sizes and pipeline settings.
  const std::string path = unique_path("own-settings");
  FakeModelWorld world;
  Loaded first = load(settings_with({{"CHUNK_SIZE", 16}}), world, path);
  Loaded second = load(settings_with({{"SUB_WORD_AGGREGATION", "first"},
                                      {"LABELS_TO_IGNORE", {"O", "LOC"}},
                                      {"CHUNK_SIZE", 100}}),
                       {}, path);
  // The second recognizer's pipeline is built on the cached model with its own arguments.
  const auto& arguments = world.shared->pipeline_arguments;
  ASSERT_EQ(arguments.size(), 2u);
  EXPECT_EQ(arguments[0].aggregation_strategy, "simple");
  EXPECT_EQ(arguments[1].aggregation_strategy, "first");
  EXPECT_EQ(arguments[1].ignore_labels, (std::vector<std::string>{"O", "LOC"}));
  EXPECT_EQ(arguments[1].model, first.recognizer->model());
  // Neither recognizer's tokenizer length is the other's.
  EXPECT_EQ(first.recognizer->tokenizer()->model_max_length(), 16);
  EXPECT_EQ(second.recognizer->tokenizer()->model_max_length(), 100);
  EXPECT_EQ(first.recognizer->text_chunker()->get_max_chunk_tokens(), 16);
  EXPECT_EQ(second.recognizer->text_chunker()->get_max_chunk_tokens(), 100);
  // A third recognizer reloading the first path takes its settings from its own load only.
  Loaded third = load(KEPSO_BERT_CONFIGURATION(), {}, path);
  // The third takes the full configuration's 512 budget, and the first keeps its 16.
  EXPECT_EQ(third.recognizer->text_chunker()->get_max_chunk_tokens(), 512);
  EXPECT_EQ(first.recognizer->tokenizer()->model_max_length(), 16);
}

TEST(TransformersRecognizerConcurrencyTest, SharedTokenizerIsNeverUsedAtOnce) {
  // Both recognizers share the cached tokenizer while using different chunk sizes.
  const std::string path = unique_path("threads");
  Loaded first = load(KEPSO_BERT_CONFIGURATION(), {}, path);
  Loaded second = load(settings_with({{"CHUNK_SIZE", 5}}), {}, path);
  auto& tokenizer = *first.world.shared->last_tokenizer;
  // Makes each tokenizer call linger, so overlapping use from two threads would be observed and
  // recorded in overlapped.
  tokenizer.linger = true;
  const std::string text = "Budi ke Jakarta. Siti di Bandung, lalu Budi ke Jakarta lagi.";
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    // Odd threads use the first recognizer and even ones the second; each analysis must find the
    // six names and places, whichever chunking it used.
    threads.emplace_back([&, t] {
      auto& r = (t % 2 ? *first.recognizer : *second.recognizer);
      for (int i = 0; i < 5; ++i) {
        if (r.analyze(nubo_host::Text(text), {"PERSON", "LOCATION"}, nullptr).size() != 6)
          failures++;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // A count above 20 shows that the 20 analyses did reach the shared tokenizer; overlapped staying
  // false shows no two calls ran at once.
  EXPECT_GT(tokenizer.calls.load(), 20);
  EXPECT_FALSE(tokenizer.overlapped.load());
}

TEST(TransformersRecognizerConcurrencyTest, OpenVinoPipelineCallsAreSerialised) {
  FakeModelWorld world;
  // With OpenVINO available and requested, loading enables a pipeline lock.
  world.openvino = true;
  LogCapture log(kLogger);
  Loaded loaded = load(settings_with({{"OPTIMUM_BACKEND", "openvino"}}), world);
  EXPECT_EQ(log.count(spdlog::level::info,
                      "OpenVINO backend detected, pipeline lock enabled for thread-safe inference"),
            1);
  ASSERT_NE(loaded.recognizer->pipeline_lock(), nullptr);
  // Lingering calls widen the window in which unserialised calls would overlap; all 20 calls must
  // arrive and none may overlap.
  loaded.pipeline().linger = true;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i)
        loaded.recognizer->analyze(nubo_host::Text("Budi"), {"PERSON"}, nullptr);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(loaded.pipeline().calls().size(), 20u);
  EXPECT_FALSE(loaded.pipeline().overlapped.load());
}

TEST(TransformersRecognizerEndToEndTest, ModelFoundNameIsAnonymisedAndRestored) {
  Loaded loaded = load();
  // The model recognizer is the analyzer's only recognizer, so every masked span comes from its
  // predictions.
  auto analyzer = std::make_shared<TextAnalyzer>(
      std::vector<std::shared_ptr<presidio_analyzer::EntityRecognizer>>{loaded.recognizer});
  TextAnonymizer anonymizer(analyzer);
  const std::string text = "Kemarin Budi pergi ke Jakarta bersama Siti.";
  const std::string masked = anonymizer.anonymize({.text = text});
  // Placeholders are numbered per entity type in order of appearance, and deanonymize restores the
  // original text exactly.
  EXPECT_EQ(masked, "Kemarin <PERSON_1> pergi ke <LOCATION_1> bersama <PERSON_2>.");
  EXPECT_EQ(anonymizer.deanonymize(masked), text);
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
