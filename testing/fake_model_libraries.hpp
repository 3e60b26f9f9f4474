// Stand-ins for the model libraries behind the transformer recognizer's back-end manager: a
// word tokenizer that notices overlapping calls, a model, a gazetteer "ner" pipeline that records
// its calls, and an environment whose libraries, devices and failures a test switches on and off.
//
//   nubo_testing::FakeModelWorld world;
//   world.onnx = true;                       // optimum.onnxruntime is there ...
//   world.fail_loads = {"CPUExecutionProvider"};   // ... but its model load fails
//   auto environment = world.environment();
//
// Header-only; used by the recognizer tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/recognizer/pipeline_backends.hpp"
#include "platform/host/text.hpp"
#include "testing/word_spans.hpp"

namespace nubo_testing {

namespace rec = nubo_privacy::pii_detector::recognizer;

// One token per run of letters and digits, one per other non-space character. Records whether
// two calls ever ran at once (each call lingers briefly when `linger` is set, to make overlaps
// likely).
class FakeTokenizer : public rec::ModelTokenizer {
 public:
  // The Active guard counts the call and flags overlap; the offsets are the word_spans of the text
  // as (start, end) pairs, and this fake always returns a value.
  std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> offset_mapping(
      std::u32string_view text) override {
    Active active(*this);
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& [start, end] : word_spans(text)) out.emplace_back(start, end);
    return out;
  }
  // Returns 3 for a pair and 2 for a single sequence, the counts a BERT-style tokenizer adds; the
  // call is counted like offset_mapping.
  std::int64_t num_special_tokens_to_add(bool pair) override {
    Active active(*this);
    return pair ? 3 : 2;
  }
  // The length and truncation settings are guarded by the mutex instead of Active, so they neither
  // count as calls nor take part in overlap detection.
  std::optional<std::int64_t> model_max_length() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return max_length_;
  }
  void set_model_max_length(std::optional<std::int64_t> length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    max_length_ = length;
  }
  void set_truncation_side(const std::string& side) override {
    std::lock_guard<std::mutex> lock(mutex_);
    truncation_side_ = side;
  }
  // Lets a test read back what the recognizer set; it starts as "left".
  std::string truncation_side() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return truncation_side_;
  }

  // Public so tests can switch lingering on and read the results; overlapped is never reset once
  // set.
  std::atomic<bool> linger{false};
  std::atomic<bool> overlapped{false};
  std::atomic<int> calls{0};

 private:
  // fetch_add returns the previous count, so a value above zero means another call was still
  // inside; sleeping 200 microseconds while counted widens that window, and the destructor gives
  // the slot back.
  struct Active {
    explicit Active(FakeTokenizer& t) : tokenizer(t) {
      tokenizer.calls++;
      if (tokenizer.active_.fetch_add(1) > 0) tokenizer.overlapped = true;
      if (tokenizer.linger) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ~Active() { tokenizer.active_.fetch_sub(1); }
    FakeTokenizer& tokenizer;
  };
  std::atomic<int> active_{0};
  mutable std::mutex mutex_;
  std::optional<std::int64_t> max_length_ = 512;
  std::string truncation_side_ = "left";
};

// Records whether eval() and to() were called and with which device; the dtype and position limit
// are fixed at construction, and positions defaults to 512 (nullopt models a model that reports
// none).
class FakeModel : public rec::TokenClassificationModel {
 public:
  explicit FakeModel(std::string dtype, std::optional<std::int64_t> positions = 512)
      : dtype_(std::move(dtype)), positions_(positions) {}
  std::string dtype() const override { return dtype_; }
  std::optional<std::int64_t> max_position_embeddings() const override { return positions_; }
  void eval() override { evaluated = true; }
  void to(const std::string& device) override { moved_to = device; }

  bool evaluated = false;
  std::string moved_to;

 private:
  std::string dtype_;
  std::optional<std::int64_t> positions_;
};

// Finds the words of `gazetteer` (whole runs of letters) and labels them; records every call.
// When given a tokenizer, uses it for each text (as a real pipeline does) so that overlapping use
// is noticed.
class FakePipeline : public rec::NerPipeline {
 public:
  // batched tells which overload ran; batch_size is always nullopt for single-text calls.
  struct Call {
    std::vector<std::string> texts;
    bool batched;
    std::optional<int> batch_size;
  };

