// The fixed cost of one call: TextAnalyzer::analyze and TextAnonymizer::anonymize over 1,000 texts
// of about 30 bytes each (chat messages, form fields), where what every call pays before and
// after the matching (request checks, recognizer selection, the NLP record, enhancement set-up)
// weighs as much as the matching itself.
//
// BM_AnalyzeShortTexts analyses the texts with one shared analyzer; BM_AnonymizeShortTexts
// anonymises them with one anonymiser, its store growing with every text as in a long-lived one.
// Both report texts per second (items_per_second) and bytes per second.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "nubo_privacy/pii_detector/text_anonymizer.hpp"

namespace {

using nubo_privacy::pii_detector::TextAnalyzer;
using nubo_privacy::pii_detector::TextAnonymizer;

struct ShortText {
  std::string language;
  std::string text;
};

// 1,000 texts of 20 to 40 bytes, a third of them without PII, from a fixed generator.
const std::vector<ShortText>& short_texts() {
  static const std::vector<ShortText> texts = [] {
    static const char* const kTemplates[] = {
        "NIK saya {16}",
        "Hubungi 08{10} ya",
        "email {w}@contoh.co.id",
        "transfer Rp {3}.000",
        "rekening {10} BCA",
        "Terima kasih, sampai besok",
        "NPWP {2}.{3}.{3}.{1}-{3}.{3}",
        "call +62 21 {4} {4}",
        "meeting jam 10 di kantor",
        "kartu kredit {4} {4}",
        "Baik pak, segera saya kirim",
        "ip 10.{1}.{2}.{3} down",
    };
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    auto next = [&] {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state;
    };
    std::vector<ShortText> out;
    for (int i = 0; i < 1000; ++i) {
      const std::string pattern = kTemplates[next() % std::size(kTemplates)];
      std::string text;
      for (std::size_t k = 0; k < pattern.size(); ++k) {
        if (pattern[k] != '{') {
          text += pattern[k];
          continue;
        }
        const std::size_t close = pattern.find('}', k);
        const std::string field = pattern.substr(k + 1, close - k - 1);
        if (field == "w") {
          for (int c = 0; c < 6; ++c) text += static_cast<char>('a' + next() % 26);
        } else {
          for (int c = std::stoi(field); c > 0; --c) text += static_cast<char>('0' + next() % 10);
        }
        k = close;
      }
      out.push_back({i % 3 == 0 ? "en" : "id", std::move(text)});
    }
    return out;
  }();
  return texts;
}

void report(benchmark::State& state, std::size_t bytes) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * short_texts().size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_AnalyzeShortTexts(benchmark::State& state) {
  TextAnalyzer analyzer;
  const auto& texts = short_texts();
  for (const auto& t : texts) analyzer.analyze({.text = t.text, .language = t.language});
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& t : texts) {
      benchmark::DoNotOptimize(analyzer.analyze({.text = t.text, .language = t.language}));
      bytes += t.text.size();
    }
  }
  report(state, bytes);
}
BENCHMARK(BM_AnalyzeShortTexts)->Unit(benchmark::kMillisecond);

void BM_AnonymizeShortTexts(benchmark::State& state) {
  auto analyzer = std::make_shared<TextAnalyzer>();
  TextAnonymizer anonymizer(analyzer);
  const auto& texts = short_texts();
  for (const auto& t : texts) anonymizer.anonymize({.text = t.text, .language = t.language});
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& t : texts) {
      benchmark::DoNotOptimize(anonymizer.anonymize({.text = t.text, .language = t.language}));
      bytes += t.text.size();
    }
  }
  report(state, bytes);
}
BENCHMARK(BM_AnonymizeShortTexts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
