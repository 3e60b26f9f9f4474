// The anonymiser's matching machinery: indexes that find every stored original (or every stored
// replacement) in one pass over a text, whatever the size of the store, and the splice that
// writes the chosen replacements into the text.
//
//   detail::OriginalIndex index;
//   index.add("PERSON", "Budi", "<PERSON_1>");
//   const std::u32string cps = U"Halo budi!";
//   auto spans = index.select(cps);
//   detail::splice(text, spans, [&](const detail::Span& s) -> const std::string& {
//     return index.entry(s.entry).replacement;
//   });  // "Halo <PERSON_1>!"
//
// Matching is whole-word and case-insensitive under simple case folding, so a match always spans
// exactly as many code points as its pattern. No public header includes this one: it is the
// anonymiser's business. Not thread-safe for writing; a built index may be read from any thread.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/utils/deanonymizer_mapping.hpp"
#include "nubo_privacy/pii_detector/utils/hash_index.hpp"
#include "platform/host/detail/ascii_bytes.hpp"
#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector::utils::detail {

// Returns `s` with each code point replaced by its simple case folding, the equivalence that
// case-insensitive matching applies character by character.
std::u32string fold_case(std::u32string_view s);
std::u32string fold_case(std::string_view utf8);

// The simple case folding of one code point above ASCII (see fold_code_point).
char32_t fold_non_ascii(char32_t c);

// The simple case folding of one code point, as fold_case applies it; ASCII is answered inline.
inline char32_t fold_code_point(char32_t c) {
  if (c < 0x80) return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c;
  return fold_non_ascii(c);
}

// Per code point of `text`: 1 when it is a word character (nubo_host::is_word_char), else 0.
std::vector<char> word_flags(std::u32string_view text);

// True for the entity types whose values inside a URL are part of its address and stay as
// written (project, organisation and brand names).
bool is_url_preserved(std::string_view entity_type);

// True when `s` (UTF-8 or code points) has the shape of a numbered placeholder, in any case: "<",
// a type holding no bracket (possibly empty), "_", ASCII digits, ">" ("<ID_KTP_2>"). Numbering
// writes every placeholder in this shape.
template <class Text>
bool is_numbered_placeholder(const Text& s) {
  const std::size_t n = s.size();
  if (n < 4 || s[0] != '<' || s[n - 1] != '>') return false;
  std::size_t digits = n - 1;
  while (digits > 1 && s[digits - 1] >= '0' && s[digits - 1] <= '9') --digits;
  if (digits == n - 1 || s[digits - 1] != '_') return false;
  for (std::size_t i = 1; i + 1 < digits; ++i) {
    if (s[i] == '<' || s[i] == '>') return false;
  }
  return true;
}

// A set of patterns, each found in one scan of a text: a trie over the case-folded patterns is
// walked from each position that a whole-word match may start at (one not preceded by a word
// character). The trie only grows, so an index over an append-only store is extended in place
// instead of rebuilt.
//
// The trie is path-compressed: a node stands for a run of code points (its label, a slice of one
// shared buffer) and only branch points and pattern ends are nodes. Stored values share little
// beyond their first characters, so this keeps the edge table (the random-access part) small
// and turns most of a walk into a sequential comparison.
class FoldedTrie {
 public:
  FoldedTrie();

  // Adds `folded` (non-empty) as the pattern of `entry`; each entry is added once.
  void insert(std::u32string_view folded, std::uint32_t entry);

  // Calls on_hit(entry, start, end) for every occurrence of every pattern in `folded_text` that
  // starts at a position not preceded by a word character (`word` flags each position), or with
  // `anywhere` at any position, in order of start, then end, then insertion.
  template <class OnHit>
  void scan(const std::u32string& folded_text, const std::vector<char>& word, OnHit&& on_hit,
            bool anywhere = false) const {
    if (firsts_.empty()) return;
    const std::u32string_view text(folded_text);
    const auto same = [](char32_t c) { return c; };
    if (anywhere && firsts_.size() == 1) {
      // All patterns begin alike (placeholders with "<"): only those positions can match.
      for (std::size_t p = text.find(firsts_[0]); p != std::u32string_view::npos;
           p = text.find(firsts_[0], p + 1)) {
        walk(text, p, text[p], same, on_hit);
      }
      return;
    }
    for (std::size_t p = 0; p < text.size(); ++p) {
      if (!anywhere && p > 0 && word[p - 1]) continue;
      walk(text, p, text[p], same, on_hit);
    }
  }

