/*
 * Tests the back-end manager against fake model libraries. Each test sets up a FakeModelWorld that
 * says which libraries, providers and devices exist, passes its environment to an
 * OptimumPipelineManager, and checks the resulting back-end, the device, the loads and pipeline
 * calls the world records, and the lines written to the module's logger. Table-driven tests run
 * each row under SCOPED_TRACE so a failure names its row. Log capture starts before construction
 * when selection lines matter, since selection happens in the constructor, and after it when only
 * creation lines matter. The last tests check this build's real process environment and the
 * setting conversions.
 */
#include "nubo_privacy/pii_detector/recognizer/pipeline_backends.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "nubo_privacy/config.hpp"
#include "nubo_privacy/exceptions.hpp"
#include "testing/fake_model_libraries.hpp"
#include "testing/log_capture.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

using Json = nlohmann::ordered_json;
using nubo_testing::FakeModelWorld;
using nubo_testing::LogCapture;
using spdlog::level::info;
using spdlog::level::warn;

// Must match the logger the module writes to, because LogCapture listens on this name only and
// would otherwise see nothing.
constexpr const char* kLogger = "nubo_privacy.pii_detector.recognizer.pipeline_backends";

// Builds a config object holding only the given keys, so every other setting stays absent and
// takes its default; a repeated key keeps its last value.
Json with(std::initializer_list<std::pair<const char*, Json>> entries) {
  Json config = Json::object();
  for (const auto& [key, value] : entries) config[key] = value;
  return config;
}

