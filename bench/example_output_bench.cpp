// Cost of the example programs' output, on texts made of benchmark-corpus documents.
//
// analyze_text's output, the JSON lines of an analysis's results with each entity's text taken
// from the analysed text, on one text of 256 KB to 8 MB:
// BM_PrintEntities: the printing alone (examples::print_entities into a stream that discards
// what it gets), on the results of one analysis made before timing.
// BM_AnalyzeAndPrint: what analyze_text does once it has read its input: the analysis, then the
// printing.
// BM_EntityTextsFromTheStart: the entities' texts taken with nubo_host::utf8_slice per result,
// which walks from the start of the text every time, for comparison (up to 512 KB).
//
// anonymize_text's output:
// BM_AnonymizeText: what anonymize_text does once it has read its input (a new anonymiser, then
// examples::print_anonymized: anonymising, printing the text, the mapping and the restored
// text), one run per size in a fresh process, on texts of 5 MB to 50 MB; cpu_ms_per_MB is the
// processor time of the run, which a busy machine stretches less than the time.
// BM_PrintMapping: the mapping's printing alone (examples::write_json, indented as
// anonymize_text prints it), on the store of one anonymisation made before timing (1 MB to
// 50 MB).
// BM_MappingThroughOrderedJson: the same store built into an insertion-ordered JSON object key by
// key and printed whole, whose every insert searches the object, for comparison (1 MB to 8 MB).
//
// Each reports ms_per_MB and results (or pairs, the store's size). The fits of the "_BigO" and
// "_RMS" lines are to growth in proportion to the text (N), for the last one to growth with its
// square (N^2): the "_RMS" line, the spread around the fit, is small when the growth is of that
// kind.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "bench/common/benchmark_main.hpp"
#include "bench/common/child_process.hpp"
#include "bench/common/corpus.hpp"
#include "examples/example_anonymized.hpp"
#include "examples/example_mapping.hpp"
#include "examples/example_results.hpp"
#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "nubo_privacy/pii_detector/text_anonymizer.hpp"
#include "platform/host/text.hpp"