  // The same as `scan` at word starts, over the text as written: each code point is folded where
  // the walk reads it, and a word start is told by nubo_host::is_word_char, so the text needs no
  // folded copy and no word flags. Of the ASCII word starts only those whose code point can
  // begin a pattern are walked (a table over the code points as written tells them). Where SSE2
  // is there, the starts of a run of sixteen ASCII code points are found together from a mask
  // of its word characters.
  template <class OnHit>
  void scan_text(std::u32string_view text, OnHit&& on_hit) const {
    if (firsts_.empty()) return;
    const char32_t* const data = text.data();
    const std::size_t n = text.size();
    const std::uint8_t* const ascii = ascii_.data();
    // Walks from `p`, which no word character precedes.
    const auto at_start = [&](std::size_t p) {
      const char32_t c = data[p];
      if (c >= 0x80) {
        walk(text, p, fold_non_ascii(c), fold_code_point, on_hit);
      } else if ((ascii[c] & kAsciiFirst) != 0 && may_start(data, n, p)) {
        walk(text, p, fold_code_point(c), fold_code_point, on_hit);
      }
    };
    bool after_word = false;  // the code point before p is a word character
    std::size_t p = 0;
#if defined(__SSE2__)
    for (; p + 16 <= n; p += 16) {
      const std::uint32_t word = ascii_word_mask(data + p);
      if (word == kNotAscii) {
        for (std::size_t q = p; q < p + 16; ++q) {
          if (!after_word) at_start(q);
          after_word = nubo_host::is_word_char(data[q]);
        }
        continue;
      }
      for (std::uint32_t starts = ~((word << 1) | (after_word ? 1U : 0U)) & 0xFFFFU; starts != 0;
           starts &= starts - 1) {
        at_start(p + static_cast<std::size_t>(std::countr_zero(starts)));
      }
      after_word = (word >> 15) != 0;
    }
#endif
    for (; p < n; ++p) {
      if (!after_word) at_start(p);
      after_word = nubo_host::is_word_char(data[p]);
    }
  }

 private:
  // Code points below this bound have a direct slot at the root: most positions of a text stop
  // at the root, so this lookup is the hot one.
  static constexpr char32_t kDenseRoot = 0x3000;
  // The bits of ascii_.
  static constexpr std::uint8_t kAsciiWord = 1;   // a word character
  static constexpr std::uint8_t kAsciiFirst = 2;  // folds to the first code point of a pattern
  static constexpr std::uint8_t kAsciiAlone = 4;  // folds to a pattern of one code point
  static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);

  // Open-addressing table of the other edges, (node, code point) -> child. Key 0 marks an empty
  // slot: it would be the root's edge for U+0000, which lives in the dense root instead.
  class EdgeTable {
   public:
    EdgeTable();

    std::uint32_t find(std::uint64_t key) const {
      // Most lookups of a scan ask for an edge that does not exist; the filter answers those
      // without touching the table, which outgrows the caches for a large store.
      if (!might_contain(key)) return 0;
      for (std::size_t i = slot(key);; i = (i + 1) & mask()) {
        if (slots_[i].key == key) return slots_[i].value;
        if (slots_[i].key == 0) return 0;
      }
    }

    // Points an existing key at `value`.
    void assign(std::uint64_t key, std::uint32_t value);
    void insert(std::uint64_t key, std::uint32_t value);

   private:
    static constexpr int kInitialShift = 60;  // 16 slots: 1 << (64 - shift)
    static constexpr std::size_t kFilterBitsPerSlot = 4;

    // Key and child side by side, so a probe touches one cache line.
    struct Slot {
      std::uint64_t key = 0;
      std::uint32_t value = 0;
    };

    // A one-hash Bloom filter over the keys, with four bits per slot (eight or more per key):
    // a clear bit proves the key absent; a set bit sends the lookup to the table.
    bool might_contain(std::uint64_t key) const {
      const std::size_t bit = filter_bit(key);
      return (filter_[bit / 64] >> (bit % 64)) & 1U;
    }
    std::size_t filter_bit(std::uint64_t key) const {
      return static_cast<std::size_t>((key * 0xC2B2AE3D27D4EB4FULL) >> (shift_ - 2));
    }

    std::size_t mask() const { return slots_.size() - 1; }
    // Fibonacci hashing: the top bits of the product depend on every bit of the key.
    std::size_t slot(std::uint64_t key) const {
      return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);
    }
    void grow();

    std::vector<Slot> slots_;
    std::vector<std::uint64_t> filter_;
    std::size_t size_ = 0;
    int shift_ = kInitialShift;
  };

