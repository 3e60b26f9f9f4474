// Writes the benchmark corpus as JSON lines ({"language": ..., "text": ...}) to the file named on
// the command line, or prints its statistics when no file is given:
//
//   corpus_gen corpus.jsonl [seed]
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/common/corpus.hpp"

int main(int argc, char** argv) {
  nubo_bench::CorpusOptions options;
  if (argc > 2) options.seed = std::stoull(argv[2]);
  const std::vector<nubo_bench::Document> documents = nubo_bench::generate_corpus(options);

  std::size_t smallest = SIZE_MAX;
  std::size_t largest = 0;
  std::size_t indonesian = 0;
  for (const auto& d : documents) {
    smallest = std::min(smallest, d.text.size());
    largest = std::max(largest, d.text.size());
    if (d.language == "id") ++indonesian;
  }
  std::cerr << documents.size() << " documents (" << indonesian << " Indonesian), "
            << nubo_bench::total_bytes(documents) << " bytes, " << smallest << " to " << largest
            << " bytes each\n";
  if (argc < 2) return 0;

  std::ofstream out(argv[1]);
  for (const auto& d : documents) {
    out << nlohmann::ordered_json{{"language", d.language}, {"text", d.text}}.dump() << '\n';
  }
  return out ? 0 : 1;
}
