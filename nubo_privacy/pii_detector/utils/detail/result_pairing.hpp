// The pairing of one run's detection results with the engine's replacements, the one rule behind
// both the per-call mapping (`create_anonymizer_mapping`) and the anonymiser's store updates:
//
//   detail::CallPairing pairing = detail::pair_results(text, results, engine_result, false);
//   store.update_pairs(pairing.pairs);
//
// No public header includes this one: it is the mapping module's and the anonymiser's business.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "nubo_privacy/pii_detector/utils/deanonymizer_mapping.hpp"
#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/recognizer_result.hpp"
#include "platform/presidio_anonymizer/entities.hpp"

namespace nubo_privacy::pii_detector::utils::detail {

// The pairing of one run as an ordered list rather than a mapping, so that two originals given
// the same replacement are both kept for the store to judge.
struct CallPairing {
  std::vector<MappingPair> pairs;
  // Per analyzer result (in start order): the index into `pairs` of the pair its original
  // belongs to (its own, or the earlier one it repeats), or DeanonymizerMapping::kNoPair when it
  // had no item.
  std::vector<std::size_t> result_pair;
};

// What a pair whose replacement repeats, letter for letter, the replacement of an earlier pair
// of its type does to that earlier pair.
enum class RepeatedReplacement {
  // Both stay (the store decides which original the replacement stands for).
  kKeepBoth,
  // The later takes its place, as writing the pair into a {replacement: original} mapping does:
  // the earlier original no longer counts as paired.
  kLaterReplaces,
};

// Sorts `analyzer_results` and the items of `anonymizer_results` by start in place (stably) and
// pairs them by position, stopping at the shorter list. The original is the text of the result's
// span, filed under the item's entity type. An original already paired under the type (compared
// lower-cased) is not paired again; a replacement that repeats (lower-cased) an original or a
// replacement of the type is numbered from 2 ("<PERSON>" -> "<PERSON_2>", see
// format_duplicated_operator) unless `skip_format_duplicates`.
//
// `exact`, when given, holds one flag per analyzer result, in the order given, and must already
// be in start order with them: a flagged result's original is told apart from the others
// exactly, letter case included, so it gets a pair of its own spelling.
CallPairing pair_results(const nubo_host::Text& text,
                         std::vector<presidio_analyzer::RecognizerResult>& analyzer_results,
                         presidio_anonymizer::EngineResult& anonymizer_results,
                         bool skip_format_duplicates,
                         RepeatedReplacement repeated = RepeatedReplacement::kKeepBoth,
                         const std::vector<char>* exact = nullptr);

}  // namespace nubo_privacy::pii_detector::utils::detail