  std::vector<rec::PredictionEntity> operator()(const std::string& text) override {
    record({text}, false, std::nullopt);
    return predict(text);
  }
  std::vector<std::vector<rec::PredictionEntity>> operator()(
      const std::vector<std::string>& texts, std::optional<int> batch_size) override {
    record(texts, true, batch_size);
    // A set batch_output is returned as is, whatever the number of texts; otherwise each text is
    // predicted on its own.
    if (batch_output) return *batch_output;
    std::vector<std::vector<rec::PredictionEntity>> out;
    for (const auto& t : texts) out.push_back(predict(t));
    return out;
  }
  std::shared_ptr<rec::TokenClassificationModel> model() const override { return model_; }

  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  std::vector<std::pair<std::string, std::string>> gazetteer = {
      {"Budi", "PER"}, {"Jakarta", "LOC"}, {"Siti", "PER"}, {"Bandung", "GPE"}};
  std::optional<std::vector<rec::PredictionEntity>> fixed;  // returned for every single text
  std::optional<std::vector<std::vector<rec::PredictionEntity>>> batch_output;  // for every batch
  // Set by the environment's pipeline function from the arguments it was given.
  std::shared_ptr<rec::TokenClassificationModel> model_;
  std::shared_ptr<rec::ModelTokenizer> tokenizer;
  std::atomic<int> active{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> linger{false};

 private:
  // Overlap is detected only around the optional 300-microsecond sleep, not during prediction; the
  // call is then appended under the mutex, so calls() returns a consistent copy.
  void record(const std::vector<std::string>& texts, bool batched, std::optional<int> batch_size) {
    if (active.fetch_add(1) > 0) overlapped = true;
    if (linger) std::this_thread::sleep_for(std::chrono::microseconds(300));
    active.fetch_sub(1);
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({texts, batched, batch_size});
  }
  // A set `fixed` is returned before the tokenizer is touched. The tokenizer's result is thrown
  // away, since the call only feeds its overlap detection. Words are maximal runs of letters, so
  // digits and punctuation split them, and matching is exact and case-sensitive. Offsets are
  // UTF-32 indices with an exclusive end: "Budi ke Jakarta." gives Budi (0,4) PER and Jakarta
  // (8,15) LOC, each with score 0.987. Every gazetteer entry equal to the word adds an entity.
  std::vector<rec::PredictionEntity> predict(const std::string& utf8) {
    if (fixed) return *fixed;
    const std::u32string text = nubo_host::utf8_to_utf32(utf8);
    if (tokenizer) tokenizer->offset_mapping(text);
    std::vector<rec::PredictionEntity> out;
    std::size_t i = 0;
    while (i < text.size()) {
      if (!nubo_host::isalpha(text[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < text.size() && nubo_host::isalpha(text[j])) ++j;
      const std::string word = nubo_host::utf32_to_utf8(text.substr(i, j - i));
      for (const auto& [name, label] : gazetteer) {
        if (word == name) {
          out.push_back(
              {label, word, static_cast<std::int64_t>(i), static_cast<std::int64_t>(j), 0.987});
        }
      }
      i = j;
    }
    return out;
  }
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// Which libraries and devices exist, which loads fail, and what happened.
struct FakeModelWorld {
  bool transformers = true;         // "transformers" can be located
  bool onnx = false;                // "optimum.onnxruntime" can be located
  bool onnxruntime_imports = true;  // "onnxruntime" itself loads
  // The list onnxruntime_providers returns when onnxruntime imports.
  std::vector<std::string> providers = {"CPUExecutionProvider"};
  bool openvino = false;             // "optimum.intel.openvino" can be located
  bool onnx_model_class = true;      // ORTModelForTokenClassification imports (when onnx)
  bool openvino_model_class = true;  // OVModelForTokenClassification imports (when openvino)
  bool cuda = false;
  bool mps = false;
  // Loads that fail: "CUDAExecutionProvider", "CPUExecutionProvider", "openvino", "mps",
  // "standard".
  std::set<std::string> fail_loads;
  std::shared_ptr<FakePipeline> pipeline_template;  // returned by the pipeline function when set

  // Held through a shared_ptr, so every copy of the world and every lambda of every environment
  // records into the same place; events keep the order in which calls took the mutex.
  struct Shared {
    std::mutex mutex;
    std::vector<std::string> events;  // "load:<kind>", "pipeline:<device>"
    std::vector<rec::PipelineArguments> pipeline_arguments;
    std::vector<std::optional<rec::SessionOptions>> session_options;
    std::vector<nlohmann::ordered_json> ov_configs;
    std::atomic<int> probes{0};
    std::atomic<int> tokenizer_loads{0};
    std::shared_ptr<FakeTokenizer> last_tokenizer;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();

  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->events;
  }

  // The flags are copied into `world` now, so changing them later does not affect an environment
  // already built, while `shared` stays common to all of them; build a new environment to see new
  // flags.
  std::shared_ptr<rec::BackendEnvironment> environment() const {
    auto env = std::make_shared<rec::BackendEnvironment>();
    const FakeModelWorld world = *this;
    auto s = shared;
    auto note = [s](std::string e) {
      std::lock_guard<std::mutex> lock(s->mutex);
      s->events.push_back(std::move(e));
    };
    // probes counts only lookups of "transformers"; any module not listed is reported as absent.
    env->find_module = [world, s](const std::string& module) {
      if (module == "transformers") s->probes++;
      if (module == "transformers") return world.transformers;
      if (module == "optimum.onnxruntime") return world.onnx;
      if (module == "optimum.intel.openvino") return world.openvino;
      return false;
    };
    // A false onnxruntime_imports makes the provider query throw ImportError, as a failed import
    // of the library would.
    env->onnxruntime_providers = [world]() -> std::vector<std::string> {
      if (!world.onnxruntime_imports) throw nubo_privacy::ImportError("onnxruntime");
      return world.providers;
    };
    env->cuda_available = [world] { return world.cuda; };
    env->mps_available = [world] { return world.mps; };
    // A path containing "missing" throws before anything is counted; each successful load makes a
    // new FakeTokenizer and keeps it as last_tokenizer so a test can inspect its calls and
    // overlaps.
    env->load_tokenizer = [s](const std::string& path) -> std::shared_ptr<rec::ModelTokenizer> {
      if (path.find("missing") != std::string::npos) throw std::runtime_error("no such model");
      s->tokenizer_loads++;
      auto t = std::make_shared<FakeTokenizer>();
      std::lock_guard<std::mutex> lock(s->mutex);
      s->last_tokenizer = t;
      return t;
    };
    // half selects kind "mps", otherwise "standard", and the event is noted before the failure
    // check, so failed attempts also show up, e.g. "load:standard:trusted"; a path containing
    // "broken" fails whatever fail_loads holds.
    env->load_model = [world, note](
                          const std::string& path, bool half,
                          bool trust_model_code) -> std::shared_ptr<rec::TokenClassificationModel> {
      const std::string kind = half ? "mps" : "standard";
      note("load:" + kind + (trust_model_code ? ":trusted" : ""));
      if (world.fail_loads.count(kind) || path.find("broken") != std::string::npos) {
        throw std::runtime_error("cannot load");
      }
      return std::make_shared<FakeModel>(half ? "float16" : "float32");
    };
    // Only the gazetteer is copied from the template, not fixed or batch_output. The device is
    // recorded via dump(), so an integer -1 appears as pipeline:-1 and a string "cpu" keeps its
    // JSON quotes.
    env->pipeline =
        [world, s, note](const rec::PipelineArguments& args) -> std::shared_ptr<rec::NerPipeline> {
      note("pipeline:" + args.device.dump());
      {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->pipeline_arguments.push_back(args);
      }
      auto p = std::make_shared<FakePipeline>();
      if (world.pipeline_template) {
        p->gazetteer = world.pipeline_template->gazetteer;
      }
      p->model_ = args.model;
      p->tokenizer = args.tokenizer;
      return p;
    };
    // When onnxruntime does not import, session_options is left unset.
    if (world.onnxruntime_imports) {
      env->session_options = [] { return rec::SessionOptions{}; };
    }
    // Installed only when both optimum.onnxruntime and its model class are present; the provider
    // becomes the event, e.g. "load:CUDAExecutionProvider", and the session options are recorded
    // even when the load then fails.
    if (world.onnx && world.onnx_model_class) {
      env->load_onnx_model =
          [world, s, note](const std::string&, const std::string& provider,
                           const std::optional<rec::SessionOptions>& options,
                           std::optional<bool>) -> std::shared_ptr<rec::TokenClassificationModel> {
        note("load:" + provider);
        {
          std::lock_guard<std::mutex> lock(s->mutex);
          s->session_options.push_back(options);
        }
        if (world.fail_loads.count(provider)) throw std::runtime_error("no onnx model");
        return std::make_shared<FakeModel>("");
      };
    }
    // Like the ONNX loader: present only when both flags hold, recording the config before a
    // possible failure; compiling only notes "compile".
    if (world.openvino && world.openvino_model_class) {
      env->load_openvino_model = [world, s, note](const std::string&, const std::string&, bool,
                                                  const nlohmann::ordered_json& ov_config)
          -> std::shared_ptr<rec::TokenClassificationModel> {
        note("load:openvino");
        {
          std::lock_guard<std::mutex> lock(s->mutex);
          s->ov_configs.push_back(ov_config);
        }
        if (world.fail_loads.count("openvino")) throw std::runtime_error("no openvino model");
        return std::make_shared<FakeModel>("");
      };
      env->compile_openvino_model = [note](rec::TokenClassificationModel&) { note("compile"); };
    }
    return env;
  }
};

}  // namespace nubo_testing