// Each row gives a preference, a fake world, the expected back-end, and the lines selection should
// log: an optional choice or fallback line, then the closing "Backend preference = ..., used
// backend = ..." line.
TEST(BackendSelectionTest, EveryRowEndsWithItsBackendAndLogsItsLines) {
  struct Case {
    const char* name;
    Json preference;  // null: the key is absent
    FakeModelWorld world;
    const char* backend;
    std::optional<spdlog::level::level_enum> level;  // of the choice or fallback line
    std::string line;                                // the choice or fallback line, if any
    std::string selection;                           // the closing selection line
  };
  // `cuda_provider` lists "CUDAExecutionProvider" among ONNX Runtime's providers; `cuda` and `mps`
  // are the device checks. The two are independent, so rows can have a provider without the device
  // or the device without the provider.
  auto world = [](bool onnx, bool cuda_provider, bool cuda, bool mps, bool openvino = false) {
    FakeModelWorld w;
    w.onnx = onnx;
    if (cuda_provider) w.providers = {"CUDAExecutionProvider", "CPUExecutionProvider"};
    w.cuda = cuda;
    w.mps = mps;
    w.openvino = openvino;
    return w;
  };
  const std::string standard = "Using standard transformers backend";
  // Names compare case-sensitively, so "CUDA" is kept as given and reported as <unrecognized>. A
  // "cuda" request with the device but no provider keeps "cuda" and logs no choice line. "auto"
  // with the provider but no device settles on "onnx".
  const std::vector<Case> cases = {
      {"auto, nothing", Json(), world(false, false, false, false), "transformers", info, standard,
       "Backend preference = auto, used backend = transformers"},
      {"auto, onnx with cuda", "auto", world(true, true, true, false), "cuda", info,
       "Using ONNX Runtime backend with CUDA provider",
       "Backend preference = auto, used backend = cuda"},
      {"auto, cuda provider without torch cuda", "auto", world(true, true, false, false), "onnx",
       info, "Using ONNX Runtime backend with CPU provider for optimal NER performance",
       "Backend preference = auto, used backend = onnx"},
      {"auto, mps", "auto", world(false, false, false, true), "mps", info,
       "Using Apple Silicon MPS backend for GPU acceleration",
       "Backend preference = auto, used backend = mps"},
      {"onnx without onnxruntime", "onnx", world(false, false, false, false), "transformers", warn,
       "ONNX backend requested but optimum-onnxruntime not available, falling back to "
       "transformers",
       "Backend preference = onnx, used backend = transformers"},
      {"cuda without onnxruntime", "cuda", world(false, false, true, false), "transformers", warn,
       "ONNX backend requested but optimum-onnxruntime not available, falling back to "
       "transformers",
       "Backend preference = cuda, used backend = transformers"},
      {"cuda without torch cuda", "cuda", world(true, true, false, false), "onnx", warn,
       "CUDA backend requested but CUDA not available, falling back to ONNX CPU",
       "Backend preference = cuda, used backend = onnx"},
      {"cuda without the provider", "cuda", world(true, false, true, false), "cuda", std::nullopt,
       "", "Backend preference = cuda, used backend = cuda"},
      {"openvino missing, onnx there", "openvino", world(true, false, false, false), "onnx", warn,
       "OpenVINO backend requested but optimum-intel[openvino] not available, falling back to "
       "ONNX",
       "Backend preference = openvino, used backend = onnx"},
      {"openvino missing, nothing there", "openvino", world(false, false, false, false),
       "transformers", warn,
       "OpenVINO backend requested but optimum-intel[openvino] not available, falling back to "
       "ONNX",
       "Backend preference = openvino, used backend = transformers"},
      {"openvino there", "openvino", world(false, false, false, false, true), "openvino",
       std::nullopt, "", "Backend preference = openvino, used backend = openvino"},
      {"mps kept unchecked", "mps", world(false, false, false, false), "mps", std::nullopt, "",
       "Backend preference = mps, used backend = mps"},
      {"transformers", "transformers", world(true, true, true, true), "transformers", std::nullopt,
       "", "Backend preference = transformers, used backend = transformers"},
      {"upper case kept", "CUDA", world(true, true, true, false), "CUDA", std::nullopt, "",
       "Backend preference = <unrecognized>, used backend = <unrecognized>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture per row, opened before construction, so it sees the lines that selection
    // logs inside the constructor.
    LogCapture log(kLogger);
    const Json config =
        c.preference.is_null() ? Json::object() : with({{"OPTIMUM_BACKEND", c.preference}});
    OptimumPipelineManager manager(config, c.world.environment());
    EXPECT_EQ(manager.backend, c.backend);
    std::vector<nubo_testing::LogLine> expected;
    if (c.level) expected.push_back({*c.level, c.line});
    expected.push_back({info, c.selection});
    std::vector<nubo_testing::LogLine> selection_lines;
    // Keeps info and warn lines, except capability probe lines such as "optimum-onnxruntime not
    // available". Those contain "not available" but not "requested", while fallback warnings such
    // as "ONNX backend requested but ... not available" contain both and are kept.
    for (const auto& line : log.lines()) {
      if (line.level == info || line.level == warn) {
        if (line.message.find("not available") == std::string::npos ||
            line.message.find("requested") != std::string::npos) {
          selection_lines.push_back(line);
        }
      }
    }
    EXPECT_EQ(selection_lines, expected);
  }
}

// A null or numeric preference stays stored as it is, is logged as <unrecognized>, and still
// builds the plain pipeline on the CPU (-1) in a world with no CUDA or MPS.
TEST(BackendSelectionTest, NullAndNonTextPreferencesAreKeptUnrecognized) {
  for (const Json& preference : {Json(nullptr), Json(3)}) {
    LogCapture log(kLogger);
    FakeModelWorld world;
    OptimumPipelineManager manager(with({{"OPTIMUM_BACKEND", preference}}), world.environment());
    EXPECT_EQ(manager.backend, preference);
    EXPECT_EQ(log.count(info, "Backend preference = <unrecognized>, used backend = <unrecognized>"),
              1);
    manager.create_pipeline({.model_path = "m"});
    EXPECT_EQ(world.events(), (std::vector<std::string>{"load:standard", "pipeline:-1"}));
  }
}

// Asks for the capability record twice and expects one probe, showing that the record is cached
// after the first call. Also checks the exact lines each kind of world logs while probing.
TEST(BackendCapabilitiesTest, ProbedOnceWithItsLines) {
  struct Case {
    const char* name;
    FakeModelWorld world;
    BackendCapabilities expected;
    std::vector<nubo_testing::LogLine> lines;
  };
  FakeModelWorld nothing;
  nothing.transformers = false;
  FakeModelWorld all;
  all.onnx = all.openvino = true;
  // The providers omit "CPUExecutionProvider", yet onnx_cuda is still expected true: only
  // membership of the CUDA provider matters, and the list is reported in its given order.
  all.providers = {"TensorrtExecutionProvider", "CUDAExecutionProvider"};
  FakeModelWorld broken_runtime;
  broken_runtime.onnx = true;
  // The ONNX integration is located but ONNX Runtime fails to load. onnx_cpu stays false, the
  // provider list stays empty, and no "optimum-onnxruntime not available" line is expected.
  broken_runtime.onnxruntime_imports = false;
  const std::vector<Case> cases = {
      {"nothing",
       nothing,
       {},
       {{spdlog::level::err, ERR_TRANSFORMERS_NOT_INSTALLED},
        {info, "optimum-onnxruntime not available"},
        {info, "optimum-intel[openvino] not available"}}},
      {"everything",
       all,
       {.transformers = true,
        .onnx_cpu = true,
        .onnx_cuda = true,
        .openvino = true,
        .available_providers = {"TensorrtExecutionProvider", "CUDAExecutionProvider"}},
       {}},
      {"onnxruntime does not load",
       broken_runtime,
       {.transformers = true},
       {{info, "optimum-intel[openvino] not available"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(kLogger);
    auto environment = c.world.environment();
    EXPECT_EQ(environment->capabilities(), c.expected);
    EXPECT_EQ(environment->capabilities(), c.expected);
    // One probe across both capabilities() calls above; a second probe would show the record is
    // not being reused.
    EXPECT_EQ(c.world.shared->probes.load(), 1);
    EXPECT_EQ(log.lines(), c.lines);
  }
}

// Rows trace the automatic device rule. "cuda" gives "cuda" with the device and -1 without it.
// "onnx" always gives "cpu". "mps" gives "mps" with MPS, or 0 when only CUDA exists.
// "transformers" gives 0 with CUDA. "auto" acts like an absent key, and any other value passes
// through unchanged.
TEST(DeviceRuleTest, AutomaticAndExplicitDevices) {
  struct Case {
    const char* backend;
    Json device;  // null: absent
    bool cuda, mps;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"cuda", Json(), true, false, "cuda"},
      {"cuda", Json(), false, false, -1},
      {"onnx", Json(), true, false, "cpu"},
      {"mps", Json(), false, true, "mps"},
      {"mps", Json(), true, false, 0},
      {"transformers", Json(), true, false, 0},
      {"transformers", "auto", false, false, -1},
      {"openvino", Json(), false, false, -1},
      {"onnx", "cpu", true, false, "cpu"},
      {"transformers", 3, false, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.backend) + " " + c.device.dump());
    FakeModelWorld world;
    world.cuda = c.cuda;
    world.mps = c.mps;
    const Json config = c.device.is_null() ? Json::object() : with({{"OPTIMUM_DEVICE", c.device}});
    OptimumPipelineManager manager(config, world.environment());
    // Setting the back-end after construction bypasses selection, so each row tests the device
    // rule for exactly that back-end; capture opens afterwards so selection lines are not counted.
    manager.backend = c.backend;
    LogCapture log(kLogger);
    EXPECT_EQ(manager._get_device(), c.expected);
    // "auto" counts as not explicit, so only a present non-"auto" device should log the
    // explicit-device line, once.
    const bool explicit_device = !c.device.is_null() && c.device != "auto";
    EXPECT_EQ(log.count(info, "Using explicitly configured device"), explicit_device ? 1 : 0);
  }
}

// Events record each model load ("load:" plus the provider, "standard", "mps" or "openvino"), the
// OpenVINO "compile" step, and each pipeline call with its device as JSON text. Comparing them in
// order checks the exact fallback chain.
TEST(PipelineCreationTest, DispatchAndFallbackChains) {
  struct Case {
    const char* name;
    Json config;
    FakeModelWorld world;
    const char* backend;              // after creation
    std::vector<std::string> events;  // loads and pipeline devices, in order
    std::vector<std::string> warnings;
  };
  FakeModelWorld cuda_world;
  cuda_world.onnx = true;
  cuda_world.cuda = true;
  cuda_world.providers = {"CUDAExecutionProvider", "CPUExecutionProvider"};
  // The named loads throw in the copied world, so a row can fail any chosen step of the chain.
  auto failing = [](FakeModelWorld w, std::set<std::string> loads) {
    w.fail_loads = std::move(loads);
    return w;
  };
  // Without the ONNX model class the CUDA and ONNX paths cannot load at all. They warn and go
  // straight to standard, skipping the CPU provider attempt that a failing load would trigger.
  auto without_onnx_class = [](FakeModelWorld w) {
    w.onnx_model_class = false;
    return w;
  };
  FakeModelWorld onnx_world;
  onnx_world.onnx = true;
  FakeModelWorld openvino_world;
  openvino_world.openvino = true;
  FakeModelWorld openvino_onnx_world = openvino_world;
  openvino_onnx_world.onnx = true;
  FakeModelWorld openvino_no_class = openvino_world;
  openvino_no_class.openvino_model_class = false;
  FakeModelWorld mps_world;
  mps_world.mps = true;
  FakeModelWorld no_mps_with_cuda;
  no_mps_with_cuda.cuda = true;
  // In "everything fails once from cuda", the ONNX step's standard fallback fails, then the CUDA
  // step's own handler tries standard again. That gives two standard loads, three warnings and a
  // ModelLoadError. In "bad thread count", "many" cannot be parsed while session options are
  // built, so both ONNX attempts fail before any load is recorded.
  const std::vector<Case> cases = {
      {"standard on the cpu",
       Json::object(),
       FakeModelWorld{},
       "transformers",
       {"load:standard", "pipeline:-1"},
       {}},
      {"cuda",
       Json::object(),
       cuda_world,
       "cuda",
       {"load:CUDAExecutionProvider", "pipeline:-1"},
       {}},
      {"cuda load fails, onnx works",
       Json::object(),
       failing(cuda_world, {"CUDAExecutionProvider"}),
       "onnx",
       {"load:CUDAExecutionProvider", "load:CPUExecutionProvider", "pipeline:-1"},
       {"ONNX CUDA pipeline creation failed; trying CPU provider"}},
      {"cuda and onnx loads fail",
       Json::object(),
       failing(cuda_world, {"CUDAExecutionProvider", "CPUExecutionProvider"}),
       "transformers",
       {"load:CUDAExecutionProvider", "load:CPUExecutionProvider", "load:standard", "pipeline:-1"},
       {"ONNX CUDA pipeline creation failed; trying CPU provider",
        "Failed to create ONNX pipeline; falling back to standard"}},
      {"cuda model class missing",
       Json::object(),
       without_onnx_class(cuda_world),
       "transformers",
       {"load:standard", "pipeline:-1"},
       {"optimum-onnxruntime not available; falling back to standard"}},
      {"everything fails once from cuda",
       Json::object(),
       failing(cuda_world, {"CUDAExecutionProvider", "CPUExecutionProvider", "standard"}),
       "transformers",
       {"load:CUDAExecutionProvider", "load:CPUExecutionProvider", "load:standard",
        "load:standard"},
       {"ONNX CUDA pipeline creation failed; trying CPU provider",
        "Failed to create ONNX pipeline; falling back to standard",
        "Failed to create ONNX CUDA pipeline; falling back to standard"}},
      {"onnx",
       Json::object(),
       onnx_world,
       "onnx",
       {"load:CPUExecutionProvider", "pipeline:-1"},
       {}},
      {"onnx fails",
       Json::object(),
       failing(onnx_world, {"CPUExecutionProvider"}),
       "transformers",
       {"load:CPUExecutionProvider", "load:standard", "pipeline:-1"},
       {"Failed to create ONNX pipeline; falling back to standard"}},
      {"onnx class missing",
       Json::object(),
       without_onnx_class(onnx_world),
       "transformers",
       {"load:standard", "pipeline:-1"},
       {"optimum-onnxruntime not available; falling back to standard"}},
      {"openvino",
       with({{"OPTIMUM_BACKEND", "openvino"}}),
       openvino_world,
       "openvino",
       {"load:openvino", "compile", "pipeline:-1"},
       {}},
      {"openvino fails, onnx works",
       with({{"OPTIMUM_BACKEND", "openvino"}}),
       failing(openvino_onnx_world, {"openvino"}),
       "onnx",
       {"load:openvino", "load:CPUExecutionProvider", "pipeline:-1"},
       {"Failed to create OpenVINO pipeline; falling back to ONNX"}},
      {"openvino fails, no onnx",
       with({{"OPTIMUM_BACKEND", "openvino"}}),
       failing(openvino_world, {"openvino"}),
       "transformers",
       {"load:openvino", "load:standard", "pipeline:-1"},
       {"Failed to create OpenVINO pipeline; falling back to ONNX",
        "optimum-onnxruntime not available; falling back to standard"}},
      {"openvino class missing",
       with({{"OPTIMUM_BACKEND", "openvino"}}),
       openvino_no_class,
       "transformers",
       {"load:standard", "pipeline:-1"},
       {"optimum-intel[openvino] not available; falling back to ONNX",
        "optimum-onnxruntime not available; falling back to standard"}},
      {"mps", Json::object(), mps_world, "mps", {"load:mps", "pipeline:\"mps\""}, {}},
      {"mps fails",
       Json::object(),
       failing(mps_world, {"mps"}),
       "transformers",
       {"load:mps", "load:standard", "pipeline:-1"},
       {"Failed to create MPS pipeline; falling back to standard"}},
      {"mps requested without mps, cuda there",
       with({{"OPTIMUM_BACKEND", "mps"}}),
       no_mps_with_cuda,
       "transformers",
       {"load:standard", "pipeline:-1"},
       {"MPS backend requested but MPS is unavailable, falling back to standard CPU pipeline"}},
      {"cuda without provider runs standard on cuda",
       with({{"OPTIMUM_BACKEND", "cuda"}}),
       [] {
         // Has ONNX and the CUDA device but no CUDA provider: selection keeps "cuda", but creation
         // loads the plain model and puts its pipeline on "cuda".
         FakeModelWorld w;
         w.onnx = true;
         w.cuda = true;
         return w;
       }(),
       "cuda",
       {"load:standard", "pipeline:\"cuda\""},
       {}},
      {"unrecognized runs standard on the automatic device",
       with({{"OPTIMUM_BACKEND", "CUDA"}}),
       no_mps_with_cuda,
       "CUDA",
       {"load:standard", "pipeline:0"},
       {}},
      {"explicit device reaches the standard pipeline only",
       with({{"OPTIMUM_DEVICE", "cpu"}}),
       FakeModelWorld{},
       "transformers",
       {"load:standard", "pipeline:\"cpu\""},
       {}},
      {"explicit device ignored by a factory",
       with({{"OPTIMUM_DEVICE", "cpu"}}),
       onnx_world,
       "onnx",
       {"load:CPUExecutionProvider", "pipeline:-1"},
       {}},
      {"bad thread count falls back twice",
       with({{"ONNX_INTRA_OP_THREADS", "many"}}),
       cuda_world,
       "transformers",
       {"load:standard", "pipeline:-1"},
       {"ONNX CUDA pipeline creation failed; trying CPU provider",
        "Failed to create ONNX pipeline; falling back to standard"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModelWorld world = c.world;
    // Copies of one world made through the helpers share the same record. A fresh shared state per
    // row keeps events and pipeline arguments from leaking between rows.
    world.shared = std::make_shared<FakeModelWorld::Shared>();
    OptimumPipelineManager manager(c.config, world.environment());
    LogCapture log(kLogger);
    // Only a failing standard load ends a chain. Those rows expect ModelLoadError, no stored
    // pipeline, and still the back-end name the fallbacks left behind.
    const bool fails = world.fail_loads.count("standard") > 0;
    if (fails) {
      EXPECT_THROW(manager.create_pipeline({.model_path = "m"}), ModelLoadError);
      EXPECT_EQ(manager.get_pipeline(), nullptr);
    } else {
      manager.create_pipeline({.model_path = "m"});
      ASSERT_NE(manager.get_pipeline(), nullptr);
    }
    EXPECT_EQ(manager.backend, c.backend);
    EXPECT_EQ(world.events(), c.events);
    std::vector<std::string> warnings;
    for (const auto& line : log.lines()) {
      if (line.level == warn) warnings.push_back(line.message);
    }
    EXPECT_EQ(warnings, c.warnings);
  }
}

// The OpenVINO path logs exactly three info lines, and the pipeline receives the caller's
// tokenizer object itself, the requested aggregation, framework "pt", the given ignored labels,
// and the same model the manager keeps.
TEST(PipelineCreationTest, FactoryLinesAndPipelineArguments) {
  FakeModelWorld world;
  world.openvino = true;
  OptimumPipelineManager manager(with({{"OPTIMUM_BACKEND", "openvino"}}), world.environment());
  LogCapture log(kLogger);
  auto tokenizer = std::make_shared<nubo_testing::FakeTokenizer>();
  manager.create_pipeline({.model_path = "m",
                           .tokenizer = tokenizer,
                           .aggregation_strategy = "first",
                           .ignore_labels = {{"X"}}});
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"Creating OpenVINO pipeline", "OpenVINO model compiled",
                                      "Successfully created OpenVINO pipeline"}));
  ASSERT_EQ(world.shared->pipeline_arguments.size(), 1u);
  const PipelineArguments& args = world.shared->pipeline_arguments[0];
  EXPECT_EQ(args.tokenizer, tokenizer);
  EXPECT_EQ(args.aggregation_strategy, "first");
  EXPECT_EQ(args.framework, "pt");
  EXPECT_EQ(args.ignore_labels, std::vector<std::string>{"X"});
  EXPECT_EQ(args.model, manager.model);

  // Both a missing and an empty label list must become {"O"}. The plain path logs only its
  // creation line and leaves the model switched to evaluation mode.
  for (const std::optional<std::vector<std::string>>& labels :
       {std::optional<std::vector<std::string>>(), std::optional(std::vector<std::string>{})}) {
    FakeModelWorld plain;
    OptimumPipelineManager standard(Json::object(), plain.environment());
    LogCapture standard_log(kLogger);
    standard.create_pipeline({.model_path = "m", .ignore_labels = labels});
    EXPECT_EQ(plain.shared->pipeline_arguments.at(0).ignore_labels, std::vector<std::string>{"O"});
    EXPECT_EQ(standard_log.messages(),
              std::vector<std::string>{"Creating standard transformers pipeline"});
    auto* model = dynamic_cast<nubo_testing::FakeModel*>(standard.model.get());
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->evaluated);
  }
}

