// Cost of long inputs to TextAnalyzer::analyze, in ms per MB of text, at several sizes.
//
// BM_LongToken: one token of "rp1a" repeated, where every "1" is a candidate match.
// BM_EmailRun: "a." repeated before one "@" (an e-mail local part no one would write).
// BM_OrganizationRun: "PT" followed by a run of capitalised words.
// Each runs at 100 KB and 1 MB; linear growth keeps the 1 MB figure near its 100 KB one.
//
// BM_OrdinaryText: benchmark-corpus documents joined into one text of 10 KB, 100 KB, 1 MB and
// 8 MB. Every size runs in a fresh process (this program started again with --child), so no
// size inherits the heap of another: the child builds an analyzer, warms it up on small texts,
// then analyses at least 1 MB in texts of the size. It reports ms per MB and two memory figures:
// peak_MB, the process's peak resident memory, and analysis_MB, how far that peak rose above
// the resident memory before the analysis; and faults_per_MB, the minor page faults the analysis
// took per MB of text (memory touched for the first time, which on some virtual machines costs
// as much as the analysis itself); and again_ms_per_MB and again_faults_per_MB, the cost and the
// page faults of analysing the same texts once more in that process, once it holds what texts of
// the size need.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/benchmark_main.hpp"
#include "bench/common/child_process.hpp"
#include "bench/common/corpus.hpp"
#include "nubo_privacy/pii_detector/text_analyzer.hpp"

namespace {

using nubo_privacy::pii_detector::AnalyzeOptions;
using nubo_privacy::pii_detector::TextAnalyzer;

constexpr double kMB = 1024.0 * 1024.0;

TextAnalyzer& shared_analyzer() {
  static TextAnalyzer analyzer;
  return analyzer;
}

std::string repeated(const std::string& prefix, const std::string& unit, std::size_t bytes,
                     const std::string& suffix) {
  std::string text = prefix;
  while (text.size() + unit.size() + suffix.size() <= bytes) text += unit;
  return text + suffix;
}

void analyze_text(benchmark::State& state, const std::string& text) {
  shared_analyzer().analyze({.text = "warm up 0812-3456-7890 PT Maju", .language = "id"});
  std::size_t results = 0;
  std::chrono::duration<double> elapsed{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto found = shared_analyzer().analyze({.text = text, .language = "id"});
    elapsed += std::chrono::steady_clock::now() - start;
    results += found.size();
    benchmark::DoNotOptimize(found);
  }
  const double megabytes =
      static_cast<double>(state.iterations()) * static_cast<double>(text.size()) / kMB;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["ms_per_MB"] = elapsed.count() * 1000.0 / megabytes;
  state.counters["results"] =
      static_cast<double>(results) / static_cast<double>(state.iterations());
}

void BM_LongToken(benchmark::State& state) {
  analyze_text(state, repeated("", "rp1a", static_cast<std::size_t>(state.range(0)), ""));
}

void BM_EmailRun(benchmark::State& state) {
  analyze_text(state,
               repeated("", "a.", static_cast<std::size_t>(state.range(0)), "a@contoh.co.id"));
}

void BM_OrganizationRun(benchmark::State& state) {
  analyze_text(state, repeated("PT", " Abc", static_cast<std::size_t>(state.range(0)), ""));
}

BENCHMARK(BM_LongToken)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmailRun)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrganizationRun)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The child: analyses texts of `bytes` bytes, at least 1 MB of them, and prints
// "seconds bytes analysis_kb peak_kb faults seconds_again faults_again".
int run_child(std::size_t bytes) {
  TextAnalyzer analyzer;
  // Warm-up on small texts, so that what is set up once per process (lazily compiled patterns,
  // tables, phone metadata) is not counted, while no large buffer is mapped in advance.
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    analyzer.analyze({.text = nubo_bench::joined_corpus(10 << 10, seed), .language = "id"});
  }
  analyzer.analyze(
      {.text = "Bu Siti tinggal di Jalan Mawar, Bogor. Tel +62 21 5550 1234, kafé “Sari”.",
       .language = "id"});
  const std::size_t texts = bytes >= (1u << 20) ? 1 : ((1u << 20) + bytes - 1) / bytes;
  // The requests are made before the clock starts, each holding its text, as a caller holds the
  // text it passes: copying 8 MB into a request is the caller's cost (thousands of page faults of
  // its own), not the analysis'.
  std::vector<AnalyzeOptions> requests;
  std::size_t text_bytes = 0;
  for (std::size_t i = 0; i < texts; ++i) {
    requests.push_back({.text = nubo_bench::joined_corpus(bytes, 100 + i), .language = "id"});
    text_bytes += requests.back().text.size();
  }
  const long before_kb = nubo_bench::status_kb("VmRSS:");
  const long before_faults = minor_faults();
  std::size_t total = 0;
  const auto pass = [&] {
    const auto start = std::chrono::steady_clock::now();
    for (const AnalyzeOptions& request : requests) {
      auto found = analyzer.analyze(request);
      benchmark::DoNotOptimize(found);
    }
    total += text_bytes;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const double elapsed = pass();
  const long faults = minor_faults() - before_faults;
  const long peak_kb = nubo_bench::status_kb("VmHWM:");
  // The same texts once more: the steady cost of the size, once the process has mapped what
  // texts of that size need.
  const long before_again = minor_faults();
  const double again = pass();
  std::printf("%.9f %zu %ld %ld %ld %.9f %ld\n", elapsed, total / 2, peak_kb - before_kb, peak_kb,
              faults, again, minor_faults() - before_again);
  return 0;
}

