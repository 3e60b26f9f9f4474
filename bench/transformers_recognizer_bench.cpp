// Throughput of TransformersRecognizer::analyze on a tiny per-token model (128 positions) over 50
// long texts of about 2,400 characters each (five chunks each), with chunk batching on (batches
// of 8) and off. Reported as texts per second, with the share of the time spent outside the "ner"
// pipeline calls (chunking with its slice re-tokenising, post-processing, result building) as the
// counter "outside_pipeline". The tiny model's forward pass is far cheaper than a real model's, so
// these shares are an upper bound of what a real model leaves outside inference.
//
// Needs a build with libtorch and the test fixtures; otherwise the program has no benchmarks.
#include <benchmark/benchmark.h>

#include "nubo_privacy/config.hpp"

#if NUBO_PRIVACY_WITH_TORCH && NUBO_BENCH_HAS_TINY_MODEL

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "nubo_privacy/pii_detector/recognizer/config.hpp"
#include "nubo_privacy/pii_detector/recognizer/pipeline_backends.hpp"
#include "nubo_privacy/pii_detector/recognizer/transformers_recognizer.hpp"
#include "platform/host/text.hpp"
#include "testing/tiny_token_model.hpp"

namespace {

namespace rec = nubo_privacy::pii_detector::recognizer;
using Clock = std::chrono::steady_clock;

std::atomic<long long> pipeline_nanoseconds{0};

// Times every call into the pipeline it wraps.
class TimedPipeline : public rec::NerPipeline {
 public:
  explicit TimedPipeline(std::shared_ptr<rec::NerPipeline> inner) : inner_(std::move(inner)) {}
  std::vector<rec::PredictionEntity> operator()(const std::string& text) override {
    const auto start = Clock::now();
    auto out = (*inner_)(text);
    add(start);
    return out;
  }
  std::vector<std::vector<rec::PredictionEntity>> operator()(
      const std::vector<std::string>& texts, std::optional<int> batch_size) override {
    const auto start = Clock::now();
    auto out = (*inner_)(texts, batch_size);
    add(start);
    return out;
  }
  std::shared_ptr<rec::TokenClassificationModel> model() const override { return inner_->model(); }

 private:
  static void add(Clock::time_point start) {
    pipeline_nanoseconds +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  }
  std::shared_ptr<rec::NerPipeline> inner_;
};

std::shared_ptr<const rec::BackendEnvironment> timed_environment() {
  static const std::shared_ptr<const rec::BackendEnvironment> environment = [] {
    const auto base = rec::BackendEnvironment::process();
    auto env = std::make_shared<rec::BackendEnvironment>();
    env->find_module = base->find_module;
    env->cuda_available = base->cuda_available;
    env->mps_available = base->mps_available;
    env->load_tokenizer = base->load_tokenizer;
    env->load_model = base->load_model;
    env->pipeline = [inner = base->pipeline](const rec::PipelineArguments& args) {
      return std::shared_ptr<rec::NerPipeline>(std::make_shared<TimedPipeline>(inner(args)));
    };
    return std::shared_ptr<const rec::BackendEnvironment>(std::move(env));
  }();
  return environment;
}

const nubo_testing::TinyTokenModel& tiny_model() {
  static const nubo_testing::TinyTokenModel model([] {
    nubo_testing::TinyTokenModelOptions options;
    options.max_position_embeddings = 128;
    options.model_max_length = 128;
    return options;
  }());
  return model;
}

const std::vector<nubo_host::Text>& long_texts() {
  static const std::vector<nubo_host::Text> texts = [] {
    const std::vector<std::string> sentences = {
        "Nama saya Budi Santoso, tinggal di Jakarta. ", "Siti dan Budi di Bandung! ",
        "the cafes di Surabaya, dan Velmora di Jakarta. ", "Saya tinggal di Bandung dan Siti. "};
    std::vector<nubo_host::Text> out;
    for (int t = 0; t < 50; ++t) {
      std::string text;
      for (int i = 0; text.size() < 2400; ++i) text += sentences[(i + t) % sentences.size()];
      out.emplace_back(text);
    }
    return out;
  }();
  return texts;
}

void BM_TransformersRecognizerLongTexts(benchmark::State& state) {
  const bool batching = state.range(0) != 0;
  nlohmann::ordered_json settings = rec::KEPSO_BERT_CONFIGURATION();
  settings["TRUST_MODEL_CODE"] = true;  // the tiny model is a TorchScript model.pt
  settings["ENABLE_CHUNK_BATCHING"] = batching;
  auto recognizer =
      std::make_shared<rec::TransformersRecognizer>(rec::TransformersRecognizerOptions{
          .model_path = tiny_model().path(), .environment = timed_environment()});
  recognizer->load_transformer(settings);
  const std::vector<std::string> entities = {"PERSON", "LOCATION", "ORGANIZATION"};
  const auto& texts = long_texts();
  long long total = 0;
  pipeline_nanoseconds = 0;
  std::size_t found = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (const auto& text : texts) found += recognizer->analyze(text, entities, nullptr).size();
    total += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
  state.counters["outside_pipeline"] =
      total > 0
          ? 1.0 - static_cast<double>(pipeline_nanoseconds.load()) / static_cast<double>(total)
          : 0.0;
}
BENCHMARK(BM_TransformersRecognizerLongTexts)
    ->ArgName("batching")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

// The chunking alone (whole-text tokenising, boundary search, verifying each chunk's slice), on
// the same texts: the part of "outside_pipeline" that the chunker takes.
void BM_TransformersChunkingOnly(benchmark::State& state) {
  auto recognizer =
      std::make_shared<rec::TransformersRecognizer>(rec::TransformersRecognizerOptions{
          .model_path = tiny_model().path(), .environment = timed_environment()});
  nlohmann::ordered_json settings = rec::KEPSO_BERT_CONFIGURATION();
  settings["TRUST_MODEL_CODE"] = true;  // the tiny model is a TorchScript model.pt
  recognizer->load_transformer(settings);
  const auto& texts = long_texts();
  std::size_t chunks = 0;
  for (auto _ : state) {
    for (const auto& text : texts)
      chunks += recognizer->text_chunker()->split_text(text.cps()).size();
  }
  benchmark::DoNotOptimize(chunks);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
  state.counters["chunks_per_text"] =
      static_cast<double>(chunks) / static_cast<double>(state.iterations() * texts.size());
}
BENCHMARK(BM_TransformersChunkingOnly)->Unit(benchmark::kMillisecond);

}  // namespace

#endif

BENCHMARK_MAIN();
