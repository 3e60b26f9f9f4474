// Writes everything the analysis produces over generated corpora, so that a change meant to keep
// the results can be checked byte for byte against a run before it:
//
//   nlp_dump_gen out.jsonl [corpora]
//
// For each of `corpora` seeds (default 3) it writes one line per document: the NLP engine's
// tokens, offsets and lemmas, and every result of TextAnalyzer::analyze as its dictionary. The
// documents of each corpus are then also analysed joined into one long text (tens of thousands
// of tokens), once per language.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/common/corpus.hpp"
#include "nubo_privacy/pii_detector/regex_nlp_engine.hpp"
#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "platform/host/text.hpp"

namespace {

using nlohmann::ordered_json;

ordered_json describe(nubo_privacy::pii_detector::TextAnalyzer& analyzer,
                      const nubo_privacy::pii_detector::RegexNlpEngine& engine,
                      const std::string& text, const std::string& language) {
  const nubo_host::Text decoded(text);
  const presidio_analyzer::NlpArtifacts artifacts = engine.process_text(decoded, language);
  ordered_json tokens = ordered_json::array();
  for (std::size_t i = 0; i < artifacts.tokens().size(); ++i) {
    tokens.push_back(ordered_json::array(
        {artifacts.tokens()[i], artifacts.tokens_indices()[i], artifacts.lemmas()[i]}));
  }
  ordered_json results = ordered_json::array();
  for (const auto& r : analyzer.analyze({.text = text, .language = language})) {
    results.push_back(r.to_dict());
  }
  return {{"language", language}, {"tokens", tokens}, {"results", results}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: nlp_dump_gen out.jsonl [corpora]\n";
    return 2;
  }
  const int corpora = argc > 2 ? std::stoi(argv[2]) : 3;
  nubo_privacy::pii_detector::TextAnalyzer analyzer;
  const nubo_privacy::pii_detector::RegexNlpEngine engine;
  std::ofstream out(argv[1]);
  for (int c = 0; c < corpora; ++c) {
    const auto documents = nubo_bench::generate_corpus(
        {.seed = 20261215 + static_cast<std::uint64_t>(c), .total_bytes = 256 << 10});
    std::string joined;
    for (const auto& d : documents) {
      out << describe(analyzer, engine, d.text, d.language).dump() << '\n';
      joined += d.text;
      joined += "\n\n";
    }
    for (const char* language : {"id", "en"}) {
      out << describe(analyzer, engine, joined, language).dump() << '\n';
    }
  }
  return out ? 0 : 1;
}