// What a child prints (run_child): the seconds of the analysis, the bytes analysed, the growth
// and the peak of its resident size (KB), its minor page faults, and the seconds and faults of
// the second pass.
struct ChildReport {
  double seconds = 0, bytes = 0, analysis_kb = 0, peak_kb = 0, faults = 0, again_seconds = 0,
         again_faults = 0;

  static std::optional<ChildReport> parse(const std::string& line) {
    ChildReport r;
    std::istringstream fields(line);
    if (!(fields >> r.seconds >> r.bytes >> r.analysis_kb >> r.peak_kb >> r.faults >>
          r.again_seconds >> r.again_faults)) {
      return std::nullopt;
    }
    return r;
  }

  // Adds the times, bytes and faults of `other`, and keeps the larger sizes.
  void add(const ChildReport& other) {
    seconds += other.seconds;
    bytes += other.bytes;
    analysis_kb = std::max(analysis_kb, other.analysis_kb);
    peak_kb = std::max(peak_kb, other.peak_kb);
    faults += other.faults;
    again_seconds += other.again_seconds;
    again_faults += other.again_faults;
  }
};

void BM_OrdinaryText(benchmark::State& state) {
  const std::string bytes = std::to_string(state.range(0));
  ChildReport sum;
  for (auto _ : state) {
    const std::optional<std::string> reply =
        nubo_bench::run_self_as_child("long_input_bench", bytes);
    std::optional<ChildReport> report;
    if (reply) report = ChildReport::parse(*reply);
    if (!report) {
      state.SkipWithError("the child failed");
      return;
    }
    state.SetIterationTime(report->seconds);
    sum.add(*report);
  }
  const double megabytes = sum.bytes / kMB;
  state.counters["ms_per_MB"] = sum.seconds * 1000.0 / megabytes;
  state.counters["analysis_MB"] = sum.analysis_kb / 1024.0;
  state.counters["peak_MB"] = sum.peak_kb / 1024.0;
  state.counters["faults_per_MB"] = sum.faults / megabytes;
  state.counters["again_ms_per_MB"] = sum.again_seconds * 1000.0 / megabytes;
  state.counters["again_faults_per_MB"] = sum.again_faults / megabytes;
}

BENCHMARK(BM_OrdinaryText)
    ->Arg(10 << 10)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Arg(8 << 20)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return nubo_bench::benchmark_main(argc, argv, [](const std::string& bytes) {
    return run_child(static_cast<std::size_t>(std::stoull(bytes)));
  });
}