namespace {

using nubo_privacy::pii_detector::TextAnalyzer;
using nubo_privacy::pii_detector::TextAnonymizer;
using nubo_privacy::pii_detector::utils::MappingDataType;
using presidio_analyzer::RecognizerResult;

constexpr double kMB = 1024.0 * 1024.0;

const std::shared_ptr<TextAnalyzer>& analyzer_pointer() {
  static const std::shared_ptr<TextAnalyzer> analyzer = std::make_shared<TextAnalyzer>();
  return analyzer;
}

TextAnalyzer& shared_analyzer() { return *analyzer_pointer(); }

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

// One text of at least `bytes` bytes, made of corpus documents.
std::string corpus_text(std::size_t bytes) {
  std::string text;
  for (const auto& d : nubo_bench::generate_corpus({.total_bytes = bytes})) {
    text += d.text;
    text += "\n\n";
  }
  return text;
}

// One text of at least `bytes` bytes, made of corpus documents, and the results of its analysis;
// made once per size.
const Input& input(std::size_t bytes) {
  static std::map<std::size_t, Input> inputs;
  auto [it, inserted] = inputs.try_emplace(bytes);
  if (inserted) {
    it->second.text = corpus_text(bytes);
    it->second.results = shared_analyzer().analyze({.text = it->second.text, .language = "id"});
  }
  return it->second;
}

struct Anonymized {
  std::string text;
  MappingDataType store;  // what anonymize_text prints as the mapping
};

// One text of at least `bytes` bytes and the store of its anonymisation; made once per size, one
// size at a time (the sizes here are large).
const Anonymized& anonymized(std::size_t bytes) {
  static std::size_t size = 0;
  static Anonymized current;
  if (size != bytes) {
    current = {};
    current.text = corpus_text(bytes);
    TextAnonymizer anonymizer(analyzer_pointer());
    anonymizer.anonymize({.text = current.text, .language = "id"});
    current.store = anonymizer.deanonymizer_mapping();
    size = bytes;
  }
  return current;
}

std::size_t pairs(const MappingDataType& store) {
  std::size_t n = 0;
  for (const auto& [type, inner] : store) n += inner.size();
  return n;
}

// Runs `body` once per iteration and reports its cost per MB of `text`.
template <class Body>
void run_on(benchmark::State& state, const std::string& text, Body body) {
  std::chrono::duration<double> elapsed{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    elapsed += std::chrono::steady_clock::now() - start;
  }
  const double megabytes =
      static_cast<double>(state.iterations()) * static_cast<double>(text.size()) / kMB;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(static_cast<std::int64_t>(text.size()));
  state.counters["ms_per_MB"] = elapsed.count() * 1000.0 / megabytes;
}

template <class Body>
void run(benchmark::State& state, const Input& in, Body body) {
  run_on(state, in.text, body);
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

// The child of BM_AnonymizeText: anonymises one text of `bytes` bytes as anonymize_text does once
// it has read its input, and prints "seconds cpu_seconds pairs".
int run_anonymize_child(std::size_t bytes) {
  const std::string text = corpus_text(bytes);
  // Patterns compile on first need: a short text first, as a program's first line would.
  shared_analyzer().analyze({.text = "Bu Siti, telp 0812-3456-7890, PT Maju", .language = "id"});
  CountingBuffer sink;
  std::ostream out(&sink);
  const auto start = std::chrono::steady_clock::now();
  const std::clock_t cpu_start = std::clock();
  TextAnonymizer anonymizer(analyzer_pointer());
  examples::print_anonymized(out, anonymizer, text, "id");
  const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  benchmark::DoNotOptimize(sink.count);
  std::printf("%.9f %.9f %zu\n", seconds, cpu, pairs(anonymizer.deanonymizer_mapping()));
  return 0;
}

// Each run is a fresh process (this program again, with --child), as anonymize_text is one
// process per file: no size inherits the heap of another.
void BM_AnonymizeText(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  double elapsed = 0;
  double cpu = 0;
  double found_pairs = 0;
  for (auto _ : state) {
    const std::optional<std::string> reply =
        nubo_bench::run_self_as_child("example_output_bench", std::to_string(bytes));
    double seconds = 0, child_cpu = 0, child_pairs = 0;
    if (!reply ||
        std::sscanf(reply->c_str(), "%lf %lf %lf", &seconds, &child_cpu, &child_pairs) != 3) {
      state.SkipWithError("the child failed");
      return;
    }
    state.SetIterationTime(seconds);
    elapsed += seconds;
    cpu += child_cpu;
    found_pairs = child_pairs;
  }
  const double megabytes =
      static_cast<double>(state.iterations()) * static_cast<double>(bytes) / kMB;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetComplexityN(static_cast<std::int64_t>(bytes));
  state.counters["ms_per_MB"] = elapsed * 1000.0 / megabytes;
  state.counters["cpu_ms_per_MB"] = cpu * 1000.0 / megabytes;
  state.counters["pairs"] = found_pairs;
}

// Prints `store` as anonymize_text does. Not inlined, so that an instruction count can be taken
// of it alone.
[[gnu::noinline]] void print_mapping(std::ostream& out, const MappingDataType& store) {
  examples::write_json(out, store, 2);
}

void BM_PrintMapping(benchmark::State& state) {
  const Anonymized& in = anonymized(static_cast<std::size_t>(state.range(0)));
  CountingBuffer sink;
  std::ostream out(&sink);
  run_on(state, in.text, [&] { print_mapping(out, in.store); });
  benchmark::DoNotOptimize(sink.count);
  state.counters["pairs"] = static_cast<double>(pairs(in.store));
}

// Prints `store` the way anonymize_text once did: built into an ordered JSON object, printed
// whole. Not inlined, so that an instruction count can be taken of it alone.
[[gnu::noinline]] void print_through_ordered_json(std::ostream& out, const MappingDataType& store) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const auto& [entity_type, inner] : store) {
    nlohmann::ordered_json pairs_json = nlohmann::ordered_json::object();
    for (const auto& [key, value] : inner) pairs_json[key] = value;
    json[entity_type] = std::move(pairs_json);
  }
  out << json.dump(2);
}

void BM_MappingThroughOrderedJson(benchmark::State& state) {
  const Anonymized& in = anonymized(static_cast<std::size_t>(state.range(0)));
  CountingBuffer sink;
  std::ostream out(&sink);
  run_on(state, in.text, [&] { print_through_ordered_json(out, in.store); });
  benchmark::DoNotOptimize(sink.count);
  state.counters["pairs"] = static_cast<double>(pairs(in.store));
}

constexpr std::int64_t kMiB = 1 << 20;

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
// 5 MB to 20 MB and 12.5 MB to 50 MB are the two fourfold steps.
BENCHMARK(BM_AnonymizeText)
    ->Arg(5 * kMiB)
    ->Arg(25 * kMiB / 2)
    ->Arg(20 * kMiB)
    ->Arg(50 * kMiB)
    ->Iterations(1)
    ->UseManualTime()
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintMapping)
    ->Arg(1 * kMiB)
    ->Arg(4 * kMiB)
    ->Arg(16 * kMiB)
    ->Arg(50 * kMiB)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MappingThroughOrderedJson)
    ->RangeMultiplier(2)
    ->Range(1 * kMiB, 8 * kMiB)
    ->Iterations(1)
    ->Complexity(benchmark::oNSquared)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return nubo_bench::benchmark_main(argc, argv, [](const std::string& bytes) {
    return run_anonymize_child(static_cast<std::size_t>(std::stoull(bytes)));
  });
}
