// The first restore with a large store: an anonymiser given a store of a million pairs (as a
// long-lived program reloads its mapping) builds the index of the store's replacements on the
// first call that reads it, here the first `deanonymize`; later calls only look the text up.
//
//   BM_FirstDeanonymize/pairs:1000000   one iteration per run: a new anonymiser on a copy of the
//                                       store (outside the timing), then the first deanonymize
//                                       of a short text (timed)
//
// Counters: `first_s` (the first deanonymize, which builds the index), `first_cpu_s` (the
// processor time it took, which a busy machine stretches less), `first_peak_MB` (the growth of
// the peak resident size during it, above what the process held before), `held_MB` (the growth
// of the resident size once it returned, the index kept), `next_ms` (a second deanonymize of the
// same text) and `store_MB` (the resident size the store itself took when it was made from the
// mapping).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bench/common/child_process.hpp"
#include "bench/common/store_pairs.hpp"
#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "nubo_privacy/pii_detector/text_anonymizer.hpp"
#include "testing/peak_memory.hpp"

namespace {

using nubo_privacy::pii_detector::TextAnalyzer;
using nubo_privacy::pii_detector::TextAnonymizer;
using nubo_privacy::pii_detector::utils::DeanonymizerMapping;
using nubo_privacy::pii_detector::utils::MappingDataType;

// The processor time this thread has used, in seconds.
double thread_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_FirstDeanonymize(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  const MappingDataType mapping = nubo_bench::store_pairs(count, nubo_bench::Values::kPlausible);
  const auto analyzer = std::make_shared<TextAnalyzer>();
  const std::string text = "Surat untuk <PERSON_7> di <LOCATION_12>, telepon <PHONE_NUMBER_3>.";
  double first_s = 0, first_cpu_s = 0, next_ms = 0, peak_mb = 0, held_mb = 0, store_mb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<TextAnonymizer> anonymizer;
    malloc_trim(0);
    const std::int64_t before_store = nubo_bench::status_kb("VmRSS:");
    auto store = std::make_shared<DeanonymizerMapping>(mapping);
    store_mb = static_cast<double>(nubo_bench::status_kb("VmRSS:") - before_store) / 1e3;
    anonymizer.emplace(analyzer, nubo_privacy::pii_detector::TextAnonymizerOptions{
                                     .deanonymizer_mapping = std::move(store)});
    malloc_trim(0);
    const std::int64_t before = nubo_bench::status_kb("VmRSS:");
    state.ResumeTiming();
    std::string restored;
    const auto growth = nubo_testing::peak_growth([&] {
      const auto start = std::chrono::steady_clock::now();
      const double cpu_start = thread_cpu_s();
      restored = anonymizer->deanonymize(text);
      first_cpu_s = thread_cpu_s() - cpu_start;
      first_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    state.PauseTiming();
    held_mb = static_cast<double>(nubo_bench::status_kb("VmRSS:") - before) / 1e3;
    if (growth) peak_mb = static_cast<double>(*growth) / 1e6;
    const auto again = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(anonymizer->deanonymize(text));
    next_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - again).count();
    if (restored == text) state.SkipWithError("nothing was restored");
    anonymizer.reset();
    state.ResumeTiming();
  }
  state.counters["pairs"] = static_cast<double>(count);
  state.counters["first_s"] = first_s;
  state.counters["first_cpu_s"] = first_cpu_s;
  state.counters["first_peak_MB"] = peak_mb;
  state.counters["held_MB"] = held_mb;
  state.counters["next_ms"] = next_ms;
  state.counters["store_MB"] = store_mb;
}
BENCHMARK(BM_FirstDeanonymize)
    ->ArgName("pairs")
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
