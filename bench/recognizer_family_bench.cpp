// Throughput of each rule-based recognizer on its own, plus the e-mail and phone recognizers the
// analyzer adds for "id" and the other predefined ones (English documents): one `analyze` per
// corpus document, texts decoded beforehand. Reported as bytes per second of UTF-8 text, so the
// slowest recognizer stands out next to the analyzer's figure.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/common/corpus.hpp"
#include "nubo_privacy/pii_detector/recognizer/recognizer.hpp"
#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/predefined_recognizers.hpp"

namespace {

namespace rec = nubo_privacy::pii_detector::recognizer;

const std::vector<nubo_host::Text>& decoded_corpus() {
  static const std::vector<nubo_host::Text> texts = [] {
    std::vector<nubo_host::Text> out;
    for (const auto& d : nubo_bench::default_corpus()) out.emplace_back(d.text);
    return out;
  }();
  return texts;
}

template <class R>
void BM_Recognizer(benchmark::State& state) {
  R recognizer("id");
  const std::vector<std::string> entities = recognizer.get_supported_entities();
  const auto& texts = decoded_corpus();
  auto run_pass = [&] {
    std::size_t found = 0;
    for (const auto& text : texts) {
      if constexpr (std::is_base_of_v<presidio_analyzer::PatternRecognizer, R>) {
        found += recognizer.analyze(text, entities, nullptr, nubo_host::DEFAULT_FLAGS).size();
      } else {
        found += recognizer.analyze(text, entities, nullptr).size();
      }
    }
    return found;
  };
  // One untimed pass first: some recognizers load their data on first use (libphonenumber's
  // metadata), which would otherwise dominate a single timed iteration.
  run_pass();
  std::size_t found = 0;
  for (auto _ : state) found += run_pass();
  benchmark::DoNotOptimize(found);
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations()) *
      static_cast<std::int64_t>(nubo_bench::total_bytes(nubo_bench::default_corpus())));
  state.counters["results_per_pass"] =
      static_cast<double>(found) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_Recognizer<rec::BankAccountNumberRecognizer>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recognizer<rec::BPJSNumberRecognizer>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recognizer<rec::IndonesianPhoneNumberRecognizer>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recognizer<rec::VelmoraEmployeeIdRecognizer>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recognizer<rec::FacebookAccountRecognizer>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recognizer<rec::FamilyCardNumberRecognizer>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recognizer<rec::KTPRecognizer>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recognizer<rec::LinkedinAccountRecognizer>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recognizer<rec::MoneyRecognizer>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recognizer<rec::NPWPRecognizer>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recognizer<rec::OrganizationNameRecognizer>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recognizer<rec::ProjectNameRecognizer>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recognizer<rec::CreditCardRecognizer>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recognizer<presidio_analyzer::EmailRecognizer>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recognizer<presidio_analyzer::PhoneRecognizer>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recognizer<presidio_analyzer::UrlRecognizer>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recognizer<presidio_analyzer::IpRecognizer>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recognizer<presidio_analyzer::IbanRecognizer>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recognizer<presidio_analyzer::CryptoRecognizer>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recognizer<presidio_analyzer::DateRecognizer>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recognizer<presidio_analyzer::UsSsnRecognizer>)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
