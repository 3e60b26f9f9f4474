// Writes the full analyzer's results over generated corpora as JSON lines, one line per document
// ({"language": ..., "results": [to_dict(), ...]}), so that two builds can be compared byte for
// byte:
//
//   results_gen results.jsonl [first_seed] [corpora] [more.jsonl]
//
// more.jsonl holds further documents in the corpus file's form ({"language": ..., "text": ...}).
#include <cstdint>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "bench/common/corpus.hpp"
#include "nubo_privacy/pii_detector/text_analyzer.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: results_gen results.jsonl [first_seed] [corpora] [more.jsonl]\n";
    return 2;
  }
  const std::uint64_t first_seed = argc > 2 ? std::stoull(argv[2]) : 20261215;
  const std::uint64_t corpora = argc > 3 ? std::stoull(argv[3]) : 4;
  nubo_privacy::pii_detector::TextAnalyzer analyzer;
  std::vector<nubo_bench::Document> documents;
  for (std::uint64_t c = 0; c < corpora; ++c) {
    for (auto& d : nubo_bench::generate_corpus({.seed = first_seed + c})) {
      documents.push_back(std::move(d));
    }
  }
  if (argc > 4) {
    std::ifstream more(argv[4]);
    for (std::string line; std::getline(more, line);) {
      const nlohmann::json j = nlohmann::json::parse(line);
      documents.push_back({j.at("language").get<std::string>(), j.at("text").get<std::string>()});
    }
  }
  std::ofstream out(argv[1]);
  {
    for (const auto& d : documents) {
      nlohmann::ordered_json line{{"language", d.language},
                                  {"results", nlohmann::ordered_json::array()}};
      for (const auto& r : analyzer.analyze({.text = d.text, .language = d.language})) {
        nlohmann::ordered_json result = r.to_dict();
        // Recognizer ids differ from one process to the next.
        if (result.contains("recognition_metadata")) {
          result["recognition_metadata"].erase(
              presidio_analyzer::RecognizerResult::RECOGNIZER_IDENTIFIER_KEY);
        }
        line["results"].push_back(std::move(result));
      }
      out << line.dump() << '\n';
    }
  }
  return out ? 0 : 1;
}
