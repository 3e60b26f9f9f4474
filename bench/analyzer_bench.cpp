// Throughput of TextAnalyzer::analyze over the benchmark corpus (about 1 MB of Indonesian and
// English documents with PII), on one thread and on 2 and 4 threads sharing one analyzer, and the
// cost of building an analyzer.
//
// BM_Analyze gives every iteration of every thread a corpus of its own (same generator, another
// seed), so no text is seen twice, after an untimed warm-up on one more. BM_AnalyzePerCpuSecond
// does the same on 1 and 8 threads and reports what each thread analyses per second of its own
// CPU time. BM_AnalyzeRepeated analyses one corpus over and over. BM_AnalyzeWithoutPhone requests
// every type but PHONE_NUMBER, to show what the phone recognizer costs. BM_AnalyzeBaseRegistry
// runs the engine without the rule-based recognizers, on 1, 2 and 4 threads sharing it.
// BM_AnalyzeOwnRecognizer adds a recognizer of the user's own, a plain PatternRecognizer or a
// subclass of it, to show what the engine's fast path for the first saves.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/common/corpus.hpp"
#include "nubo_privacy/pii_detector/regex_nlp_engine.hpp"
#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "nubo_privacy/pii_detector/token_context_aware_enhancer.hpp"
#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/analyzer_engine.hpp"
#include "platform/presidio_analyzer/detail/match_gate.hpp"
#include "platform/presidio_analyzer/pattern_recognizer.hpp"
#include "platform/presidio_analyzer/predefined_recognizers.hpp"
#include "platform/presidio_analyzer/recognizer_registry.hpp"

namespace {

using nubo_bench::Document;
using nubo_privacy::pii_detector::TextAnalyzer;

constexpr int kIterations = 3;

TextAnalyzer& shared_analyzer() {
  static TextAnalyzer analyzer;
  return analyzer;
}

std::size_t analyze_all(TextAnalyzer& analyzer, const std::vector<Document>& corpus,
                        const std::optional<std::vector<std::string>>& entities,
                        std::size_t& results) {
  std::size_t bytes = 0;
  for (const Document& d : corpus) {
    auto found = analyzer.analyze({.text = d.text, .language = d.language, .entities = entities});
    results += found.size();
    bytes += d.text.size();
    benchmark::DoNotOptimize(found);
  }
  return bytes;
}

void report(benchmark::State& state, std::size_t bytes, std::size_t results) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["results"] =
      benchmark::Counter(static_cast<double>(results), benchmark::Counter::kAvgIterations);
}

void BM_Analyze(benchmark::State& state) {
  TextAnalyzer& analyzer = shared_analyzer();
  // Seeds differ per thread count, thread and iteration, so no text is analysed twice. Generated
  // before timing starts; the start of the timed loop is a barrier for all threads.
  std::vector<std::vector<Document>> corpora;
  const std::uint64_t base = 7'000'000 + static_cast<std::uint64_t>(state.thread_index()) * 100 +
                             static_cast<std::uint64_t>(state.threads()) * 10'000;
  for (int i = 0; i < kIterations; ++i) {
    corpora.push_back(nubo_bench::generate_corpus({.seed = base + static_cast<std::uint64_t>(i)}));
  }
  std::size_t bytes = 0;
  std::size_t results = 0;
  // A warm-up on another corpus, untimed: patterns compile and tables fill on first need.
  analyze_all(analyzer, nubo_bench::generate_corpus({.seed = base + 99}), std::nullopt, results);
  results = 0;
  std::size_t iteration = 0;
  for (auto _ : state) {
    bytes += analyze_all(analyzer, corpora[iteration++ % corpora.size()], std::nullopt, results);
  }
  report(state, bytes, results);
}
BENCHMARK(BM_Analyze)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kIterations)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4);

// BM_Analyze on 1 and 8 threads, reporting what each thread analyses per second of its own CPU
// time (MB_per_cpu_s, the mean over the threads): the cost of sharing one analyzer, apart from
// how many cores the machine lends the threads. Run where eight cores are free.
void BM_AnalyzePerCpuSecond(benchmark::State& state) {
  TextAnalyzer& analyzer = shared_analyzer();
  std::vector<std::vector<Document>> corpora;
  const std::uint64_t base = 8'000'000 + static_cast<std::uint64_t>(state.thread_index()) * 100 +
                             static_cast<std::uint64_t>(state.threads()) * 10'000;
  for (int i = 0; i < 2 * kIterations; ++i) {
    corpora.push_back(nubo_bench::generate_corpus({.seed = base + static_cast<std::uint64_t>(i)}));
  }
  const auto thread_cpu_seconds = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  std::size_t bytes = 0;
  std::size_t results = 0;
  // A warm-up on another corpus: patterns compile and tables fill on first need.
  analyze_all(analyzer, nubo_bench::generate_corpus({.seed = base + 99}), std::nullopt, results);
  results = 0;
  std::size_t iteration = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double start = thread_cpu_seconds();
    bytes += analyze_all(analyzer, corpora[iteration++ % corpora.size()], std::nullopt, results);
    cpu += thread_cpu_seconds() - start;
  }
  report(state, bytes, results);
  state.counters["MB_per_cpu_s"] = benchmark::Counter(
      static_cast<double>(bytes) / (1024.0 * 1024.0) / cpu, benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_AnalyzePerCpuSecond)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2 * kIterations)
    ->Threads(1)
    ->Threads(8);

