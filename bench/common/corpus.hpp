// The benchmark corpus: mixed Indonesian and English documents of 200 B to 20 KB full of PII
// (KTP and NPWP numbers, phone numbers, e-mail addresses, money amounts, company names, URLs,
// person names), generated deterministically from a seed, in memory.
//
//   const std::vector<nubo_bench::Document>& docs = nubo_bench::default_corpus();
//   for (const auto& d : docs) analyzer.analyze({.text = d.text, .language = d.language});
//
// The generator uses its own integer routines over a 64-bit mixer, so one seed gives the same
// corpus with every standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nubo_bench {

struct Document {
  std::string language;  // "id" or "en"
  std::string text;      // UTF-8
};

struct CorpusOptions {
  std::uint64_t seed = 20261215;           // same seed, same corpus
  std::size_t total_bytes = 1 << 20;       // stop once the corpus holds this many bytes
  std::size_t min_document_bytes = 200;    // smallest document
  std::size_t max_document_bytes = 20000;  // largest document
};

// Returns the documents; sizes are spread log-uniformly between the bounds, so small documents
// are frequent and large ones carry much of the volume.
std::vector<Document> generate_corpus(const CorpusOptions& options = {});

// Returns the corpus of the default options, generated once per process. Thread-safe.
const std::vector<Document>& default_corpus();

// Returns the number of text bytes of `documents`.
std::size_t total_bytes(const std::vector<Document>& documents);

// Returns one long text of at least `bytes` bytes: the documents of the corpus of `seed`, each
// followed by a blank line.
std::string joined_corpus(std::size_t bytes, std::uint64_t seed);

}  // namespace nubo_bench