TEST(PipelineCreationTest, SessionOptionsFollowTheThreadSettings) {
  struct Case {
    Json config;
    std::optional<std::int64_t> intra_set, inter_set;
    bool arena_set;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {Json::object(), std::nullopt, std::nullopt, true, {"ONNX enable_cpu_mem_arena set to True"}},
      {with({{"ONNX_INTRA_OP_THREADS", 0},
             {"ONNX_INTER_OP_THREADS", nullptr},
             {"ONNX_ENABLE_CPU_MEM_ARENA", false}}),
       std::nullopt,
       std::nullopt,
       false,
       {"ONNX enable_cpu_mem_arena set to False"}},
      {with({{"ONNX_INTRA_OP_THREADS", 4},
             {"ONNX_INTER_OP_THREADS", "2"},
             {"ONNX_ENABLE_CPU_MEM_ARENA", 1}}),
       4,
       2,
       true,
       {"ONNX enable_cpu_mem_arena set to True", "ONNX intra_op_num_threads set to 4",
        "ONNX inter_op_num_threads set to 2"}},
      {with({{"ONNX_INTRA_OP_THREADS", -3},
             {"ONNX_INTER_OP_THREADS", 2.9},
             {"ONNX_ENABLE_CPU_MEM_ARENA", ""}}),
       std::nullopt,
       2,
       false,
       {"ONNX enable_cpu_mem_arena set to False", "ONNX inter_op_num_threads set to 2"}},
  };
  for (const Case& c : cases) {
    const Json& config = c.config;
    FakeModelWorld world;
    OptimumPipelineManager manager(config, world.environment());
    LogCapture log(kLogger);
    const std::optional<SessionOptions> options = manager._create_session_options();
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->intra_op_num_threads, c.intra_set) << config.dump();
    EXPECT_EQ(options->inter_op_num_threads, c.inter_set) << config.dump();
    EXPECT_EQ(options->enable_cpu_mem_arena, c.arena_set) << config.dump();
    EXPECT_EQ(log.messages(), c.lines) << config.dump();
  }
  // When ONNX Runtime does not load, no options are returned, and one warning explains that
  // configuration was skipped.
  FakeModelWorld no_runtime;
  no_runtime.onnxruntime_imports = false;
  OptimumPipelineManager manager(Json::object(), no_runtime.environment());
  LogCapture log(kLogger);
  EXPECT_FALSE(manager._create_session_options().has_value());
  EXPECT_EQ(log.count(warn, "onnxruntime not available; skipping SessionOptions configuration."),
            1);
}

