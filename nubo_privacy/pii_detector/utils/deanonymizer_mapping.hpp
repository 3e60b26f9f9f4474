// The reversible mapping between detected values and their replacements.
//
// One anonymisation run yields a per-call mapping (`create_anonymizer_mapping`); the store
// (`DeanonymizerMapping`) merges the runs, numbers placeholders per entity type and keeps the
// first replacement of every original value, so an anonymised text can be restored later:
//
//   DeanonymizerMapping store;
//   store.update(create_anonymizer_mapping(text, results, engine_result, /*is_reversed=*/true));
//   store.data();  // {"PERSON": {"<PERSON_1>": "Budi", "<PERSON_2>": "Sari"}}
//
// A mapping has two orientations: deanonymizer {entity type: {replacement: original}} (the store)
// and anonymizer {entity type: {original: replacement}}. Both levels keep insertion order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/utils/hash_index.hpp"
#include "platform/presidio_analyzer/recognizer_result.hpp"
#include "platform/presidio_anonymizer/entities.hpp"

namespace nubo_privacy::pii_detector::utils {

// A string-keyed mapping that keeps insertion order; `operator[]` inserts a default value for a
// missing key (a missing entity type reads as an empty inner mapping, a missing inner key as "").
// Writing under an existing key keeps the key in its place. Equality ignores order, as Python
// dictionary equality does. A value type: copies are deep.
//
// Iteration hands out each key as const, as std::map does: a key changed in place would no longer
// be found. Entries never move once inserted (they live in a deque), so references to them stay
// valid until the mapping is destroyed or assigned.
template <class V>
class OrderedMapping {
 public:
  using value_type = std::pair<const std::string, V>;
  using const_iterator = typename std::deque<value_type>::const_iterator;
  using iterator = typename std::deque<value_type>::iterator;

  OrderedMapping() = default;
  OrderedMapping(std::initializer_list<value_type> items) {
    for (const auto& item : items) insert_or_assign(item.first, item.second);
  }

  // Returns the value under `key`, inserting a default one first when the key is missing.
  V& operator[](const std::string& key) {
    const std::uint64_t hash = key_hash(key);
    if (const std::uint32_t i = lookup(hash, key); i != HashIndex::kNone) {
      return items_[i].second;
    }
    index_.insert(hash, static_cast<std::uint32_t>(items_.size()));
    items_.emplace_back(key, V{});
    return items_.back().second;
  }

  // Stores `value` under `key`, in place when present, else appended.
  void insert_or_assign(const std::string& key, V value) { (*this)[key] = std::move(value); }

  // Gives the entry under `from` the key `to`, in its place and with its value. Returns false,
  // changing nothing, when `from` is missing or `to` is present already.
  bool rename_key(const std::string& from, std::string to) {
    static_assert(std::is_nothrow_move_constructible_v<V>);
    const std::uint64_t from_hash = key_hash(from);
    const std::uint32_t i = lookup(from_hash, from);
    if (i == HashIndex::kNone || contains(to)) return false;
    const std::uint64_t to_hash = key_hash(to);
    value_type* entry = &items_[i];
    V value = std::move(entry->second);
    index_.erase(from_hash, i);
    // The key is const, so the entry is rebuilt where it stands; nothing below can throw.
    std::destroy_at(entry);
    std::construct_at(entry, std::move(to), std::move(value));
    index_.insert(to_hash, i);
    return true;
  }

  // Returns the value under `key`, or nullptr; never inserts.
  const V* find(const std::string& key) const {
    const std::uint32_t i = lookup(key_hash(key), key);
    return i == HashIndex::kNone ? nullptr : &items_[i].second;
  }
  V* find(const std::string& key) {
    const std::uint32_t i = lookup(key_hash(key), key);
    return i == HashIndex::kNone ? nullptr : &items_[i].second;
  }
  bool contains(const std::string& key) const {
    return lookup(key_hash(key), key) != HashIndex::kNone;
  }
  // Returns the place of `key` in insertion order (0 for the first), or size() when missing.
  std::size_t position(const std::string& key) const {
    const std::uint32_t i = lookup(key_hash(key), key);
    return i == HashIndex::kNone ? items_.size() : i;
  }

