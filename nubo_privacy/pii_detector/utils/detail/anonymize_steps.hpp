// The steps of one TextAnonymizer::anonymize call and what passes between them. In call order:
//
//   analyse         the analyzer's results over the text, decoded once (CallText)
//   protect         restorable_spans: text of the input that restoring would take, as results
//   place, group    place_overlap_groups: the engine's conflict removal and merging, then each
//                   overlap group as one result of the type that wins it (PlacedResults)
//   replace         the engine's operators give each placed result its replacement
//   pair, store     the call's pairs of original and replacement, merged into the store
//                   (CallPairs)
//   write           OutputPieces: the detected spans and the stored originals found in the text
//                   with their replacements; fake values glued to a word give way
//                   (fake_values.hpp); the pieces spliced into the text
//
// The analysis, the operators and the store belong to the anonymiser (text_anonymizer.cpp); the
// other steps are declared here and defined in protected_text.cpp, overlap_groups.cpp and
// output_pieces.cpp. No public header includes this one: it is the anonymiser's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/utils/deanonymizer_mapping.hpp"
#include "nubo_privacy/pii_detector/utils/detail/replacement_index.hpp"
#include "nubo_privacy/pii_detector/utils/detail/result_pairing.hpp"
#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/recognizer_result.hpp"
#include "platform/presidio_anonymizer/anonymizer_engine.hpp"
#include "platform/presidio_anonymizer/entities.hpp"

namespace nubo_privacy::pii_detector::utils::detail {

class FakeTypes;

// The text of a call with what matching needs of it. The folded text and the word flags are
// made on first use: the stored originals are found in the text as written, so a call that
// draws no fake value and finds no stored fake value never needs them.
struct CallText {
  // Takes `text` and derives the bracketed runs from it.
  explicit CallText(nubo_host::Text text);

  // The code points, case-folded.
  const std::u32string& folded() const;
  // Per code point: 1 for a word character.
  const std::vector<char>& word() const;

  nubo_host::Text text;
  // The runs [start, end) from a "<" to the next ">" with no "<" between them: every
  // placeholder written in the text is one, since a placeholder holds no bracket inside. The
  // runs are disjoint, so finding them costs one pass, and none for a text without "<".
  std::vector<std::pair<std::size_t, std::size_t>> bracketed;

 private:
  mutable std::optional<std::u32string> folded_;
  mutable std::optional<std::vector<char>> word_;
};

// Returns the spans of the input that restoring would turn into something else unless they are
// replaced, as results of the type each stands for, in start order:
//  - each numbered placeholder ("<ID_KTP_2>", any case), stored or not: numbering may give it
//    to a value later;
//  - each other stored replacement (a fake value) where restoring finds it; a character of a
//    `detected` span counts as no word character there, since that span is replaced.
// A placeholder's type is the stored pair's, else a type of the store, of `operators` or of the
// vocabulary that equals its text without regard to case, else its text as written.
std::vector<presidio_analyzer::RecognizerResult> restorable_spans(
    const CallText& call, const std::vector<presidio_analyzer::RecognizerResult>& detected,
    const DeanonymizerMapping& store, StoreIndexes& indexes,
    const presidio_anonymizer::OperatorList* operators);

// The spans to replace: pairwise disjoint results in start order.
struct PlacedResults {
  std::vector<presidio_analyzer::RecognizerResult> results;
  // Per result: it holds text that restoring would take, so its value is told apart from
  // others exactly, letter case included.
  std::vector<char> exact;
  // Per result: it may stay as written inside a URL (it holds only values of the URL-preserved
  // types and no text that restoring would take).
  std::vector<char> preservable;
};

// Places `results` and the `protected_spans` among them (restorable_spans) for replacement: the
// engine's conflict removal (with `strategy`) and merging, then the overlap-group rule. Each
// overlap group, a run of results that intersect (two types over one stretch of text), becomes
// one result over the whole group, of the type of the result that wins it: the one the
// intersection rule left whole before one it trimmed, then the longer, the higher-scored, the
// earlier. Its value is the group's text as written, so no part of any result stays in the
// output and the text restores exactly.
PlacedResults place_overlap_groups(
    const presidio_anonymizer::AnonymizerEngine& engine, const nubo_host::Text& text,
    std::vector<presidio_analyzer::RecognizerResult> results,
    const std::vector<presidio_analyzer::RecognizerResult>& protected_spans,
    std::optional<presidio_anonymizer::ConflictResolutionStrategy> strategy);

// The pairs of a call and, per pair, the store's pair that now holds its original.
struct CallPairs {
  CallPairing pairing;
  std::vector<std::size_t> stored;  // per pair: index into the store's pairs, or kNoPair
  std::size_t first_new = 0;        // the store's pairs from here on are this call's own
  // Tells the placeholders written in the input (none: no text of the input has their shape),
  // which numbering passes over so that the output never shows one of them for another value.
  DeanonymizerMapping::KeyInUse in_use;
};

// The output of a call as pieces over its text, in start order: the detected spans and the
// stored originals found elsewhere in the text, each with where its replacement is read (the
// store's pair, the index of originals or a text of the piece's own), so that a pair renumbered
// while the pieces are checked shows its new replacement everywhere. Reads the call's text,
// placed results, pairs and store, which must outlive it.
class OutputPieces {
 public:
  struct Piece {
    // Where the replacement is read.
    enum class Source : std::uint8_t { kStorePair, kStoredOriginal, kOwnText };

