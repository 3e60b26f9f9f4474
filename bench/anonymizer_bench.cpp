// Throughput of TextAnonymizer::anonymize and deanonymize over the benchmark corpus (about 1 MB
// of Indonesian and English documents with PII), with an empty store and with a store that
// already holds 10,000 pairs, on one thread.
//
// BM_Anonymize* run the real TextAnalyzer, so they include detection; BM_AnonymizeReplay* replay
// the analyzer's results recorded beforehand, so they show what the anonymiser itself costs
// (conflict removal, operators, the store and the one-pass rewrite), with placeholders or, in
// BM_AnonymizeReplayFakes, with fake values. BM_AnonymizeOpenBrackets reads a text of brackets
// without detection.
//
// BM_AnalyzeSlice and BM_AnonymizeSlice do the work that bench/instruction_counts.sh counts (the
// 100 KB slice of bench/common/measured_work.hpp; a fresh anonymiser per pass, or one whose store
// holds about 7,000 pairs from earlier calls), so MB/s and instructions per byte sit side by side.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/common/corpus.hpp"
#include "bench/common/measured_work.hpp"
#include "bench/common/store_pairs.hpp"
#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "nubo_privacy/pii_detector/text_anonymizer.hpp"

namespace {

using nubo_privacy::pii_detector::AnalyzeOptions;
using nubo_privacy::pii_detector::BaseTextAnalyzer;
using nubo_privacy::pii_detector::TextAnalyzer;
using nubo_privacy::pii_detector::TextAnonymizer;
using nubo_privacy::pii_detector::TextAnonymizerOptions;
using nubo_privacy::pii_detector::utils::DeanonymizerMapping;
using nubo_privacy::pii_detector::utils::MappingDataType;
using presidio_analyzer::RecognizerResult;

std::shared_ptr<TextAnalyzer> shared_analyzer() {
  static const auto analyzer = std::make_shared<TextAnalyzer>();
  return analyzer;
}

// Returns the results the TextAnalyzer gives for each document, recorded once, as it gives them to
// the anonymiser (which reads only type, span and score).
const std::vector<std::vector<RecognizerResult>>& recorded_results() {
  static const auto results = [] {
    std::vector<std::vector<RecognizerResult>> out;
    for (const auto& d : nubo_bench::default_corpus()) {
      AnalyzeOptions options;
      options.text = d.text;
      options.language = d.language;
      options.spans_only = true;
      out.push_back(shared_analyzer()->analyze(options));
    }
    return out;
  }();
  return results;
}

// The text anonymised once before timing, so the store's indexes are built outside it.
constexpr const char* kWarmUp = "warm up";

// Gives the recorded results of the documents in corpus order.
class ReplayAnalyzer : public BaseTextAnalyzer {
 public:
  std::vector<RecognizerResult> analyze(const AnalyzeOptions& options) override {
    if (options.text == kWarmUp) return {};
    return recorded_results()[next_++ % recorded_results().size()];
  }
  void rewind() { next_ = 0; }

