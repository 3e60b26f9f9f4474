/*
 * Fixes the measured slice and fills an anonymiser's store from text outside it. corpus_slice
 * takes the leading documents of the default corpus, and fill_store starts at the first document
 * after them, then moves to corpora of later seeds, so no slice text enters the store beforehand.
 */
#include "bench/common/measured_work.hpp"

#include <cstdint>
#include <stdexcept>

namespace nubo_bench {

const std::vector<Document>& corpus_slice() {
  // The document that crosses kSliceBytes is kept, so the slice can be a little over 100 KB.
  static const std::vector<Document> slice = [] {
    std::vector<Document> out;
    std::size_t bytes = 0;
    for (const Document& d : default_corpus()) {
      if (bytes >= kSliceBytes) break;
      out.push_back(d);
      bytes += d.text.size();
    }
    return out;
  }();
  return slice;
}

void fill_store(nubo_privacy::pii_detector::TextAnonymizer& anonymizer, std::size_t pairs) {
  const auto full = [&] { return anonymizer.store()->pairs().size() >= pairs; };
  const std::vector<Document>& corpus = default_corpus();
  // The slice is a prefix of the corpus, so its size is the index of the first document outside
  // it.
  for (std::size_t i = corpus_slice().size(); i < corpus.size() && !full(); ++i) {
    anonymizer.anonymize({.text = corpus[i].text, .language = corpus[i].language});
  }
  // Each further corpus is new text with values of its own; a few suffice for any store the
  // benchmarks ask for.
  const std::uint64_t first_seed = CorpusOptions{}.seed + 1;
  for (std::uint64_t seed = first_seed; !full(); ++seed) {
    // After 65 further seeds without reaching `pairs`, it throws instead of looping forever.
    if (seed - first_seed > 64) throw std::runtime_error("the corpora give too few pairs");
    for (const Document& d : generate_corpus({.seed = seed})) {
      if (full()) break;
      anonymizer.anonymize({.text = d.text, .language = d.language});
    }
  }
}

}  // namespace nubo_bench