    std::size_t start = 0;
    std::size_t end = 0;
    Source source = Source::kOwnText;
    // Index into the store's pairs, the entries of the index of originals or the own texts.
    std::size_t at = 0;
    std::size_t result = 0;  // of a detected span: its placed result
    bool detected = false;   // a detected span, else a stored original found in the text
    bool fake = false;       // its type's operator draws fake values
  };

  // The value a piece stands for, and the store's pair that gives its replacement (kNoPair:
  // none).
  struct Value {
    std::string entity_type;
    std::string original;
    std::size_t pair = DeanonymizerMapping::kNoPair;
  };

  OutputPieces(const CallText& call, const PlacedResults& placed, const CallPairs& pairs,
               const DeanonymizerMapping& store)
      : call_(call), placed_(placed), pairs_(pairs), store_(store) {}

  // Adds the placed results (`replaced`, the engine's result for them, sorted by start). Each
  // takes the replacement now stored for its value. An ambiguous one keeps what its operator
  // wrote, unless that was a fake value: then it gets a numbered placeholder of `store`, the
  // store given to the constructor. Values of the URL-preserved types inside a URL stay as
  // written, as the stored-mapping rewrite leaves them.
  void add_detected(DeanonymizerMapping& store, const presidio_anonymizer::EngineResult& replaced,
                    FakeTypes& fake_types);
  // Adds the stored originals found in the text, from `originals` (the store's index of them,
  // which must outlive this object). A match that wholly contains the detected spans it overlaps
  // stands for them, unless it covers exactly one of them or is written in another case than its
  // original: then they keep their own pairs (a value stored before in another case keeps its own
  // case). A match that cuts a detected span gives way to it and claims nothing, so shorter
  // stored originals beside the span are still found.
  void add_stored_matches(const OriginalIndex& originals, FakeTypes& fake_types);

  std::size_t size() const noexcept { return pieces_.size(); }
  const Piece& operator[](std::size_t k) const { return pieces_[k]; }
  const CallText& call() const noexcept { return call_; }
  // Returns the replacement of piece `k` as it now stands.
  const std::string& replacement(std::size_t k) const;
  // Returns the value piece `k` stands for, as its replacement was given (before set_own).
  Value value(std::size_t k) const;
  // Gives piece `k` a replacement of its own.
  void set_own(std::size_t k, std::string replacement);

  // Returns the text with every piece replaced.
  std::string splice() const;

 private:
  const CallText& call_;
  const PlacedResults& placed_;
  const CallPairs& pairs_;
  const DeanonymizerMapping& store_;
  const OriginalIndex* originals_ = nullptr;
  std::vector<Piece> pieces_;
  std::vector<std::string> own_;
};

}  // namespace nubo_privacy::pii_detector::utils::detail
