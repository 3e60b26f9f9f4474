// Throughput of TextAnalyzer::analyze on texts that once took the phone search far beyond its
// corpus speed, each in one text of 100 KB and of 1 MB: bytes per second should not fall as the
// text grows.
//
// BM_ContactList: a CSV of names and phone numbers ("nama,telp", then "Budi,0812..." lines).
// BM_AmountsAndTaxNumbers: a line of an amount run into an IP address and an e-mail sign, then a
// tax number, repeated. BM_Corpus is the benchmark corpus, for comparison.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "bench/common/corpus.hpp"
#include "nubo_privacy/pii_detector/text_analyzer.hpp"

namespace {

using nubo_privacy::pii_detector::TextAnalyzer;

TextAnalyzer& shared_analyzer() {
  static TextAnalyzer analyzer;
  return analyzer;
}

std::string contact_list(std::size_t bytes) {
  static constexpr const char* kNames[] = {"Budi", "Siti", "Agus", "Dewi", "Andi", "Ayu"};
  std::string text = "nama,telp\n";
  std::uint64_t state = 20261215;
  std::size_t line = 0;
  while (text.size() < bytes) {
    text += kNames[line++ % std::size(kNames)];
    text += ",0812";
    for (int i = 0; i < 8; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      text += static_cast<char>('0' + (state >> 33) % 10);
    }
    text += '\n';
  }
  return text;
}

std::string amounts_and_tax_numbers(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) {
    text += "ik  card number Rp.1.000.000.000192.168.0.1@NPWP 09.860.095.4-485.000  dengan NIK ";
  }
  return text;
}

void run(benchmark::State& state, const std::string& text) {
  TextAnalyzer& analyzer = shared_analyzer();
  std::size_t results = analyzer.analyze({.text = text, .language = "id"}).size();  // warm-up
  for (auto _ : state) {
    auto found = analyzer.analyze({.text = text, .language = "id"});
    results = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  state.counters["results"] = static_cast<double>(results);
}

void BM_ContactList(benchmark::State& state) {
  run(state, contact_list(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_ContactList)->Unit(benchmark::kMillisecond)->Arg(100 << 10)->Arg(1 << 20);

void BM_AmountsAndTaxNumbers(benchmark::State& state) {
  run(state, amounts_and_tax_numbers(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_AmountsAndTaxNumbers)->Unit(benchmark::kMillisecond)->Arg(100 << 10)->Arg(1 << 20);

void BM_Corpus(benchmark::State& state) {
  TextAnalyzer& analyzer = shared_analyzer();
  const auto& corpus = nubo_bench::default_corpus();
  for (const auto& d : corpus) analyzer.analyze({.text = d.text, .language = d.language});
  for (auto _ : state) {
    for (const auto& d : corpus) {
      auto found = analyzer.analyze({.text = d.text, .language = d.language});
      benchmark::DoNotOptimize(found);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(nubo_bench::total_bytes(corpus)));
}
BENCHMARK(BM_Corpus)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