  // Returns the value under `key`; throws std::out_of_range (a missing-key error) when absent.
  const V& at(const std::string& key) const {
    const V* v = find(key);
    if (v == nullptr) throw std::out_of_range("missing key: " + key);
    return *v;
  }

  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }
  iterator begin() noexcept { return items_.begin(); }
  iterator end() noexcept { return items_.end(); }

  bool operator==(const OrderedMapping& other) const {
    if (size() != other.size()) return false;
    for (const auto& [key, value] : items_) {
      const V* v = other.find(key);
      if (v == nullptr || !(*v == value)) return false;
    }
    return true;
  }

 private:
  static std::uint64_t key_hash(const std::string& key) {
    return HashIndex::mix(std::hash<std::string>{}(key));
  }
  std::uint32_t lookup(std::uint64_t hash, const std::string& key) const {
    return index_.find(hash, [&](std::uint32_t i) { return items_[i].first == key; });
  }

  std::deque<value_type> items_;
  HashIndex index_;  // positions in items_ by key
};

// {key: value} of strings, in insertion order.
using StringMapping = OrderedMapping<std::string>;
// {entity type: {key: value}}; see the orientations above.
using MappingDataType = OrderedMapping<StringMapping>;

// One pairing of a replacement and the original value it stands for.
struct MappingPair {
  std::string entity_type;
  std::string replacement;
  std::string original;

  bool operator==(const MappingPair&) const = default;
};

// Returns the placeholder `operator_name` renumbered with `count` ("<PERSON>", 2 -> "<PERSON_2>";
// "<PERSON_2>", 5 -> "<PERSON_5>"). A text not in angle brackets comes back without brackets and
// without a trailing "_<digits>", and `count` is unused ("user_42" -> "user").
std::string format_duplicated_operator(const std::string& operator_name, std::size_t count);

// The store of all pairings so far, in the deanonymizer orientation, grown by `update`.
//
// Guarantees that no original is ever lost: a stored replacement is never overwritten with a
// different original. A placeholder takes the next free number of its entity type; any other
// replacement that already stands (compared without regard to case, as restoring matches it)
// for a different original is *ambiguous*: it is not stored again, and restoring leaves it as
// written. The store is append-only; `pairs()` lists every stored pairing in insertion order,
// so readers can index it incrementally.
//
// A value type; not thread-safe: serialise `update` with every other call.
class DeanonymizerMapping {
 public:
  // Tells whether a case-folded candidate key is in use outside the store (in the text being
  // anonymised, say), so that numbering passes it over.
  using KeyInUse = std::function<bool(std::u32string_view folded_key)>;

  // Takes `mapping` as the initial content, without its pairs whose original is blank (empty or
  // white space only): restoring such a key would erase it from every later text. Keys of it
  // that stand for two different originals are marked ambiguous.
  explicit DeanonymizerMapping(MappingDataType mapping = {}, bool skip_format_duplicates = false);
  DeanonymizerMapping(const DeanonymizerMapping& other) = default;
  // Copies into a new store first, so a failed copy leaves this one as it was.
  DeanonymizerMapping& operator=(const DeanonymizerMapping& other);
  DeanonymizerMapping(DeanonymizerMapping&& other) noexcept = default;
  DeanonymizerMapping& operator=(DeanonymizerMapping&& other) noexcept = default;
  ~DeanonymizerMapping() = default;

  // Returns all pairs merged so far, {entity type: {replacement: original}}.
  const MappingDataType& mapping() const noexcept { return mapping_; }
  // When true, `update` stores replacement keys unchanged instead of numbering them.
  bool skip_format_duplicates() const noexcept { return skip_format_duplicates_; }

  // Returns a copy of the mapping (entity types without pairs included, with an empty inner
  // mapping), independent of later updates.
  MappingDataType data() const { return mapping_; }

  // Merges `new_mapping` (deanonymizer orientation): per entity type, placeholders are numbered
  // from one more than the pairs stored for that type (skipping numbers in use); an original
  // already stored under the type, or stored earlier in this call under any type, is skipped.
  void update(const MappingDataType& new_mapping);

