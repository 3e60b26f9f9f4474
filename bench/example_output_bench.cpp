// Cost of analyze_text's output, the JSON lines of an analysis's results with each entity's text
// taken from the analysed text, on one text of 256 KB to 8 MB made of benchmark-corpus documents.
//
// BM_PrintEntities: the printing alone (examples::print_entities into a stream that discards
// what it gets), on the results of one analysis made before timing.
// BM_AnalyzeAndPrint: what analyze_text does once it has read its input: the analysis, then the
// printing.
// BM_EntityTextsFromTheStart: the entities' texts taken with nubo_host::utf8_slice per result,
// which walks from the start of the text every time, for comparison (up to 512 KB).
//
// Each reports ms_per_MB and results. The first two fit their times to growth in proportion to
// the text (N), the third to growth with its square (N^2): the "_RMS" line, the spread around the
// fit, is small when the growth is of that kind (times that grow with the square fit N badly).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "bench/common/corpus.hpp"
#include "examples/example_results.hpp"
#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "platform/host/text.hpp"

namespace {

using nubo_privacy::pii_detector::TextAnalyzer;
using presidio_analyzer::RecognizerResult;

constexpr double kMB = 1024.0 * 1024.0;

TextAnalyzer& shared_analyzer() {
  static TextAnalyzer analyzer;
  return analyzer;
}

// A stream buffer that counts what is written to it and keeps nothing.
class CountingBuffer : public std::streambuf {
 public:
  std::size_t count = 0;

 protected:
  std::streamsize xsputn(const char* /*s*/, std::streamsize n) override {
    count += static_cast<std::size_t>(n);
    return n;
  }
  int_type overflow(int_type c) override {
    ++count;
    return traits_type::not_eof(c);
  }
};

struct Input {
  std::string text;
  std::vector<RecognizerResult> results;
};

// One text of at least `bytes` bytes, made of corpus documents, and the results of its analysis;
// made once per size.
const Input& input(std::size_t bytes) {
  static std::map<std::size_t, Input> inputs;
  auto [it, inserted] = inputs.try_emplace(bytes);
  if (inserted) {
    for (const auto& d : nubo_bench::generate_corpus({.total_bytes = bytes})) {
      it->second.text += d.text;
      it->second.text += "\n\n";
    }
    it->second.results = shared_analyzer().analyze({.text = it->second.text, .language = "id"});
  }
  return it->second;
}

// Runs `body` once per iteration and reports its cost per MB of `text`.
template <class Body>
void run(benchmark::State& state, const Input& in, Body body) {
  std::chrono::duration<double> elapsed{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    elapsed += std::chrono::steady_clock::now() - start;
  }
  const double megabytes =
      static_cast<double>(state.iterations()) * static_cast<double>(in.text.size()) / kMB;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.text.size()));
  state.SetComplexityN(static_cast<std::int64_t>(in.text.size()));
  state.counters["ms_per_MB"] = elapsed.count() * 1000.0 / megabytes;
  state.counters["results"] = static_cast<double>(in.results.size());
}

void BM_PrintEntities(benchmark::State& state) {
  const Input& in = input(static_cast<std::size_t>(state.range(0)));
  CountingBuffer sink;
  std::ostream out(&sink);
  run(state, in, [&] { examples::print_entities(out, in.text, in.results); });
  benchmark::DoNotOptimize(sink.count);
}

void BM_AnalyzeAndPrint(benchmark::State& state) {
  const Input& in = input(static_cast<std::size_t>(state.range(0)));
  CountingBuffer sink;
  std::ostream out(&sink);
  run(state, in, [&] {
    examples::print_entities(out, in.text,
                             shared_analyzer().analyze({.text = in.text, .language = "id"}));
  });
  benchmark::DoNotOptimize(sink.count);
}

void BM_EntityTextsFromTheStart(benchmark::State& state) {
  const Input& in = input(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  run(state, in, [&] {
    for (const RecognizerResult& r : in.results) {
      bytes += nubo_host::utf8_slice(in.text, r.start, r.end).size();
    }
  });
  benchmark::DoNotOptimize(bytes);
}

BENCHMARK(BM_PrintEntities)
    ->RangeMultiplier(2)
    ->Range(256 << 10, 8 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeAndPrint)
    ->RangeMultiplier(2)
    ->Range(256 << 10, 8 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EntityTextsFromTheStart)
    ->RangeMultiplier(2)
    ->Range(64 << 10, 512 << 10)
    ->Complexity(benchmark::oNSquared)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
