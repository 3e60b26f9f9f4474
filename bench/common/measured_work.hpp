// The work that the instruction counts (bench/instruction_counts.cpp) and the side-by-side
// throughput benchmarks (anonymizer_bench's *Slice benchmarks) measure alike, so that instructions
// per byte and MB/s describe the same calls:
//
//   const std::vector<nubo_bench::Document>& slice = nubo_bench::corpus_slice();
//   nubo_bench::fill_store(anonymizer, nubo_bench::kLargeStorePairs);  // from other documents
//   for (const auto& d : slice) anonymizer.anonymize({.text = d.text, .language = d.language});
//
// The slice is the first documents of the benchmark corpus that together reach 100 KB, both
// languages as the corpus has them.
#pragma once

#include <cstddef>
#include <vector>

#include "bench/common/corpus.hpp"
#include "nubo_privacy/pii_detector/text_anonymizer.hpp"

namespace nubo_bench {

// The bytes of the measured slice.
inline constexpr std::size_t kSliceBytes = 100 << 10;
// The stored pairs of the large store.
inline constexpr std::size_t kLargeStorePairs = 7000;
// The text of a call whose cost is the fixed cost of a call (4 bytes, no PII).
inline constexpr const char* kShortText = "halo";

// Returns the first documents of the default corpus whose bytes reach kSliceBytes, built once.
const std::vector<Document>& corpus_slice();

// Anonymises documents that are not in the slice (the rest of the default corpus, then corpora of
// further seeds) with `anonymizer` until its store holds at least `pairs` pairs, as earlier calls
// of a long-lived anonymiser would. The same documents in the same order every time.
void fill_store(nubo_privacy::pii_detector::TextAnonymizer& anonymizer, std::size_t pairs);

}  // namespace nubo_bench