#if defined(__SSE2__)
  // What ascii_word_mask gives for code points that are not all ASCII.
  static constexpr std::uint32_t kNotAscii = 0xFFFFFFFFU;

  // The word characters among the sixteen code points at `cps`, a bit each (bit k for cps[k]),
  // when all are ASCII; else kNotAscii. ASCII word characters are [0-9A-Za-z_].
  static std::uint32_t ascii_word_mask(const char32_t* cps) {
    __m128i v[4];
    for (int k = 0; k < 4; ++k)
      v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cps + 4 * k));
    const __m128i top = _mm_set1_epi32(0x7F);
    const __m128i above =
        _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi32(v[0], top), _mm_cmpgt_epi32(v[1], top)),
                     _mm_or_si128(_mm_cmpgt_epi32(v[2], top), _mm_cmpgt_epi32(v[3], top)));
    if (_mm_movemask_epi8(above) != 0) return kNotAscii;
    const __m128i bytes =
        _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3]));
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(nubo_host::detail::ascii_word_bytes(bytes)));
  }
#endif

  // False when no pattern can start at `p` of `data` (`n` code points), whose code point is ASCII
  // and folds to the first of some pattern: the next code point is ASCII too and no pattern of
  // two or more code points begins with the pair they fold to, nor is the first a pattern alone.
  bool may_start(const char32_t* data, std::size_t n, std::size_t p) const {
    if (p + 1 >= n || data[p + 1] >= 0x80 || (ascii_[data[p]] & kAsciiAlone) != 0) return true;
    const std::size_t pair = ascii_pair(fold_code_point(data[p]), fold_code_point(data[p + 1]));
    return ((ascii_pairs_[pair / 64] >> (pair % 64)) & 1U) != 0;
  }
  static std::size_t ascii_pair(char32_t first, char32_t second) {
    return (static_cast<std::size_t>(first) << 7) | static_cast<std::size_t>(second);
  }

  // Walks the trie from the root along `text` from `p`, whose first code point folds to
  // `first`, reading the others through `fold`; calls on_hit for every pattern end met.
  template <class Fold, class OnHit>
  void walk(std::u32string_view text, std::size_t p, char32_t first, Fold&& fold,
            OnHit& on_hit) const {
    const std::size_t n = text.size();
    const char32_t* labels = labels_.data();
    std::uint32_t node = child(0, first);
    std::size_t q = p;
    while (node != 0) {
      const std::uint32_t size = label_size_[node];
      if (size > n - q) return;
      const char32_t* label = labels + label_start_[node];
      std::uint32_t k = 1;
      while (k < size && label[k] == fold(text[q + k])) ++k;
      if (k < size) return;
      q += size;
      for (std::uint32_t e = first_entry_[node]; e != kNone; e = next_entry_[e]) {
        on_hit(e, p, q);
      }
      if (q >= n) return;
      node = child(node, fold(text[q]));
    }
  }

  static std::uint64_t edge_key(std::uint32_t node, char32_t c) {
    return (static_cast<std::uint64_t>(node) << 32) | static_cast<std::uint64_t>(c);
  }

  std::uint32_t child(std::uint32_t node, char32_t c) const {
    // The dense root is made on the first pattern, so an index that never gets one costs no
    // more than its empty vectors.
    if (node == 0 && c < kDenseRoot) return c < root_.size() ? root_[c] : 0;
    return edges_.find(edge_key(node, c));
  }

  // Makes `to` the child of `node` under `c`, redirecting the edge when it `exists`, else adding
  // it.
  void set_child(std::uint32_t node, char32_t c, std::uint32_t to, bool exists);
  std::uint32_t new_node(std::uint32_t label_start, std::uint32_t label_size);

  std::vector<std::uint32_t> root_;
  EdgeTable edges_;
  std::vector<std::uint32_t> first_entry_;  // per node
  std::vector<std::uint32_t> label_start_;  // per node: its label in labels_
  std::vector<std::uint32_t> label_size_;   // per node (the root's label is empty)
  std::vector<std::uint32_t> next_entry_;   // per entry
  std::u32string labels_;
  std::vector<char32_t> firsts_;  // the first code points of the patterns, each once
  // Per ASCII code point as written: kAsciiWord, kAsciiFirst and kAsciiAlone.
  std::array<std::uint8_t, 0x80> ascii_{};
  // A bit per pair of ASCII code points (ascii_pair) that begins a pattern.
  std::array<std::uint64_t, 0x80 * 0x80 / 64> ascii_pairs_{};
};

