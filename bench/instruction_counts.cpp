// Instruction counts of analysis and anonymisation, meant to run under callgrind, which counts
// only the measured regions and writes one dump per region; bench/instruction_counts.sh runs it
// and divides each count by the region's bytes or calls:
//
//   bench/instruction_counts.sh build-dev
//
// The regions, over the slice of bench/common/measured_work.hpp (about 100 KB, both languages),
// each after a warm pass of the same work that is not counted:
//   analyze              TextAnalyzer::analyze as a caller runs it
//   analyze_spans        the same with spans_only, the analysis the anonymiser runs
//   anonymize            TextAnonymizer::anonymize with a fresh anonymiser (empty store)
//   anonymize_own        the same without the analysis it calls: the anonymiser's own share
//   anonymize_store      with a store of about 7,000 pairs from earlier calls on other documents
//   anonymize_store_own  the same without the analysis
//   call_analyze, call_anonymize, call_anonymize_own
//                        one call on a 4-byte text without PII, the fixed cost of a call
//
// Each dump is named "<region>:<divisor>:<unit>". Outside valgrind the program runs the same
// work without counting anything.
#include <valgrind/callgrind.h>

#include <cstddef>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/measured_work.hpp"
#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "nubo_privacy/pii_detector/text_anonymizer.hpp"

namespace {

using nubo_privacy::pii_detector::AnalyzeOptions;
using nubo_privacy::pii_detector::BaseTextAnalyzer;
using nubo_privacy::pii_detector::TextAnalyzer;
using nubo_privacy::pii_detector::TextAnonymizer;
using nubo_privacy::pii_detector::utils::DeanonymizerMapping;
using presidio_analyzer::RecognizerResult;

constexpr std::size_t kShortCalls = 100;

// True while a region counts the anonymiser's own share: the analysis it calls is then left out.
bool leave_out_analysis = false;

// The real analyzer behind a door that stops the count for the length of each analysis while
// leave_out_analysis holds.
class CountedAnalyzer : public BaseTextAnalyzer {
 public:
  explicit CountedAnalyzer(std::shared_ptr<TextAnalyzer> inner) : inner_(std::move(inner)) {}

  std::vector<RecognizerResult> analyze(const AnalyzeOptions& options) override {
    Pause pause;
    return inner_->analyze(options);
  }
  std::vector<RecognizerResult> analyze_spans(const AnalyzeOptions& options,
                                              const nubo_host::Text& text) override {
    Pause pause;
    return inner_->analyze_spans(options, text);
  }

 private:
  struct Pause {
    const bool active = leave_out_analysis;
    Pause() {
      if (active) CALLGRIND_TOGGLE_COLLECT;
    }
    ~Pause() {
      if (active) CALLGRIND_TOGGLE_COLLECT;
    }
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
  };

  std::shared_ptr<TextAnalyzer> inner_;
};

// Counts `work` as region `name`, whose count is divided by `divisor` `unit`.
template <class Work>
void region(const std::string& name, std::size_t divisor, const char* unit, bool own, Work&& work) {
  const std::string dump = name + ":" + std::to_string(divisor) + ":" + unit;
  leave_out_analysis = own;
  CALLGRIND_ZERO_STATS;
  CALLGRIND_TOGGLE_COLLECT;
  work();
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT(dump.c_str());
  leave_out_analysis = false;
  std::cout << dump << "\n";
}

void anonymize_slice(TextAnonymizer& anonymizer) {
  for (const auto& d : nubo_bench::corpus_slice()) {
    anonymizer.anonymize({.text = d.text, .language = d.language});
  }
}

}  // namespace

int main() {
  if (RUNNING_ON_VALGRIND == 0) {
    std::cerr << "instruction_counts: not under valgrind, nothing is counted; run "
                 "bench/instruction_counts.sh\n";
  }
  const auto& slice = nubo_bench::corpus_slice();
  std::size_t bytes = 0;
  for (const auto& d : slice) bytes += d.text.size();
  const auto text_analyzer = std::make_shared<TextAnalyzer>();
  const auto analyzer = std::make_shared<CountedAnalyzer>(text_analyzer);

  const auto analyze_slice = [&](bool spans_only) {
    for (const auto& d : slice) {
      text_analyzer->analyze({.text = d.text, .language = d.language, .spans_only = spans_only});
    }
  };
  analyze_slice(false);
  region("analyze", bytes, "bytes", false, [&] { analyze_slice(false); });
  region("analyze_spans", bytes, "bytes", false, [&] { analyze_slice(true); });

  {
    TextAnonymizer warm(analyzer);
    anonymize_slice(warm);
  }
  for (const bool own : {false, true}) {
    TextAnonymizer fresh(analyzer);
    region(own ? "anonymize_own" : "anonymize", bytes, "bytes", own,
           [&] { anonymize_slice(fresh); });
  }

  // One store filled once, copied into each measured anonymiser, whose first call (not counted)
  // brings its indexes up to date.
  TextAnonymizer filler(analyzer);
  nubo_bench::fill_store(filler, nubo_bench::kLargeStorePairs);
  for (const bool own : {false, true}) {
    TextAnonymizer large(
        analyzer, {.deanonymizer_mapping = std::make_shared<DeanonymizerMapping>(*filler.store())});
    large.anonymize({.text = nubo_bench::kShortText});
    region(own ? "anonymize_store_own" : "anonymize_store", bytes, "bytes", own,
           [&] { anonymize_slice(large); });
  }
  std::cout << "stored_pairs " << filler.store()->pairs().size() << "\n";

  const AnalyzeOptions short_analysis{.text = nubo_bench::kShortText, .language = "id"};
  for (std::size_t i = 0; i < 10; ++i) text_analyzer->analyze(short_analysis);
  region("call_analyze", kShortCalls, "calls", false, [&] {
    for (std::size_t i = 0; i < kShortCalls; ++i) text_analyzer->analyze(short_analysis);
  });
  for (const bool own : {false, true}) {
    TextAnonymizer short_calls(analyzer);
    for (std::size_t i = 0; i < 10; ++i) short_calls.anonymize({.text = nubo_bench::kShortText});
    region(own ? "call_anonymize_own" : "call_anonymize", kShortCalls, "calls", own, [&] {
      for (std::size_t i = 0; i < kShortCalls; ++i) {
        short_calls.anonymize({.text = nubo_bench::kShortText});
      }
    });
  }
  return 0;
}
