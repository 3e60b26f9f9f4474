// Throughput of the "ner" pipeline on the tiny per-token test model, over 1,000 short texts
// (one sentence each) and 50 long ones (about 400 tokens each), in batches of 8: texts per
// second, and the share of the time spent outside the model's forward pass (tokenising,
// padding, softmax, aggregation). The tiny model's forward is nearly free, so that share is the
// pipeline's own overhead at its most visible.
//
// Runs on one thread (libtorch's included). The forward time is measured apart, as the mean of
// five passes over the same padded batches the pipeline builds, and subtracted from the
// pipeline's time. BM_TokenizeShortTexts times the tokenizer alone on the short texts.
#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <benchmark/benchmark.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/transformers/pipelines.hpp"
#include "testing/tiny_token_model.hpp"

namespace {

using nubo_transformers::AutoModelForTokenClassification;
using nubo_transformers::AutoTokenizer;
using nubo_transformers::TokenClassificationPipeline;

constexpr std::size_t kBatch = 8;

const std::vector<std::string>& words() {
  static const std::vector<std::string> w = {
      "Budi",  "Santoso", "tinggal", "di",     "Jakarta",  "dan",      "Siti",    "bekerja",
      "untuk", "Velmora", "sejak",   "2019",   "nama",     "saya",     "Bandung", "Surabaya",
      "the",   "café",    "kantor",  "pusat",  "Jakartas", "rapat",    "hari",    "Senin",
      "北京",  "😀",       "Çafe",    "alamat", "jalan",    "Sudirman", "nomor",   "12"};
  return w;
}

std::vector<std::string> make_texts(std::size_t count, std::size_t min_words, std::size_t max_words,
                                    unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> length(min_words, max_words);
  std::uniform_int_distribution<std::size_t> pick(0, words().size() - 1);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count; ++i) {
    std::string t;
    const std::size_t n = length(rng);
    for (std::size_t k = 0; k < n; ++k) {
      if (k > 0) t += (k % 9 == 0) ? ", " : " ";
      t += words()[pick(rng)];
    }
    texts.push_back(t + ".");
  }
  return texts;
}

struct Setup {
  nubo_testing::TinyTokenModel tiny;
  std::shared_ptr<TokenClassificationPipeline> ner;
  Setup() {
    // The tiny model is a TorchScript model.pt, loaded only from a folder the caller trusts.
    auto model =
        AutoModelForTokenClassification::from_pretrained(tiny.path(), {.trust_model_code = true});
    model->eval();
    ner = nubo_transformers::pipeline("ner",
                                      {.model = model,
                                       .tokenizer = AutoTokenizer::from_pretrained(tiny.path()),
                                       .aggregation_strategy = "simple",
                                       .batch_size = kBatch});
  }
};

Setup& setup() {
  // One thread, as the other benchmarks measure: libtorch's thread pool would otherwise spread
  // the tiny forward passes over cores other processes are using.
  static const bool one_thread = (at::set_num_threads(1), true);
  static Setup s;
  (void)one_thread;
  return s;
}

// Seconds one pass of forward calls takes over the padded batches the pipeline would build.
double forward_seconds(const std::vector<std::string>& texts) {
  auto& s = setup();
  const auto& tokenizer = *s.ner->tokenizer();
  std::vector<std::pair<at::Tensor, at::Tensor>> batches;
  for (std::size_t b = 0; b < texts.size(); b += kBatch) {
    const std::size_t n = std::min(kBatch, texts.size() - b);
    std::vector<std::vector<std::int64_t>> ids;
    std::size_t length = 0;
    for (std::size_t i = 0; i < n; ++i) {
      ids.push_back(tokenizer.encode(texts[b + i], {.truncation = true, .max_length = 512}));
      length = std::max(length, ids.back().size());
    }
    at::Tensor input =
        at::zeros({static_cast<std::int64_t>(n), static_cast<std::int64_t>(length)}, at::kLong);
    at::Tensor mask = at::zeros_like(input);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < ids[i].size(); ++j) {
        input[static_cast<std::int64_t>(i)][static_cast<std::int64_t>(j)] = ids[i][j];
        mask[static_cast<std::int64_t>(i)][static_cast<std::int64_t>(j)] = 1;
      }
    }
    batches.emplace_back(input, mask);
  }
  c10::InferenceMode guard;
  constexpr int kPasses = 5;
  const auto start = std::chrono::steady_clock::now();
  for (int pass = 0; pass < kPasses; ++pass) {
    for (const auto& [input, mask] : batches) {
      benchmark::DoNotOptimize(s.ner->model()->forward(input, mask));
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kPasses;
}

void run(benchmark::State& state, const std::vector<std::string>& texts) {
  auto& s = setup();
  const double forward = forward_seconds(texts);
  double total = 0.0;
  std::size_t predictions = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto out = (*s.ner)(texts);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const auto& p : out) predictions += p.size();
    benchmark::DoNotOptimize(out);
  }
  const double per_pass = total / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
  state.counters["texts_per_second"] = benchmark::Counter(
      static_cast<double>(texts.size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["outside_forward"] = std::max(0.0, 1.0 - forward / per_pass);
  state.counters["predictions"] =
      benchmark::Counter(static_cast<double>(predictions), benchmark::Counter::kAvgIterations);
}

void BM_PipelineShortTexts(benchmark::State& state) {
  static const auto texts = make_texts(1000, 6, 16, 1);
  run(state, texts);
}

void BM_PipelineLongTexts(benchmark::State& state) {
  static const auto texts = make_texts(50, 300, 340, 2);
  run(state, texts);
}

void BM_TokenizeShortTexts(benchmark::State& state) {
  static const auto texts = make_texts(1000, 6, 16, 1);
  auto& s = setup();
  for (auto _ : state) {
    for (const auto& t : texts) {
      benchmark::DoNotOptimize((*s.ner->tokenizer())(
          t, {.return_offsets_mapping = true, .truncation = true, .max_length = 512}));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_TokenizeShortTexts)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_PipelineShortTexts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipelineLongTexts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