  // Merges `pairs` as `update` does (grouped by entity type in order of first appearance) and
  // returns, per input pair, the replacement under which its original is now stored (under its
  // own type, or under another type when this call stored it there first), or nullopt when the
  // pair was ambiguous and not stored. Placeholder numbers for which `in_use` holds are passed
  // over like the ones stored.
  std::vector<std::optional<std::string>> update_pairs(const std::vector<MappingPair>& pairs,
                                                       const KeyInUse& in_use = nullptr);
  // The same, returning per input pair the index in `pairs()` of the pair that holds its
  // original, or kNoPair when it was ambiguous and not stored.
  std::vector<std::size_t> update_pairs_indexed(const std::vector<MappingPair>& pairs,
                                                const KeyInUse& in_use = nullptr);

  // Gives the pair at `index` the numbered placeholder of its entity type in place of its
  // replacement, keeping its place, and returns that placeholder; the number is the one the pair
  // would have got as a placeholder in the first place (its place among the type's pairs, plus
  // 1), or the next that is neither stored nor `in_use`. For a pair whose replacement cannot be
  // found again where it stands (a fake value glued to a word): only while no output holds its
  // old replacement, that is within the call that stored it. Returns nullopt, changing nothing,
  // when the replacement is a placeholder already or is not this pair's own.
  std::optional<std::string> renumber_as_placeholder(std::size_t index,
                                                     const KeyInUse& in_use = nullptr);

  // Returns a numbered placeholder ("<PERSON_3>") that stands for `original` under
  // `entity_type`: the one stored for it already, else a new pair under the next number that is
  // neither stored nor `in_use`. The first replacement stored for the original stays its first
  // (`replacement_for`); the new pair is appended, so the inverted mapping prefers it.
  std::string placeholder_for(const std::string& entity_type, const std::string& original,
                              const KeyInUse& in_use = nullptr);

  // Marks an index of no pair; the anonymiser's indexes into pairs use it too.
  static constexpr std::size_t kNoPair = static_cast<std::size_t>(-1);

  // Returns every stored pair in insertion order.
  const std::vector<MappingPair>& pairs() const noexcept { return log_; }
  // Returns the index in `pairs()` of the pair stored first for `original` under `entity_type`,
  // or kNoPair.
  std::size_t index_of(const std::string& entity_type, const std::string& original) const;
  // Returns the replacement stored first for `original` under `entity_type`, or nullptr; valid
  // until the store next changes.
  const std::string* replacement_for(const std::string& entity_type,
                                     const std::string& original) const;
  // True when `replacement` (compared without regard to case) is stored for some original.
  bool contains_replacement(std::string_view replacement) const;
  // Returns the index in `pairs()` of the pair stored first under the replacement whose simple
  // case folding is `folded`, or kNoPair.
  std::size_t index_of_replacement(std::u32string_view folded) const;
  // True when `replacement` (compared without regard to case) stands for two different
  // originals; restoring leaves such a replacement as written.
  bool is_ambiguous(std::string_view replacement) const;
  // Returns the case-folded forms of the ambiguous replacements.
  const std::unordered_set<std::u32string>& ambiguous_replacements() const noexcept {
    return ambiguous_;
  }
  // Returns an identity that changes whenever the content is replaced wholesale (construction,
  // assignment), so caches built from `pairs()` know when to start again.
  std::uint64_t generation() const noexcept { return generation_.value(); }

  bool operator==(const DeanonymizerMapping& other) const {
    return mapping_ == other.mapping_ && skip_format_duplicates_ == other.skip_format_duplicates_;
  }

 private:
  // A process-wide unique number, renewed by every construction, copy, move and assignment (a
  // move renews the source's too), so no two stores, nor one store before and after it was
  // replaced, share one.
  class Generation {
   public:
    Generation() noexcept : value_(next()) {}
    Generation(const Generation& /*other*/) noexcept : value_(next()) {}
    Generation(Generation&& other) noexcept : value_(next()) { other.value_ = next(); }
    Generation& operator=(const Generation& /*other*/) noexcept {
      value_ = next();
      return *this;
    }
    Generation& operator=(Generation&& other) noexcept {
      value_ = next();
      other.value_ = next();
      return *this;
    }
    std::uint64_t value() const noexcept { return value_; }