// A set of claimed, pairwise disjoint, non-empty spans, kept as a bit per claimed code point:
// a claim and a test cost the span's length in words, and claims allocate nothing once the bits
// reach the end of the last one.
class ClaimedSpans {
 public:
  // True when [start, end) overlaps a claimed span (touching is no overlap).
  bool overlaps(std::size_t start, std::size_t end) const;
  void claim(std::size_t start, std::size_t end);

 private:
  std::vector<std::uint64_t> bits_;
};

// A span of a text chosen for replacement, with the index entry that matched it.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint32_t entry = 0;
};

// The originals of a mapping in the anonymizer orientation, indexed for one-pass matching.
class OriginalIndex {
 public:
  struct Entry {
    std::uint32_t type = 0;    // index into the types seen
    std::uint32_t length = 0;  // of the original, in code points
    // Kept as UTF-8: its byte order is the code-point order, and it takes a quarter of the space.
    std::string original;
    std::string replacement;
    bool phone = false;
    bool url_preserved = false;
  };

  // Tells whether a match [start, end) is to be passed over without claiming anything.
  using Excluded = std::function<bool(std::size_t start, std::size_t end)>;

  // Adds one pair; for a type and original added already, the first replacement stays (a store
  // lists its first replacement of a value first, and that is the one outputs use). A blank
  // original is only counted. Throws nubo_host::UnicodeError when the original or the
  // replacement is not valid UTF-8.
  void add(const std::string& entity_type, const std::string& original,
           const std::string& replacement);
  // Sets the replacement of a type and original added already; does nothing for others.
  void reassign(const std::string& entity_type, const std::string& original,
                const std::string& replacement);

  // Returns the matches to replace, in start order: per entry (longest original first, URL
  // preserved types first among equals, then by type, original and replacement) its
  // non-overlapping whole-word occurrences ("PHONE_NUMBER" originals with phone-number
  // boundaries), each taken unless an earlier entry claimed part of it; matches of URL preserved
  // types that lie in a URL are dropped. A match for which `excluded` holds is passed over.
  std::vector<Span> select(std::u32string_view text, const Excluded& excluded = {}) const;

  const Entry& entry(std::size_t id) const { return entries_[id]; }
  // Returns the entity type of an entry.
  const std::string& type_of(const Entry& entry) const { return types_[entry.type]; }
  // The number of distinct (type, original) pairs added with a blank original.
  std::size_t blank_count() const noexcept { return blank_count_; }

 private:
  std::uint32_t type_id(const std::string& entity_type);
  // A key whose order agrees with the order `select` takes entries in wherever two keys differ.
  std::uint64_t order_key(const Entry& entry) const;
  // Returns the entry of (type, original), or HashIndex::kNone; `hash` is key_hash of both.
  std::uint32_t find(std::uint32_t type, const std::string& original, std::uint64_t hash) const;
  static std::uint64_t key_hash(std::uint32_t type, const std::string& original);

