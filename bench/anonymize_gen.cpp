// Writes what the anonymiser does over generated corpora as JSON lines, so that two builds can be
// compared byte for byte:
//
//   anonymize_gen out.jsonl [first_seed] [corpora]
//
// Each document is anonymised by three anonymisers that keep their stores across the corpus
// (numbered placeholders; seeded fake values; placeholders with an operator table and unnumbered
// duplicates); a line holds the anonymised and the restored text of each (of the fake values, only
// the restored text, since some fake values are not seeded). The last lines hold the placeholder
// anonymisers' whole stores, and a mapping applied to the first documents by
// `anonymize_with_mapping`.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "bench/common/corpus.hpp"
#include "examples/example_mapping.hpp"
#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "nubo_privacy/pii_detector/text_anonymizer.hpp"

namespace {

using nubo_privacy::pii_detector::TextAnonymizer;
using nubo_privacy::pii_detector::utils::MappingDataType;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: anonymize_gen out.jsonl [first_seed] [corpora]\n";
    return 2;
  }
  const std::uint64_t first_seed = argc > 2 ? std::stoull(argv[2]) : 20261215;
  const std::uint64_t corpora = argc > 3 ? std::stoull(argv[3]) : 2;
  auto analyzer = std::make_shared<nubo_privacy::pii_detector::TextAnalyzer>();
  TextAnonymizer placeholders(analyzer);
  TextAnonymizer fakes(analyzer, {.add_default_faker_operators = true, .faker_seed = 7});
  auto table = std::make_shared<nubo_privacy::pii_detector::OperatorTable>();
  TextAnonymizer tabled(analyzer, {.operators = table});
  std::vector<std::pair<std::string, TextAnonymizer*>> anonymizers{
      {"placeholders", &placeholders}, {"fakes", &fakes}, {"tabled", &tabled}};

  std::vector<nubo_bench::Document> documents;
  for (std::uint64_t c = 0; c < corpora; ++c) {
    for (auto& d :
         nubo_bench::generate_corpus({.seed = first_seed + c, .total_bytes = 256 << 10})) {
      documents.push_back(std::move(d));
    }
  }
  std::ofstream out(argv[1]);
  for (const auto& d : documents) {
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    for (const auto& [name, anonymizer] : anonymizers) {
      const std::string masked = anonymizer->anonymize({.text = d.text, .language = d.language});
      // Some fake values (identity numbers, company suffixes) come from the process-wide random
      // source, so only the restored text of the fake-value anonymiser is the same in every run.
      if (anonymizer == &fakes) {
        line[name] = {{"restored", anonymizer->deanonymize(masked)}};
      } else {
        line[name] = {{"anonymized", masked}, {"restored", anonymizer->deanonymize(masked)}};
      }
    }
    out << line.dump() << '\n';
  }
  for (const auto& [name, anonymizer] : anonymizers) {
    if (anonymizer == &fakes) continue;
    // {"<name> store":{...}}, the store written as it is walked.
    out << '{' << nlohmann::json(name + " store").dump() << ':';
    examples::write_json(out, anonymizer->deanonymizer_mapping());
    out << "}\n";
  }
  const MappingDataType mapping = placeholders.anonymizer_mapping();
  for (std::size_t i = 0; i < documents.size() && i < 50; ++i) {
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["with mapping"] =
        nubo_privacy::pii_detector::anonymize_with_mapping(documents[i].text, mapping);
    out << line.dump() << '\n';
  }
  return out ? 0 : 1;
}