// Analyses the default corpus once before timing, then once per iteration.
void analyze_default_corpus(benchmark::State& state, TextAnalyzer& analyzer) {
  const std::vector<Document>& corpus = nubo_bench::default_corpus();
  std::size_t results = 0;
  analyze_all(analyzer, corpus, std::nullopt, results);  // warm-up
  results = 0;
  std::size_t bytes = 0;
  for (auto _ : state) bytes += analyze_all(analyzer, corpus, std::nullopt, results);
  report(state, bytes, results);
}

void BM_AnalyzeRepeated(benchmark::State& state) {
  analyze_default_corpus(state, shared_analyzer());
}
BENCHMARK(BM_AnalyzeRepeated)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(2);

void BM_AnalyzeWithoutPhone(benchmark::State& state) {
  std::vector<std::string> entities =
      shared_analyzer().analyzer->registry()->get_supported_entities();
  std::erase(entities, "PHONE_NUMBER");
  const std::vector<Document>& corpus = nubo_bench::default_corpus();
  std::size_t results = 0;
  std::size_t bytes = 0;
  for (auto _ : state) bytes += analyze_all(shared_analyzer(), corpus, entities, results);
  report(state, bytes, results);
}
BENCHMARK(BM_AnalyzeWithoutPhone)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1);

// The analysis engine as TextAnalyzer builds it, but with only the predefined recognizers and the
// e-mail and phone recognizers for "id" (no rule-based recognizers): the base registry's cost.
void BM_AnalyzeBaseRegistry(benchmark::State& state) {
  static const presidio_analyzer::AnalyzerEngine engine = [] {
    const std::vector<std::string> languages = {"en", "id"};
    auto registry = std::make_shared<presidio_analyzer::RecognizerRegistry>();
    registry->load_predefined_recognizers();
    registry->remove_recognizer("SpacyRecognizer");
    registry->supported_languages = languages;
    using presidio_analyzer::detail::made_by_library;
    registry->add_recognizer(
        made_by_library(std::make_shared<presidio_analyzer::EmailRecognizer>("id")));
    registry->add_recognizer(
        made_by_library(std::make_shared<presidio_analyzer::PhoneRecognizer>("id")));
    auto nlp_engine = std::make_shared<nubo_privacy::pii_detector::RegexNlpEngine>();
    nlp_engine->load();
    return presidio_analyzer::AnalyzerEngine(
        {.registry = registry,
         .nlp_engine = nlp_engine,
         .supported_languages = languages,
         .context_aware_enhancer =
             std::make_shared<nubo_privacy::pii_detector::TokenContextAwareEnhancer>(0.45, 0.46)});
  }();
  const std::vector<Document>& corpus = nubo_bench::default_corpus();
  std::size_t results = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const Document& d : corpus) {
      const nubo_host::Text text(d.text);
      auto found = engine.analyze(text, {.language = d.language});
      results += found.size();
      bytes += d.text.size();
      benchmark::DoNotOptimize(found);
    }
  }
  report(state, bytes, results);
}
BENCHMARK(BM_AnalyzeBaseRegistry)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(2)
    ->Threads(4);

// A recognizer of the user's own beside the analyzer's: a plain PatternRecognizer (subclass:0),
// which the engine runs with its match gate and the indexes it shares, as it runs the library's,
// or a subclass of it that changes nothing (subclass:1), which it runs through the subclass's own
// `analyze`. Its pattern matches every number of three digits or more at a score that the
// default threshold drops unless a context word stands near.
class OwnNumberRecognizer : public presidio_analyzer::PatternRecognizer {
 public:
  using PatternRecognizer::PatternRecognizer;
};

void BM_AnalyzeOwnRecognizer(benchmark::State& state) {
  std::vector<std::shared_ptr<presidio_analyzer::EntityRecognizer>> own;
  for (const char* language : {"en", "id"}) {
    presidio_analyzer::PatternRecognizerOptions options{
        .supported_entity = "NUMBER",
        .patterns = {presidio_analyzer::Pattern("number", R"(\b\d{3,}\b)", 0.3)},
        .supported_language = language,
        .context = {"nomor", "number"}};
    if (state.range(0) == 0) {
      own.push_back(std::make_shared<presidio_analyzer::PatternRecognizer>(std::move(options)));
    } else {
      own.push_back(std::make_shared<OwnNumberRecognizer>(std::move(options)));
    }
  }
  TextAnalyzer analyzer(own);
  analyze_default_corpus(state, analyzer);
}
BENCHMARK(BM_AnalyzeOwnRecognizer)
    ->ArgName("subclass")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_Construct(benchmark::State& state) {
  { TextAnalyzer warm; }  // process-wide one-time set-up (phone metadata, pattern cache)
  for (auto _ : state) {
    TextAnalyzer analyzer;
    benchmark::DoNotOptimize(analyzer);
  }
}
BENCHMARK(BM_Construct)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
