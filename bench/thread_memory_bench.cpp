// Memory a thread pool keeps once its workers have analysed long texts and wait for more.
//
// BM_ParkedWorkers: in a fresh process (this program started again with --child), eight worker
// threads each analyse one text of about 2 MB with one shared TextAnalyzer, then wait, alive, as
// a pool's idle workers do. It reports, above what the process held before the analyses:
// - parked_MB: resident memory while the workers wait;
// - parked_heap_MB: the allocator's bytes in use (glibc's mallinfo2) at that moment;
// - parked_kept_MB: what the library counts as kept for later analyses (kept_memory_bytes(),
//   which includes buffers it maps itself, outside the allocator's figures);
// - released_MB and released_heap_MB: the same after
// nubo_privacy::pii_detector::release_kept_memory();
// - exited_MB: resident memory once the workers have ended.
// The resident figures include what the allocator keeps of freed memory; the heap figures are
// what is still allocated, which is what the library keeps.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/benchmark_main.hpp"
#include "bench/common/child_process.hpp"
#include "bench/common/corpus.hpp"
#include "nubo_privacy/pii_detector/text_analyzer.hpp"

namespace {

using nubo_privacy::pii_detector::TextAnalyzer;

constexpr int kWorkers = 8;
constexpr std::size_t kTextBytes = std::size_t{2} << 20;

double resident_mb() { return static_cast<double>(nubo_bench::status_kb("VmRSS:")) / 1024.0; }

double heap_mb() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// Prints "parked_MB parked_heap_MB parked_kept_MB released_MB released_heap_MB exited_MB".
int run_child() {
  TextAnalyzer analyzer;
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    analyzer.analyze({.text = nubo_bench::joined_corpus(10 << 10, seed), .language = "id"});
  }
  std::vector<std::string> texts;
  for (int i = 0; i < kWorkers; ++i)
    texts.push_back(nubo_bench::joined_corpus(kTextBytes, 500 + static_cast<unsigned>(i)));
  const double rss0 = resident_mb();
  const double heap0 = heap_mb();

  // The workers analyse, then wait until they are told to end, as a pool's idle workers do.
  std::latch analysed(kWorkers);
  std::latch leave(1);
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&, i] {
      {
        auto results =
            analyzer.analyze({.text = texts[static_cast<std::size_t>(i)], .language = "id"});
        benchmark::DoNotOptimize(results);
      }
      analysed.count_down();
      leave.wait();
    });
  }
  analysed.wait();
  const double parked = resident_mb() - rss0;
  const double parked_heap = heap_mb() - heap0;
  const double parked_kept =
      static_cast<double>(nubo_privacy::pii_detector::kept_memory_bytes()) / (1024.0 * 1024.0);
  nubo_privacy::pii_detector::release_kept_memory();
  const double released = resident_mb() - rss0;
  const double released_heap = heap_mb() - heap0;
  leave.count_down();
  for (std::thread& t : workers) t.join();
  const double exited = resident_mb() - rss0;
  std::printf("%.3f %.3f %.3f %.3f %.3f %.3f\n", parked, parked_heap, parked_kept, released,
              released_heap, exited);
  return 0;
}

void BM_ParkedWorkers(benchmark::State& state) {
  double figures[6] = {};
  for (auto _ : state) {
    const std::optional<std::string> reply =
        nubo_bench::run_self_as_child("thread_memory_bench", "");
    std::istringstream fields(reply.value_or(""));
    double f[6] = {};
    if (!reply || !(fields >> f[0] >> f[1] >> f[2] >> f[3] >> f[4] >> f[5])) {
      state.SkipWithError("the child failed");
      return;
    }
    for (int k = 0; k < 6; ++k) figures[k] = std::max(figures[k], f[k]);
  }
  state.counters["parked_MB"] = figures[0];
  state.counters["parked_heap_MB"] = figures[1];
  state.counters["parked_kept_MB"] = figures[2];
  state.counters["released_MB"] = figures[3];
  state.counters["released_heap_MB"] = figures[4];
  state.counters["exited_MB"] = figures[5];
}
BENCHMARK(BM_ParkedWorkers)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return nubo_bench::benchmark_main(argc, argv, [](const std::string&) { return run_child(); });
}