// Defaults are PERFORMANCE_HINT "THROUGHPUT" and NUM_STREAMS "AUTO". Configured numbers become
// text (8 gives "8"), and a thread count of 0 leaves INFERENCE_NUM_THREADS out entirely.
TEST(PipelineCreationTest, OpenVinoConfiguration) {
  struct Case {
    Json config;
    Json expected;
  };
  const std::vector<Case> cases = {
      {Json::object(), with({{"PERFORMANCE_HINT", "THROUGHPUT"}, {"NUM_STREAMS", "AUTO"}})},
      {with({{"OPENVINO_INFERENCE_NUM_THREADS", 8},
             {"OPENVINO_NUM_STREAMS", 2},
             {"OPENVINO_PERFORMANCE_HINT", "LATENCY"}}),
       with({{"PERFORMANCE_HINT", "LATENCY"},
             {"NUM_STREAMS", "2"},
             {"INFERENCE_NUM_THREADS", "8"}})},
      {with({{"OPENVINO_INFERENCE_NUM_THREADS", 0}}),
       with({{"PERFORMANCE_HINT", "THROUGHPUT"}, {"NUM_STREAMS", "AUTO"}})},
  };
  for (const Case& c : cases) {
    FakeModelWorld world;
    OptimumPipelineManager manager(c.config, world.environment());
    EXPECT_EQ(manager._openvino_config(), c.expected) << c.config.dump();
  }
}

