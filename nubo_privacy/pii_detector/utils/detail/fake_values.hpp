// The anonymiser's fake values: the "custom" operators that draw them from the pseudonymisation
// table, the guard that keeps each draw free (not stored already, not drawn twice in one call, not
// found in the input where restoring would take it), the test of whether a type's operator draws
// them, and the rule for a fake value glued to a word:
//
//   auto guard = std::make_shared<detail::FakeDrawGuard>();
//   OperatorList table = detail::fake_value_operators(42, guard);
//   {
//     const auto armed = guard->arm(store, call);
//     engine.anonymize_decoded(call.text, placed.results, table);
//   }
//   ...
//   detail::give_glued_fakes_placeholders(pieces, pairs, store, indexes);
//
// No public header includes this one: it is the anonymiser's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/utils/deanonymizer_mapping.hpp"
#include "platform/presidio_anonymizer/entities.hpp"

namespace nubo_privacy::pii_detector::utils::detail {

struct CallPairs;
struct CallText;
class OutputPieces;
class StoreIndexes;

// The positions of a text grouped by the two code points that start there, so that the
// occurrences of a value are looked for only where the text starts as the value does. Built in
// two passes (a counting sort into buckets); a fake-value operator asks it once per draw, and a
// call draws once per value, so this replaces a search of the whole text per draw.
class PairPositions {
 public:
  void build(const std::u32string& text);

  // Calls at(p) for every position p where `text` may hold `value` (two or more code points),
  // until it returns true; returns whether one did.
  template <class At>
  bool any(std::u32string_view value, At&& at) const {
    if (positions_.empty()) return false;
    const std::size_t b = bucket(value[0], value[1]);
    for (std::uint32_t k = starts_[b]; k < starts_[b + 1]; ++k) {
      if (at(positions_[k])) return true;
    }
    return false;
  }

 private:
  std::size_t bucket(char32_t a, char32_t b) const {
    if (shift_ >= 64) return 0;
    const std::uint64_t key = (static_cast<std::uint64_t>(a) << 21) ^ b;
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);
  }

  int shift_ = 64;
  std::vector<std::uint32_t> starts_;
  std::vector<std::uint32_t> positions_;
};

// Lets fake-value operators draw again when a value is already a stored replacement, was drawn
// for another value in the running call, or occurs in the text being anonymised where restoring
// would take it, so a fake value never stands for two texts. Armed for one call; one guard serves
// every operator of one anonymiser.
class FakeDrawGuard {
 public:
  // Disarms the guard when the call ends.
  class Armed {
   public:
    explicit Armed(FakeDrawGuard& guard) : guard_(guard) {}
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
    ~Armed();

   private:
    FakeDrawGuard& guard_;
  };

  // Arms the guard for one call over `call`'s text, which must outlive the returned object.
  [[nodiscard]] Armed arm(const DeanonymizerMapping& store, const CallText& call);

  // Returns whether `value` is free, and when it is, takes note that the running call drew it.
  bool take(const std::string& value);

 private:
  const DeanonymizerMapping* store_ = nullptr;
  const CallText* call_ = nullptr;  // the running call's text
  std::unordered_set<std::u32string> drawn_;
  PairPositions pairs_;  // of that text, built on the first draw
  bool pairs_built_ = false;
};

// Returns the pseudonymisation table seeded with `seed` as "custom" operators whose draws `guard`
// checks. When every draw of a value is taken, its operator gives the type's placeholder
// ("<PERSON>"), which the store numbers, rather than a value that would restore to another
// original.
presidio_anonymizer::OperatorList fake_value_operators(std::optional<std::int64_t> seed,
                                                       const std::shared_ptr<FakeDrawGuard>& guard);

// Tells, once per entity type of a call, whether the type's operator is one of
// fake_value_operators.
class FakeTypes {
 public:
  // `operators` (none: no table) must outlive this object, and so must every type asked for.
  explicit FakeTypes(const presidio_anonymizer::OperatorList* operators) : operators_(operators) {}

  bool draws_fakes(const std::string& entity_type);

 private:
  const presidio_anonymizer::OperatorList* operators_;
  std::vector<std::pair<const std::string*, bool>> known_;
};

// A fake value that touches a word character at one of its word-character edges (of the text
// beside it or of the replacement next to it) could not be found again, so it gives way to the
// value's numbered placeholder. A value this call stored is renumbered in place, so it keeps one
// replacement, which serves all of its occurrences; a value stored before keeps its fake value
// elsewhere and takes a placeholder beside it for this occurrence.
void give_glued_fakes_placeholders(OutputPieces& pieces, const CallPairs& pairs,
                                   DeanonymizerMapping& store, StoreIndexes& indexes);

}  // namespace nubo_privacy::pii_detector::utils::detail