  FoldedTrie trie_;
  std::vector<Entry> entries_;
  std::vector<std::string> types_;        // the entity types seen, each once
  std::vector<std::uint32_t> type_rank_;  // per type: its place among types_ by name
  // Entry ids by (type, original): the keys live in the entries, so adding a pair copies
  // neither again.
  HashIndex by_key_;
  std::set<std::pair<std::uint32_t, std::string>> blank_keys_;
  std::size_t blank_count_ = 0;
  std::u32string folded_;  // the original being added, folded
};

// The replacements of a store, indexed for one-pass restoring. A replacement is found where
// no word character touches one of its word-character edges: a placeholder ("<PERSON_1>")
// wherever it stands, so a value glued to a word comes back too.
class ReplacementIndex {
 public:
  struct Entry {
    std::u32string folded;
    std::string original;
    std::size_t length = 0;
    std::uint32_t pair = 0;  // the index of the store's pair, as given to `add`
    bool word_last = false;  // ends with a word character
  };

  // Adds one pair, the store's pair at `pair` (kept for the caller); a blank replacement, or one
  // whose folded form is indexed already (the store keeps one original per folded key), is
  // passed over.
  void add(const std::string& replacement, const std::string& original, std::size_t pair = 0);

  // Returns the spans to restore, in start order: longest replacement first, then in stored
  // order, each occurrence taken unless a longer (or earlier) one claimed part of it. The
  // replacements `store` marks ambiguous are left as written.
  std::vector<Span> select(const std::u32string& folded, const std::vector<char>& word,
                           const DeanonymizerMapping& store) const;

  const Entry& entry(std::size_t id) const { return entries_[id]; }
  bool empty() const noexcept { return entries_.empty(); }
  // True when some replacement begins or ends with a word character, so that `select` reads the
  // word flags at all (placeholders alone never do).
  bool reads_word_flags() const noexcept { return reads_word_flags_; }

 private:
  // Replacements that begin with a word character are looked for only at the positions a word
  // may start at; the others (placeholders) at every position.
  FoldedTrie word_trie_;
  FoldedTrie other_trie_;
  std::vector<Entry> entries_;
  std::unordered_set<std::u32string> keys_;
  bool reads_word_flags_ = false;
};

// The indexes of one store, extended as the store grows and rebuilt when it is replaced. Each
// index catches up on its own, so anonymising never pays for the restoring index.
class StoreIndexes {
 public:
  const OriginalIndex& originals(const DeanonymizerMapping& current);
  const ReplacementIndex& replacements(const DeanonymizerMapping& current);
  // The replacements that are no numbered placeholder (fake values, texts of custom operators):
  // where a text holds one, restoring would take it. Numbered placeholders are told by their
  // shape alone, so a store of placeholders costs this index nothing.
  const ReplacementIndex& other_replacements(const DeanonymizerMapping& current);
  // Takes note that `current` gave its pair at `index` a new replacement (see
  // DeanonymizerMapping::renumber_as_placeholder).
  void reassigned(const DeanonymizerMapping& current, std::size_t index);

 private:
  void reset_if_replaced(const DeanonymizerMapping& current);

  const DeanonymizerMapping* store_ = nullptr;
  std::uint64_t generation_ = 0;
  std::size_t originals_consumed_ = 0;
  std::size_t replacements_consumed_ = 0;
  std::size_t other_replacements_consumed_ = 0;
  OriginalIndex originals_;
  ReplacementIndex replacements_;
  ReplacementIndex other_replacements_;
};

// Returns `text` with the sorted, disjoint `spans` replaced by what `replacement_of` gives.
// The text between spans is copied from the UTF-8 bytes; their offsets come from
// nubo_host::ByteOffsets, which passes over ASCII without reading it.
template <class ReplacementOf>
std::string splice(const nubo_host::Text& text, const std::vector<Span>& spans,
                   ReplacementOf&& replacement_of) {
  const std::string_view bytes = text.utf8();
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  nubo_host::ByteOffsets byte_offset(text);
  std::size_t byte = 0;
  for (const Span& span : spans) {
    const std::size_t from = byte_offset(span.start);
    out.append(bytes, byte, from - byte);
    out += replacement_of(span);
    byte = byte_offset(span.end);
  }
  out.append(bytes, byte, bytes.size() - byte);
  return out;
}

}  // namespace nubo_privacy::pii_detector::utils::detail