// Every preference, even with ONNX present, must throw MissingDependencyError before any load or
// pipeline call, so the shared event list stays empty across all four managers.
TEST(PipelineCreationTest, MissingTransformersLibraryIsAMissingDependency) {
  FakeModelWorld world;
  world.transformers = false;
  world.onnx = true;
  for (const char* preference : {"auto", "onnx", "mps", "transformers"}) {
    OptimumPipelineManager manager(with({{"OPTIMUM_BACKEND", preference}}), world.environment());
    EXPECT_THROW(manager.create_pipeline({.model_path = "m"}), MissingDependencyError);
  }
  EXPECT_TRUE(world.events().empty());
}

// The comparison uses dump(), so key order is checked as well as values. Before creation the MPS
// manager already reports device "mps" with fp16 false; after its half-precision load fp16 becomes
// true. An ONNX manager reports "cpu" and onnx_optimization true.
TEST(BackendInfoTest, ReportsBackendDeviceAndFlags) {
  FakeModelWorld mps_world;
  mps_world.mps = true;
  OptimumPipelineManager mps(Json::object(), mps_world.environment());
  const Json before = mps.get_backend_info();
  EXPECT_EQ(before.dump(),
            R"({"backend":"mps","device":"mps","optimizations":{"fp16":false,"quantization":false,)"
            R"("onnx_optimization":false,"mps_acceleration":true}})");
  mps.create_pipeline({.model_path = "m"});
  EXPECT_EQ(mps.get_backend_info()["optimizations"]["fp16"], true);

  FakeModelWorld onnx_world;
  onnx_world.onnx = true;
  OptimumPipelineManager onnx(Json::object(), onnx_world.environment());
  onnx.create_pipeline({.model_path = "m"});
  EXPECT_EQ(onnx.get_backend_info().dump(),
            R"({"backend":"onnx","device":"cpu","optimizations":{"fp16":false,)"
            R"("quantization":false,"onnx_optimization":true,"mps_acceleration":false}})");
}