 private:
  std::size_t next_ = 0;
};

std::shared_ptr<DeanonymizerMapping> make_store(bool large) {
  // 10,000 pairs none of which occurs in the corpus, so every call pays for the whole store while
  // finding only the corpus's own values.
  static const MappingDataType pairs =
      nubo_bench::store_pairs(10'000, nubo_bench::Values::kForeign);
  return std::make_shared<DeanonymizerMapping>(large ? pairs : MappingDataType{});
}

// One iteration anonymises the whole corpus with one anonymiser whose store starts empty or with
// 10,000 pairs, and grows with what the corpus adds (every stored pair applies to every later
// document, as in a long-lived anonymiser).
void anonymize_corpus(benchmark::State& state, std::shared_ptr<BaseTextAnalyzer> analyzer,
                      ReplayAnalyzer* replay, bool large, bool fake_values = false) {
  const auto& corpus = nubo_bench::default_corpus();
  recorded_results();
  std::size_t bytes = 0;
  std::optional<TextAnonymizer> anonymizer;
  for (auto _ : state) {
    // Building the store's index and freeing the previous anonymiser stay outside the timing.
    state.PauseTiming();
    anonymizer.reset();
    anonymizer.emplace(analyzer, TextAnonymizerOptions{.add_default_faker_operators = fake_values,
                                                       .deanonymizer_mapping = make_store(large)});
    if (replay != nullptr) replay->rewind();
    anonymizer->anonymize({.text = kWarmUp});
    state.ResumeTiming();
    for (const auto& d : corpus) {
      benchmark::DoNotOptimize(anonymizer->anonymize({.text = d.text, .language = d.language}));
      bytes += d.text.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_Anonymize(benchmark::State& state) {
  anonymize_corpus(state, shared_analyzer(), nullptr, state.range(0) != 0);
}
BENCHMARK(BM_Anonymize)->ArgName("store10k")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AnonymizeReplay(benchmark::State& state) {
  auto replay = std::make_shared<ReplayAnalyzer>();
  anonymize_corpus(state, replay, replay.get(), state.range(0) != 0);
}
BENCHMARK(BM_AnonymizeReplay)->ArgName("store10k")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same with seeded fake values in place of placeholders: every call also looks for the fake
// values stored so far in its input.
void BM_AnonymizeReplayFakes(benchmark::State& state) {
  auto replay = std::make_shared<ReplayAnalyzer>();
  anonymize_corpus(state, replay, replay.get(), state.range(0) != 0, /*fake_values=*/true);
}
BENCHMARK(BM_AnonymizeReplayFakes)
    ->ArgName("store10k")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// Gives no results, so a call costs only the anonymiser's own reading of the text.
class NoDetection : public BaseTextAnalyzer {
 public:
  std::vector<RecognizerResult> analyze(const AnalyzeOptions& /*options*/) override { return {}; }
};

// One text of open brackets with a single closing bracket at its end: every "<" could open a
// placeholder, and each is read once, so the cost grows with the length of the text only.
void BM_AnonymizeOpenBrackets(benchmark::State& state) {
  const std::string text = std::string(static_cast<std::size_t>(state.range(0)), '<') + ">";
  TextAnonymizer anonymizer(std::make_shared<NoDetection>());
  for (auto _ : state) benchmark::DoNotOptimize(anonymizer.anonymize({.text = text}));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AnonymizeOpenBrackets)
    ->ArgName("bytes")
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

// The slice analysed as a caller analyses it (spans_only:0) and as the anonymiser does (1).
void BM_AnalyzeSlice(benchmark::State& state) {
  const auto& slice = nubo_bench::corpus_slice();
  const bool spans_only = state.range(0) != 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& d : slice) {
      benchmark::DoNotOptimize(shared_analyzer()->analyze(
          {.text = d.text, .language = d.language, .spans_only = spans_only}));
      bytes += d.text.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_AnalyzeSlice)->ArgName("spans_only")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The slice anonymised with a fresh anonymiser per pass (store7k:0) or with one whose store holds
// about 7,000 pairs from earlier calls on other documents (1); making the anonymiser, copying the
// store and bringing its indexes up to date stay outside the timing.
void BM_AnonymizeSlice(benchmark::State& state) {
  const auto& slice = nubo_bench::corpus_slice();
  static const DeanonymizerMapping filled = [] {
    TextAnonymizer filler(shared_analyzer());
    nubo_bench::fill_store(filler, nubo_bench::kLargeStorePairs);
    return *filler.store();
  }();
  const bool large = state.range(0) != 0;
  std::size_t bytes = 0;
  std::optional<TextAnonymizer> anonymizer;
  for (auto _ : state) {
    state.PauseTiming();
    anonymizer.reset();
    anonymizer.emplace(
        shared_analyzer(),
        TextAnonymizerOptions{.deanonymizer_mapping =
                                  large ? std::make_shared<DeanonymizerMapping>(filled) : nullptr});
    anonymizer->anonymize({.text = nubo_bench::kShortText});
    state.ResumeTiming();
    for (const auto& d : slice) {
      benchmark::DoNotOptimize(anonymizer->anonymize({.text = d.text, .language = d.language}));
      bytes += d.text.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_AnonymizeSlice)->ArgName("store7k")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Restores the anonymised corpus with the store that anonymised it (the corpus's own pairs, plus
// 10,000 more for the large store).
void BM_Deanonymize(benchmark::State& state) {
  const bool large = state.range(0) != 0;
  auto replay = std::make_shared<ReplayAnalyzer>();
  TextAnonymizer anonymizer(replay, {.deanonymizer_mapping = make_store(large)});
  std::vector<std::string> anonymized;
  std::size_t bytes_in = 0;
  for (const auto& d : nubo_bench::default_corpus()) {
    anonymized.push_back(anonymizer.anonymize({.text = d.text, .language = d.language}));
    bytes_in += anonymized.back().size();
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& text : anonymized) benchmark::DoNotOptimize(anonymizer.deanonymize(text));
    bytes += bytes_in;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["stored_pairs"] = static_cast<double>(anonymizer.store()->pairs().size());
}
BENCHMARK(BM_Deanonymize)->ArgName("store10k")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