   private:
    static std::uint64_t next() noexcept;
    std::uint64_t value_;
  };

  // A replacement key with its case-folded form and that form's hash; one serves the numbering
  // of many keys, so its buffers are reused.
  struct FoldedKey {
    std::string key;
    std::u32string folded;
    std::uint64_t hash = 0;
  };
  // An entity type and original with the hash the index of originals files them under.
  struct OriginalKey {
    const std::string& entity_type;
    const std::string& original;
    std::uint64_t hash;
  };

  // Sets `out` to `placeholder` ("<PERSON>") numbered with the first number from `count` on that
  // no stored replacement holds in any case and `in_use` does not claim, and leaves `count` at
  // that number: the store's one numbering rule.
  void number_placeholder(const std::string& placeholder, std::size_t& count,
                          const KeyInUse& in_use, FoldedKey& out) const;
  // Appends the pair of `original` and `key.key` (which it takes) to `inner`, which is
  // mapping_[original.entity_type], and to the log; indexes it under the original when
  // `new_original` and under the folded key when `new_folded_key`.
  void store(StringMapping& inner, const OriginalKey& original, FoldedKey& key, bool new_folded_key,
             bool new_original = true);
  void rebuild_indexes();

  MappingDataType mapping_;
  bool skip_format_duplicates_ = false;
  std::vector<MappingPair> log_;
  // Adds log_[index], whose replacement folds to `folded_key`, to the indexes below; returns the
  // index of the pair first stored under that folded replacement (`index` when it is new).
  std::size_t index_pair(std::size_t index, std::u32string_view folded_key);
  std::size_t find_original(const std::string& entity_type, const std::string& original) const;
  std::size_t find_original(std::uint64_t hash, const std::string& entity_type,
                            const std::string& original) const;
  std::size_t find_folded_key(std::u32string_view folded_key) const;
  std::size_t find_folded_key(std::uint64_t hash, std::u32string_view folded_key) const;
  std::u32string_view folded_key(std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : folded_end_[index - 1];
    return std::u32string_view(folded_keys_).substr(begin, folded_end_[index] - begin);
  }

  // (entity type, original) -> index in log_ of the first pair stored for it.
  HashIndex by_original_;
  // case-folded replacement -> index in log_ of the first pair stored under it (whose original
  // it stands for).
  HashIndex by_folded_key_;
  // The case-folded replacement of every pair of log_, one after another; pair i's ends at
  // folded_end_[i].
  std::u32string folded_keys_;
  std::vector<std::uint32_t> folded_end_;
  std::unordered_set<std::u32string> ambiguous_;
  // (length of the entity type, ':', entity type, original) -> the numbered placeholder
  // placeholder_for gave it.
  std::unordered_map<std::string, std::string> placeholders_;
  Generation generation_;
};

// Returns the per-call mapping of one run: `analyzer_results` and the items of
// `anonymizer_results` are sorted by start in place and paired by position (pairing stops at the
// shorter list); the original is the text of the result's span, filed under the item's entity
// type. An original already paired in this call (compared lower-cased) is skipped; a repeated
// replacement is numbered from 2 unless `skip_format_duplicates`. With `is_reversed` the inner
// mapping is {replacement: original}, else {original: replacement}.
MappingDataType create_anonymizer_mapping(
    const std::string& original_text,
    std::vector<presidio_analyzer::RecognizerResult>& analyzer_results,
    presidio_anonymizer::EngineResult& anonymizer_results, bool is_reversed = false,
    bool skip_format_duplicates = false);

// One difference found by `get_dict_diff`.
struct DictDiff {
  std::string pii_type;
  std::string anonymized_value;
  std::string pii_value;

  bool operator==(const DictDiff&) const = default;
};

// Returns the pairs of `second_mapping` whose value differs from the one `first_mapping` holds
// under the same entity type and key. Throws std::out_of_range when `first_mapping` lacks one.
std::vector<DictDiff> get_dict_diff(const MappingDataType& first_mapping,
                                    const MappingDataType& second_mapping);

}  // namespace nubo_privacy::pii_detector::utils