// Uses the real process environment. Only the plain back-end can exist, and it exists only when
// the build has it, so a default manager selects "transformers". Without that library, creating a
// pipeline must raise MissingDependencyError.
TEST(BackendEnvironmentTest, ThisBuildHasOnlyThePlainBackend) {
  const BackendCapabilities caps = get_backend_capabilities();
  EXPECT_EQ(caps.transformers, config::TRANSFORMERS_AVAILABLE);
  EXPECT_FALSE(caps.onnx_cpu);
  EXPECT_FALSE(caps.onnx_cuda);
  EXPECT_FALSE(caps.openvino);
  EXPECT_TRUE(caps.available_providers.empty());
  OptimumPipelineManager manager(Json::object());
  EXPECT_EQ(manager.backend, "transformers");
  if (!config::TRANSFORMERS_AVAILABLE) {
    EXPECT_THROW(manager.create_pipeline({.model_path = "m"}), MissingDependencyError);
  }
}

// Worked conversions: surrounding spaces are trimmed (" 12 " gives 12), -2.7 truncates toward zero
// to -2, "4.5" and an array are rejected, any non-empty text such as "no" is true, 0.0 is false,
// and null prints as "None".
TEST(SettingConversionTest, IntegersAndTruthValues) {
  EXPECT_EQ(detail::setting_as_int(nullptr), 0);
  EXPECT_EQ(detail::setting_as_int(""), 0);
  EXPECT_EQ(detail::setting_as_int(false), 0);
  EXPECT_EQ(detail::setting_as_int(true), 1);
  EXPECT_EQ(detail::setting_as_int(" 12 "), 12);
  EXPECT_EQ(detail::setting_as_int(-2.7), -2);
  EXPECT_THROW(detail::setting_as_int("4.5"), std::invalid_argument);
  EXPECT_THROW(detail::setting_as_int(Json::array({1})), std::invalid_argument);
  EXPECT_FALSE(detail::setting_truth(""));
  EXPECT_TRUE(detail::setting_truth("no"));
  EXPECT_FALSE(detail::setting_truth(0.0));
  EXPECT_EQ(detail::setting_text(2), "2");
  EXPECT_EQ(detail::setting_text(nullptr), "None");
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
