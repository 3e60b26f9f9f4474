#include "nubo_privacy/pii_detector/text_anonymizer.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/constants.hpp"
#include "nubo_privacy/pii_detector/utils/error_boundary.hpp"
#include "nubo_privacy/pii_detector/utils/pseudo_anonymizer_mapping.hpp"
#include "nubo_privacy/pii_detector/utils/url_detection.hpp"
#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"
#include "platform/nubo_core/logging.hpp"

namespace nubo_privacy::pii_detector {

namespace detail {

// Every stored original (or replacement) is found in one scan of the text, whatever the size of
// the mapping: a trie over the case-folded patterns is walked from each position that a
// whole-word match may start at (one not preceded by a word character). Case-insensitive
// matching compares code point by code point under simple case folding, so a match always spans
// exactly as many code points as its pattern. The trie only grows, so an index over an
// append-only store is extended in place instead of rebuilt.
//
// The trie is path-compressed: a node stands for a run of code points (its label, a slice of one
// shared buffer) and only branch points and pattern ends are nodes. Stored values share little
// beyond their first characters, so this keeps the edge table (the random-access part) small
// and turns most of a walk into a sequential comparison.
class FoldedTrie {
 public:
  FoldedTrie()
      : root_(kDenseRoot, 0), first_entry_(1, kNone), label_start_(1, 0), label_size_(1, 0) {}

  // Adds `folded` (non-empty) as the pattern of `entry`; each entry is added once.
  void insert(std::u32string_view folded, std::uint32_t entry) {
    std::uint32_t node = 0;
    std::size_t i = 0;
    while (i < folded.size()) {
      const char32_t c = folded[i];
      const std::uint32_t next = child(node, c);
      if (next == 0) {
        if (node == 0) firsts_.push_back(c);
        const std::uint32_t leaf = new_node(static_cast<std::uint32_t>(labels_.size()),
                                            static_cast<std::uint32_t>(folded.size() - i));
        labels_.append(folded.substr(i));
        set_child(node, c, leaf);
        node = leaf;
        break;
      }
      // Length of the common prefix of the child's label and the rest of the pattern.
      const std::uint32_t start = label_start_[next];
      const std::uint32_t size = label_size_[next];
      std::uint32_t k = 1;
      while (k < size && i + k < folded.size() && labels_[start + k] == folded[i + k]) ++k;
      if (k < size) {
        // Split the child's label: a new node takes its first k code points, the child keeps
        // the rest (and its own entries and children).
        const std::uint32_t mid = new_node(start, k);
        label_start_[next] = start + k;
        label_size_[next] = size - k;
        set_child(node, c, mid);
        set_child(mid, labels_[start + k], next);
        node = mid;
      } else {
        node = next;
      }
      i += k;
    }
    // Entries ending at one node form a list, in insertion order.
    if (next_entry_.size() <= entry) next_entry_.resize(entry + 1, kNone);
    std::uint32_t* link = &first_entry_[node];
    while (*link != kNone) link = &next_entry_[*link];
    *link = entry;
  }

  // Calls on_hit(entry, start, end) for every occurrence of every pattern in `folded_text` that
  // starts at a position not preceded by a word character (`word` flags each position), or with
  // `anywhere` at any position, in order of start, then end, then insertion.
  template <class OnHit>
  void scan(const std::u32string& folded_text, const std::vector<char>& word, OnHit&& on_hit,
            bool anywhere = false) const {
    if (firsts_.empty()) return;
    const std::size_t n = folded_text.size();
    const char32_t* text = folded_text.data();
    const char32_t* labels = labels_.data();
    const auto walk = [&](std::size_t p) {
      std::uint32_t node = 0;
      std::size_t q = p;
      while (q < n) {
        node = child(node, text[q]);
        if (node == 0) break;
        const std::uint32_t size = label_size_[node];
        if (size > n - q) break;
        const char32_t* label = labels + label_start_[node];
        std::uint32_t k = 1;
        while (k < size && label[k] == text[q + k]) ++k;
        if (k < size) break;
        q += size;
        for (std::uint32_t e = first_entry_[node]; e != kNone; e = next_entry_[e]) {
          on_hit(e, p, q);
        }
      }
    };
    if (anywhere && firsts_.size() == 1) {
      // All patterns begin alike (placeholders with "<"): only those positions can match.
      for (std::size_t p = folded_text.find(firsts_[0]); p != std::u32string::npos;
           p = folded_text.find(firsts_[0], p + 1)) {
        walk(p);
      }
      return;
    }
    for (std::size_t p = 0; p < n; ++p) {
      if (!anywhere && p > 0 && word[p - 1]) continue;
      walk(p);
    }
  }

 private:
  // Code points below this bound have a direct slot at the root: most positions of a text stop
  // at the root, so this lookup is the hot one.
  static constexpr char32_t kDenseRoot = 0x3000;

  // Open-addressing table of the other edges, (node, code point) -> child. Key 0 marks an empty
  // slot: it would be the root's edge for U+0000, which lives in the dense root instead.
  class EdgeTable {
   public:
    EdgeTable() : slots_(16) {}  // 16 = 1 << (64 - shift_)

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
    void assign(std::uint64_t key, std::uint32_t value) {
      for (std::size_t i = slot(key);; i = (i + 1) & mask()) {
        if (slots_[i].key == key) {
          slots_[i].value = value;
          return;
        }
      }
    }

    void insert(std::uint64_t key, std::uint32_t value) {
      if ((size_ + 1) * 2 > slots_.size()) grow();
      std::size_t i = slot(key);
      while (slots_[i].key != 0) i = (i + 1) & mask();
      slots_[i] = {key, value};
      ++size_;
      const std::size_t bit = filter_bit(key);
      filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }

   private:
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
    void grow() {
      std::vector<Slot> slots(slots_.size() * 2);
      slots.swap(slots_);
      size_ = 0;
      --shift_;
      filter_.assign(slots_.size() * 4 / 64, 0);
      for (const Slot& s : slots) {
        if (s.key != 0) insert(s.key, s.value);
      }
    }

    std::vector<Slot> slots_;
    std::vector<std::uint64_t> filter_ = std::vector<std::uint64_t>(1, 0);  // 4 bits per slot
    std::size_t size_ = 0;
    int shift_ = 60;
  };

  static std::uint64_t edge_key(std::uint32_t node, char32_t c) {
    return (static_cast<std::uint64_t>(node) << 32) | static_cast<std::uint64_t>(c);
  }

  std::uint32_t child(std::uint32_t node, char32_t c) const {
    if (node == 0 && c < kDenseRoot) return root_[c];
    return edges_.find(edge_key(node, c));
  }

  // Makes `to` the child of `node` under `c`, adding the edge or redirecting an existing one.
  void set_child(std::uint32_t node, char32_t c, std::uint32_t to) {
    if (node == 0 && c < kDenseRoot) {
      root_[c] = to;
    } else if (edges_.find(edge_key(node, c)) != 0) {
      edges_.assign(edge_key(node, c), to);
    } else {
      edges_.insert(edge_key(node, c), to);
    }
  }

  std::uint32_t new_node(std::uint32_t label_start, std::uint32_t label_size) {
    const auto id = static_cast<std::uint32_t>(first_entry_.size());
    first_entry_.push_back(kNone);
    label_start_.push_back(label_start);
    label_size_.push_back(label_size);
    return id;
  }

  static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);

  std::vector<std::uint32_t> root_;
  EdgeTable edges_;
  std::vector<std::uint32_t> first_entry_;  // per node
  std::vector<std::uint32_t> label_start_;  // per node: its label in labels_
  std::vector<std::uint32_t> label_size_;   // per node (the root's label is empty)
  std::vector<std::uint32_t> next_entry_;   // per entry
  std::u32string labels_;
  std::vector<char32_t> firsts_;  // the first code points of the patterns, each once
};

}  // namespace detail

namespace {

using presidio_analyzer::RecognizerResult;
using utils::UrlSpan;

constexpr std::size_t kMaxFakeDraws = 32;

std::shared_ptr<spdlog::logger> module_logger() {
  static const auto logger =
      nubo_core::LoggerManager().get_logger("nubo_privacy.pii_detector.text_anonymizer");
  return logger;
}

// Values of these types inside a URL are part of its address and stay as written.
bool is_url_preserved(std::string_view entity_type) {
  return entity_type == Entities::PROJECT.value() ||
         entity_type == Entities::ORGANIZATION_NAME.value() ||
         entity_type == Entities::BRAND_NAME.value();
}

// \w of the regex layer (letters, numbers and the underscore, in the regex library's Unicode
// version), read from the regex layer itself once per process so the two never disagree.
bool is_word_char(char32_t c) {
  static const std::vector<bool> table = [] {
    std::u32string all;
    all.reserve(0x110000);
    for (char32_t cp = 1; cp < 0x110000; ++cp) {
      all.push_back(cp >= 0xD800 && cp < 0xE000 ? U' ' : cp);  // surrogates are no characters
    }
    std::vector<bool> word(0x110000, false);
    const auto pattern = nubo_host::Regex::compile(std::string_view(R"(\w+)"));
    pattern->for_each(all, [&](const nubo_host::Match& m) {
      for (std::size_t i = m.start(); i < m.end(); ++i) word[i + 1] = true;
      return true;
    });
    return word;
  }();
  return c < table.size() && table[c];
}

std::vector<char> word_flags(const std::u32string& text) {
  // ASCII, most of any text, is looked up in a small table taken from the full one.
  static const std::array<char, 128> ascii = [] {
    std::array<char, 128> table{};
    for (char32_t c = 0; c < 128; ++c) table[c] = is_word_char(c) ? 1 : 0;
    return table;
  }();
  std::vector<char> flags(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    flags[i] = c < 128 ? ascii[c] : (is_word_char(c) ? 1 : 0);
  }
  return flags;
}

bool is_regex_space(const std::u32string& text, std::size_t pos) {
  static const auto space = nubo_host::Regex::compile(std::string_view(R"(\s)"));
  return space->match(text, pos).has_value();
}

// The phone-number boundaries of detection: nothing glued on the left that makes the digits part
// of a word, URL, path or identifier; on the right the same, except that sentence punctuation
// followed by white space or the end of the text may follow.
bool phone_boundaries_hold(const std::u32string& text, const std::vector<char>& word,
                           std::size_t start, std::size_t end) {
  static constexpr std::u32string_view kLeft = U"/-_.~:?#=&%;@";
  static constexpr std::u32string_view kRight = U"/-_~#=&%;@";
  static constexpr std::u32string_view kSentence = U".:?";
  if (start > 0 && (word[start - 1] || kLeft.find(text[start - 1]) != std::u32string_view::npos)) {
    return false;
  }
  if (end >= text.size()) return true;
  const char32_t next = text[end];
  if (word[end] || kRight.find(next) != std::u32string_view::npos) return false;
  if (kSentence.find(next) != std::u32string_view::npos) {
    return end + 1 >= text.size() || is_regex_space(text, end + 1);
  }
  return true;
}

// Set of claimed, pairwise disjoint, non-empty spans.
class ClaimedSpans {
 public:
  // True when [start, end) overlaps a claimed span (touching is no overlap).
  bool overlaps(std::size_t start, std::size_t end) const {
    auto it = spans_.lower_bound(end);
    if (it == spans_.begin()) return false;
    return std::prev(it)->second > start;
  }
  void claim(std::size_t start, std::size_t end) { spans_.emplace(start, end); }

 private:
  std::map<std::size_t, std::size_t> spans_;
};

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint32_t entry = 0;
};

// Hits of one scan grouped per entry; within an entry in start order.
struct Hit {
  std::uint32_t entry = 0;
  std::uint32_t start = 0;
};

template <class Less>
std::vector<std::pair<std::size_t, std::size_t>> group_hits(std::vector<Hit>& hits, Less&& less) {
  std::stable_sort(hits.begin(), hits.end(),
                   [](const Hit& a, const Hit& b) { return a.entry < b.entry; });
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (std::size_t i = 0; i < hits.size();) {
    std::size_t j = i;
    while (j < hits.size() && hits[j].entry == hits[i].entry) ++j;
    ranges.emplace_back(i, j);
    i = j;
  }
  std::sort(ranges.begin(), ranges.end(), [&](const auto& a, const auto& b) {
    return less(hits[a.first].entry, hits[b.first].entry);
  });
  return ranges;
}

// The originals of a mapping in the anonymizer orientation, indexed for one-pass matching.
struct OriginalIndex {
  struct Entry {
    std::uint32_t type = 0;    // index into `types`
    std::uint32_t length = 0;  // of the original, in code points
    // Kept as UTF-8: its byte order is the code-point order, and it takes a quarter of the space.
    std::string original;
    std::string replacement;
    bool phone = false;
    bool url_preserved = false;
  };

  detail::FoldedTrie trie;
  std::vector<Entry> entries;
  std::vector<std::string> types;  // the entity types seen, each once
  std::size_t blank_count = 0;

  // Adds (or, for an existing type and original, replaces the replacement of) one pair.
  void add(const std::string& entity_type, const std::string& original,
           const std::string& replacement) {
    // Spliced into the output as it is, so it must be text itself.
    if (!nubo_host::is_valid_utf8(replacement)) {
      throw nubo_host::UnicodeError("A replacement of the mapping is not valid UTF-8.");
    }
    const std::uint32_t type = type_id(entity_type);
    std::u32string cps = nubo_host::utf8_to_utf32(original);
    if (nubo_host::strip(std::u32string_view(cps)).empty()) {
      // A blank original never matches; each (type, original) is counted once.
      if (blank_keys_.emplace(type, original).second) ++blank_count;
      return;
    }
    const std::uint64_t hash = key_hash(type, original);
    if (const std::uint32_t found = by_key_.find(hash,
                                                 [&](std::uint32_t e) {
                                                   return entries[e].type == type &&
                                                          entries[e].original == original;
                                                 });
        found != utils::detail::HashIndex::kNone) {
      entries[found].replacement = replacement;
      return;
    }
    const auto id = static_cast<std::uint32_t>(entries.size());
    trie.insert(utils::detail::fold_case(cps), id);
    const std::string& type_name = types[type];
    entries.push_back({type, static_cast<std::uint32_t>(cps.size()), original, replacement,
                       type_name == Entities::PHONE_NUMBER.value(), is_url_preserved(type_name)});
    by_key_.insert(hash, id);
  }

  // Returns the matches to replace, in start order: per entry (longest original first, URL
  // preserved types first among equals, then by type, original and replacement) its
  // non-overlapping occurrences, each taken unless an earlier entry claimed part of it. A match
  // for which `excluded(start, end)` holds is passed over without claiming anything.
  std::vector<Span> select(const std::u32string& text, const std::u32string& folded,
                           const std::vector<char>& word) const {
    return select(text, folded, word, [](std::size_t, std::size_t) { return false; });
  }
  template <class Excluded>
  std::vector<Span> select(const std::u32string& text, const std::u32string& folded,
                           const std::vector<char>& word, Excluded&& excluded) const {
    std::vector<Hit> hits;
    trie.scan(folded, word, [&](std::uint32_t e, std::size_t start, std::size_t end) {
      const Entry& entry = entries[e];
      if (entry.phone ? !phone_boundaries_hold(text, word, start, end)
                      : (end < text.size() && word[end])) {
        return;
      }
      hits.push_back({e, static_cast<std::uint32_t>(start)});
    });
    if (hits.empty()) return {};
    auto ranges = group_hits(hits, [this](std::uint32_t a, std::uint32_t b) {
      const Entry& x = entries[a];
      const Entry& y = entries[b];
      if (x.length != y.length) return x.length > y.length;
      if (x.url_preserved != y.url_preserved) return x.url_preserved;
      if (x.type != y.type) return types[x.type] < types[y.type];
      if (x.original != y.original) return x.original < y.original;
      return x.replacement < y.replacement;
    });
    ClaimedSpans claimed;
    std::vector<Span> selected;
    // A match of a URL preserved type claims its span whether or not it lies in a URL, so the
    // URLs are looked for once, at the end, and only around those matches.
    std::vector<utils::UrlSpan> url_checked;
    for (const auto& [first, last] : ranges) {
      const Entry& entry = entries[hits[first].entry];
      std::size_t previous_end = 0;
      for (std::size_t i = first; i < last; ++i) {
        const std::size_t start = hits[i].start;
        const std::size_t end = start + entry.length;
        if (start < previous_end) continue;  // the same pattern never matches overlapping
        previous_end = end;
        if (excluded(start, end) || claimed.overlaps(start, end)) continue;
        claimed.claim(start, end);
        if (entry.url_preserved) url_checked.push_back({start, end});
        selected.push_back({start, end, hits[i].entry});
      }
    }
    if (!url_checked.empty()) {
      const std::vector<utils::UrlSpan> urls =
          utils::find_url_spans_near(text, std::move(url_checked));
      std::erase_if(selected, [&](const Span& s) {
        return entries[s.entry].url_preserved && utils::overlaps_any_url_span(s.start, s.end, urls);
      });
    }
    std::sort(selected.begin(), selected.end(),
              [](const Span& a, const Span& b) { return a.start < b.start; });
    return selected;
  }

 private:
  static std::uint64_t key_hash(std::uint32_t type, const std::string& original) {
    return utils::detail::HashIndex::mix(std::hash<std::string_view>{}(original)*31 + type);
  }

  std::uint32_t type_id(const std::string& entity_type) {
    for (std::size_t i = types.size(); i > 0; --i) {
      if (types[i - 1] == entity_type) return static_cast<std::uint32_t>(i - 1);
    }
    types.push_back(entity_type);
    return static_cast<std::uint32_t>(types.size() - 1);
  }

  // Entry ids by (type, original): the keys live in the entries, so adding a pair copies
  // neither again.
  utils::detail::HashIndex by_key_;
  std::set<std::pair<std::uint32_t, std::string>> blank_keys_;
};

// The replacements of a store, indexed for one-pass restoring. A replacement is found where
// no word character touches one of its word-character edges: a placeholder ("<PERSON_1>")
// wherever it stands, so a value glued to a word comes back too.
struct ReplacementIndex {
  struct Entry {
    std::u32string folded;
    std::string original;
    std::size_t length = 0;
    bool word_last = false;  // ends with a word character
  };

  // Replacements that begin with a word character are looked for only at the positions a word
  // may start at; the others (placeholders) at every position.
  detail::FoldedTrie word_trie;
  detail::FoldedTrie other_trie;
  std::vector<Entry> entries;
  std::unordered_set<std::u32string> keys;

  void add(const std::string& replacement, const std::string& original) {
    std::u32string cps = nubo_host::utf8_to_utf32(replacement);
    // A blank replacement would match between any two non-word characters.
    if (nubo_host::strip(std::u32string_view(cps)).empty()) return;
    std::u32string folded = utils::detail::fold_case(cps);
    if (!keys.insert(folded).second) return;  // the store keeps one original per folded key
    const auto id = static_cast<std::uint32_t>(entries.size());
    (is_word_char(cps.front()) ? word_trie : other_trie).insert(folded, id);
    entries.push_back({std::move(folded), original, cps.size(), is_word_char(cps.back())});
  }

  // Returns the spans to restore, in start order: longest replacement first, then in stored
  // order, each occurrence taken unless a longer (or earlier) one claimed part of it.
  std::vector<Span> select(const std::u32string& folded, const std::vector<char>& word,
                           const utils::DeanonymizerMapping& store) const {
    std::vector<Hit> hits;
    const auto& ambiguous = store.ambiguous_replacements();
    const auto on_hit = [&](std::uint32_t e, std::size_t start, std::size_t end) {
      if (entries[e].word_last && end < folded.size() && word[end]) return;
      if (!ambiguous.empty() && ambiguous.count(entries[e].folded) != 0) return;
      hits.push_back({e, static_cast<std::uint32_t>(start)});
    };
    word_trie.scan(folded, word, on_hit);
    other_trie.scan(folded, word, on_hit, /*anywhere=*/true);
    if (hits.empty()) return {};
    auto ranges = group_hits(hits, [this](std::uint32_t a, std::uint32_t b) {
      if (entries[a].length != entries[b].length) return entries[a].length > entries[b].length;
      return a < b;
    });
    ClaimedSpans claimed;
    std::vector<Span> selected;
    for (const auto& [first, last] : ranges) {
      const Entry& entry = entries[hits[first].entry];
      std::size_t previous_end = 0;
      for (std::size_t i = first; i < last; ++i) {
        const std::size_t start = hits[i].start;
        const std::size_t end = start + entry.length;
        if (start < previous_end) continue;
        previous_end = end;
        if (claimed.overlaps(start, end)) continue;
        claimed.claim(start, end);
        selected.push_back({start, end, hits[i].entry});
      }
    }
    std::sort(selected.begin(), selected.end(),
              [](const Span& a, const Span& b) { return a.start < b.start; });
    return selected;
  }
};

// Returns `text` with the sorted, disjoint `spans` replaced by what `replacement_of` gives.
// The text between spans is copied from the UTF-8 bytes, whose offsets follow from the widths of
// the code points passed over.
template <class ReplacementOf>
std::string splice(const nubo_host::Text& text, const std::vector<Span>& spans,
                   ReplacementOf&& replacement_of) {
  const std::string& bytes = text.utf8();
  const std::u32string& cps = text.cps();
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  std::size_t cp = 0;
  std::size_t byte = 0;
  auto advance_to = [&](std::size_t target) {
    for (; cp < target; ++cp) {
      const char32_t c = cps[cp];
      byte += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
  };
  for (const Span& span : spans) {
    const std::size_t from = byte;
    advance_to(span.start);
    out.append(bytes, from, byte - from);
    out += replacement_of(span);
    advance_to(span.end);
  }
  out.append(bytes, byte, bytes.size() - byte);
  return out;
}

void warn_blank(std::size_t blank_count) {
  if (blank_count > 0) {
    module_logger()->warn("Skipped {} mapping entries with blank original values.", blank_count);
  }
}

// Returns the first (or last) code point of valid, non-empty UTF-8 `s`.
char32_t first_code_point(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  const std::size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return nubo_host::utf8_to_utf32(s.substr(0, width)).front();
}
char32_t last_code_point(std::string_view s) {
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return nubo_host::utf8_to_utf32(s.substr(i)).front();
}

// True when `folded_value` (a case-folded replacement) occurs in `folded_text` where restoring
// would take it: no word character touches one of its word-character edges.
bool occurs_restorably(const std::u32string& folded_text, const std::vector<char>& word,
                       std::u32string_view folded_value) {
  if (folded_value.empty()) return false;
  const bool word_first = is_word_char(folded_value.front());
  const bool word_last = is_word_char(folded_value.back());
  const std::u32string_view text(folded_text);
  for (std::size_t p = text.find(folded_value); p != std::u32string_view::npos;
       p = text.find(folded_value, p + 1)) {
    const std::size_t end = p + folded_value.size();
    if (word_first && p > 0 && word[p - 1]) continue;
    if (word_last && end < text.size() && word[end]) continue;
    return true;
  }
  return false;
}

// The case-folded runs from a "<" to the next ">" with no "<" between them in `folded_text`:
// every placeholder that occurs in the text is one of them, since a placeholder holds no
// bracket inside. The runs are disjoint, so finding them costs one pass.
std::unordered_set<std::u32string> bracketed_runs(const std::u32string& folded_text) {
  std::unordered_set<std::u32string> runs;
  std::size_t close = 0;
  for (std::size_t p = folded_text.find(U'<'); p != std::u32string::npos;) {
    const std::size_t next = folded_text.find(U'<', p + 1);
    if (close <= p) close = folded_text.find(U'>', p + 1);
    if (close == std::u32string::npos) break;
    if (next == std::u32string::npos || next > close) {
      runs.insert(folded_text.substr(p, close + 1 - p));
    }
    p = next;
  }
  return runs;
}

}  // namespace

namespace detail {

// Lets fake-value operators draw again when a value is already a stored replacement, was
// drawn for another value in the running call, or occurs in the text being anonymised where
// restoring would take it, so a fake value never stands for two texts.
struct FakeDrawGuard {
  const utils::DeanonymizerMapping* store = nullptr;
  const std::u32string* folded_text = nullptr;  // of the running call
  const std::vector<char>* word = nullptr;      // word flags of that text
  std::unordered_set<std::u32string> drawn;

  bool taken(const std::string& value) const {
    const std::u32string folded = utils::detail::fold_case(value);
    if (drawn.count(folded) != 0) return true;
    if (store != nullptr && store->contains_replacement(value)) return true;
    return folded_text != nullptr && occurs_restorably(*folded_text, *word, folded);
  }
};

// The "custom" operator of one fake-value type. When every draw is taken, it gives the type's
// placeholder ("<PERSON>"), which the store numbers, rather than a value that would restore to
// another original.
struct FakeDraw {
  utils::FakeValueFn draw;
  std::string placeholder;
  std::shared_ptr<FakeDrawGuard> guard;

  std::string operator()(const std::string& detected) const {
    for (std::size_t i = 0; i < kMaxFakeDraws; ++i) {
      std::string value = draw(detected);
      if (!guard->taken(value)) {
        guard->drawn.insert(utils::detail::fold_case(value));
        return value;
      }
    }
    return placeholder;
  }
};

// The indexes of one store, extended as the store grows and rebuilt when it is replaced. Each
// index catches up on its own, so anonymising never pays for the restoring index.
struct StoreIndexes {
  const utils::DeanonymizerMapping* store = nullptr;
  std::uint64_t generation = 0;
  std::size_t originals_consumed = 0;
  std::size_t replacements_consumed = 0;
  OriginalIndex originals;
  ReplacementIndex replacements;

  const OriginalIndex& sync_originals(const utils::DeanonymizerMapping& current) {
    reset_if_replaced(current);
    const auto& pairs = current.pairs();
    for (; originals_consumed < pairs.size(); ++originals_consumed) {
      const utils::MappingPair& pair = pairs[originals_consumed];
      originals.add(pair.entity_type, pair.original, pair.replacement);
    }
    return originals;
  }

  const ReplacementIndex& sync_replacements(const utils::DeanonymizerMapping& current) {
    reset_if_replaced(current);
    const auto& pairs = current.pairs();
    for (; replacements_consumed < pairs.size(); ++replacements_consumed) {
      const utils::MappingPair& pair = pairs[replacements_consumed];
      replacements.add(pair.replacement, pair.original);
    }
    return replacements;
  }

 private:
  void reset_if_replaced(const utils::DeanonymizerMapping& current) {
    if (store == &current && generation == current.generation() &&
        originals_consumed <= current.pairs().size() &&
        replacements_consumed <= current.pairs().size()) {
      return;
    }
    store = &current;
    generation = current.generation();
    originals_consumed = 0;
    replacements_consumed = 0;
    originals = OriginalIndex{};
    replacements = ReplacementIndex{};
  }
};

}  // namespace detail

std::string anonymize_with_mapping(const std::string& text,
                                   const utils::MappingDataType& anonymizer_mapping) {
  apply_package_logger_levels();
  OriginalIndex index;
  for (const auto& [entity_type, inner] : anonymizer_mapping) {
    for (const auto& [original, replacement] : inner) index.add(entity_type, original, replacement);
  }
  warn_blank(index.blank_count);
  const nubo_host::Text decoded(text);
  const std::u32string& cps = decoded.cps();
  const std::vector<Span> selected =
      index.select(cps, utils::detail::fold_case(cps), word_flags(cps));
  if (selected.empty()) return text;
  return splice(decoded, selected, [&](const Span& s) -> const std::string& {
    return index.entries[s.entry].replacement;
  });
}

TextAnonymizer::TextAnonymizer(std::shared_ptr<BaseTextAnalyzer> text_analyzer,
                               TextAnonymizerOptions options)
    : anonymizer(options.anonymizer_engine
                     ? std::move(options.anonymizer_engine)
                     : std::make_shared<presidio_anonymizer::AnonymizerEngine>()),
      skip_format_duplicates(options.skip_format_duplicates.value_or(options.operators != nullptr)),
      deanonymizer_mapping_(options.deanonymizer_mapping
                                ? std::move(options.deanonymizer_mapping)
                                : std::make_shared<utils::DeanonymizerMapping>(
                                      utils::MappingDataType{}, skip_format_duplicates)),
      analyzer_(std::move(text_analyzer)),
      fake_guard_(std::make_shared<detail::FakeDrawGuard>()),
      indexes_(std::make_unique<detail::StoreIndexes>()) {
  if (!analyzer_) throw std::invalid_argument("The text analyzer must not be null.");
  apply_package_logger_levels();
  if (options.add_default_faker_operators) {
    operators = std::make_shared<OperatorTable>();
    for (auto& [entity_type, draw] : utils::get_pseudoanonymizer_mapping(options.faker_seed)) {
      presidio_anonymizer::CustomFunction fn =
          detail::FakeDraw{std::move(draw), "<" + entity_type + ">", fake_guard_};
      operators->emplace_back(entity_type,
                              presidio_anonymizer::OperatorConfig{"custom", {{"lambda", fn}}});
    }
  } else {
    operators = std::move(options.operators);
  }
}

TextAnonymizer::~TextAnonymizer() = default;

utils::MappingDataType TextAnonymizer::deanonymizer_mapping() const {
  return deanonymizer_mapping_->data();
}

utils::MappingDataType TextAnonymizer::anonymizer_mapping() const {
  utils::MappingDataType out;
  for (const auto& [entity_type, inner] : deanonymizer_mapping_->data()) {
    utils::StringMapping& inverted = out[entity_type];
    for (const auto& [replacement, original] : inner)
      inverted.insert_or_assign(original, replacement);
  }
  return out;
}

std::string TextAnonymizer::anonymize(const AnonymizeOptions& options) {
  return utils::privacy_errors([&] { return anonymize_guarded(options); });
}

std::string TextAnonymizer::anonymize_guarded(const AnonymizeOptions& options) {
  AnalyzeOptions analyze_options{
      .text = options.text,
      .language = options.language.value_or(std::string()),
      .entities = options.entities,
      .score_threshold = options.analyzer_score_threshold,
      .allow_list = options.allow_list,
      .allow_list_match = options.allow_list_match,
      .regex_flags = options.regex_flags,
      .ad_hoc_recognizers = options.ad_hoc_recognizers,
      .context = options.context,
  };
  // From here on only a result's type, span and score are read; without the explanation and the
  // metadata the copies that conflict removal and merging make stay cheap. The text is decoded
  // once, for the analyzer and for what follows; a text that is not UTF-8 goes to the analyzer
  // as it is, which decides what becomes of it.
  std::optional<nubo_host::Text> decoded;
  try {
    decoded.emplace(options.text);
  } catch (const nubo_host::UnicodeError&) {
  }
  std::vector<RecognizerResult> analyzer_results =
      decoded ? analyzer_->analyze_spans(analyze_options, *decoded)
              : analyzer_->analyze(analyze_options);
  for (RecognizerResult& r : analyzer_results) {
    r.analysis_explanation.reset();
    r.recognition_metadata = nullptr;
  }
  if (!decoded) decoded.emplace(options.text);  // fails as it always did
  const nubo_host::Text& text = *decoded;
  const std::u32string& cps = text.cps();
  const std::u32string folded = utils::detail::fold_case(cps);
  const std::vector<char> word = word_flags(cps);

  using presidio_anonymizer::ConflictResolutionStrategy;
  std::vector<RecognizerResult> merged;
  // Per merged result: true when the intersection rule trimmed it for a higher-scored result.
  // A trimmed part is no detected value, so the result is kept whole and only gives way to the
  // results the rule left whole.
  std::vector<char> trimmed;
  if (options.conflict_resolution == ConflictResolutionStrategy::REMOVE_INTERSECTIONS) {
    merged = anonymizer->_merge_entities_with_whitespace_between(
        text, anonymizer->_remove_conflicts_and_get_text_manipulation_data(
                  analyzer_results, ConflictResolutionStrategy::MERGE_SIMILAR_OR_CONTAINED));
    const std::vector<RecognizerResult> kept = anonymizer->_merge_entities_with_whitespace_between(
        text, anonymizer->_remove_conflicts_and_get_text_manipulation_data(
                  analyzer_results, options.conflict_resolution));
    trimmed.resize(merged.size());
    for (std::size_t i = 0; i < merged.size(); ++i) {
      trimmed[i] = std::none_of(kept.begin(), kept.end(), [&](const RecognizerResult& k) {
        return k.start == merged[i].start && k.end == merged[i].end &&
               k.entity_type == merged[i].entity_type;
      });
    }
  } else {
    merged = anonymizer->_merge_entities_with_whitespace_between(
        text, anonymizer->_remove_conflicts_and_get_text_manipulation_data(
                  analyzer_results, options.conflict_resolution));
    trimmed.assign(merged.size(), 0);
  }
  const auto by_start = [](const RecognizerResult& a, const RecognizerResult& b) {
    return a.start < b.start;
  };
  if (!std::is_sorted(merged.begin(), merged.end(), by_start)) {
    // Sorted the way the pairing sorts, so its indexes are this list's.
    std::vector<std::size_t> order(merged.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return merged[a].start < merged[b].start;
    });
    std::vector<RecognizerResult> sorted;
    std::vector<char> sorted_trimmed;
    for (std::size_t i : order) {
      sorted.push_back(std::move(merged[i]));
      sorted_trimmed.push_back(trimmed[i]);
    }
    merged = std::move(sorted);
    trimmed = std::move(sorted_trimmed);
  }

  // Results whose spans still intersect (two types over one stretch of text) are all stored as
  // detected, but only a disjoint set of them is replaced: the untrimmed first, then the longer,
  // the higher-scored, the earlier. The others stay partly as written.
  std::vector<char> placed(merged.size(), 1);
  {
    bool overlapping = false;
    std::size_t covered = 0;
    for (const RecognizerResult& r : merged) {
      if (r.start < covered) overlapping = true;
      covered = std::max(covered, r.end);
    }
    if (overlapping) {
      std::vector<std::size_t> order(merged.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const RecognizerResult& x = merged[a];
        const RecognizerResult& y = merged[b];
        if (trimmed[a] != trimmed[b]) return trimmed[a] < trimmed[b];
        if (x.end - x.start != y.end - y.start) return x.end - x.start > y.end - y.start;
        return x.score > y.score;
      });
      ClaimedSpans claimed;
      for (std::size_t i : order) {
        if (claimed.overlaps(merged[i].start, merged[i].end)) {
          placed[i] = 0;
        } else {
          claimed.claim(merged[i].start, merged[i].end);
        }
      }
    }
  }

  utils::DeanonymizerMapping& store = *deanonymizer_mapping_;
  fake_guard_->store = &store;
  fake_guard_->folded_text = &folded;
  fake_guard_->word = &word;
  fake_guard_->drawn.clear();
  struct Release {
    detail::FakeDrawGuard& guard;
    ~Release() {
      guard.store = nullptr;
      guard.folded_text = nullptr;
      guard.word = nullptr;
    }
  } release{*fake_guard_};
  presidio_anonymizer::EngineResult engine_result =
      operators && !operators->empty() ? anonymizer->anonymize_decoded(text, merged, *operators)
                                       : anonymizer->anonymize_decoded(text, merged);

  // A replacement is stored and spliced into texts as it is: one that is not text fails the call
  // here, before the store changes.
  for (const presidio_anonymizer::OperatorResult& item : engine_result.items) {
    if (!nubo_host::is_valid_utf8(item.text)) {
      throw nubo_host::UnicodeError("An operator gave a replacement that is not valid UTF-8.");
    }
  }
  utils::detail::CallPairing pairing =
      utils::detail::pair_results(text, merged, engine_result, skip_format_duplicates);
  // Placeholders already written in the input are passed over when numbering, so restoring
  // never turns them into a value.
  const std::unordered_set<std::u32string> bracketed = bracketed_runs(folded);
  utils::DeanonymizerMapping::KeyInUse in_use;
  if (!bracketed.empty()) {
    in_use = [&bracketed](std::u32string_view key) {
      return bracketed.count(std::u32string(key)) != 0;
    };
  }
  const std::vector<std::optional<std::string>> stored = store.update_pairs(pairing.pairs, in_use);

  // Types whose operator is a fake-value draw, told once per type of the call.
  std::vector<std::pair<const std::string*, bool>> fake_types;
  const auto draws_fakes = [&](const std::string& entity_type) {
    for (const auto& [type, fake] : fake_types) {
      if (*type == entity_type) return fake;
    }
    const presidio_anonymizer::OperatorConfig* config = nullptr;
    if (operators) {
      for (const auto& [type, c] : *operators) {
        if (type == entity_type) config = &c;
      }
      if (config == nullptr) {
        for (const auto& [type, c] : *operators) {
          if (type == "DEFAULT") config = &c;
        }
      }
    }
    const presidio_anonymizer::CustomFunction* fn =
        config != nullptr && config->operator_name == "custom" ? config->function_param("lambda")
                                                               : nullptr;
    const bool fake = fn != nullptr && fn->target<detail::FakeDraw>() != nullptr;
    fake_types.emplace_back(&entity_type, fake);
    return fake;
  };
  // A numbered placeholder for the value of result i, for where its fake value cannot serve.
  const auto placeholder_of = [&](std::size_t i) {
    const std::size_t pair = pairing.result_pair[i];
    if (pair == utils::detail::npos) {
      return store.placeholder_for(merged[i].entity_type,
                                   text.slice(merged[i].start, merged[i].end), in_use);
    }
    return store.placeholder_for(pairing.pairs[pair].entity_type, pairing.pairs[pair].original,
                                 in_use);
  };

  // Each placed span gets the replacement now stored for its value. An ambiguous one keeps what
  // its operator wrote, unless that was a fake value: then it gets a numbered placeholder.
  // Values of the URL-preserved types inside a URL stay as written, as the stored-mapping
  // rewrite leaves them.
  std::vector<std::string> forced_replacements;
  std::vector<Span> forced;
  std::vector<std::size_t> forced_result;
  std::vector<char> forced_fake;
  std::vector<UrlSpan> preserved;
  for (std::size_t i = 0; i < merged.size(); ++i) {
    if (!placed[i] || merged[i].start >= merged[i].end) continue;
    const std::size_t pair = pairing.result_pair[i];
    const bool fake = draws_fakes(merged[i].entity_type);
    std::string replacement;
    if (pair != utils::detail::npos && stored[pair]) {
      replacement = *stored[pair];
    } else if (fake) {
      replacement = placeholder_of(i);
    } else if (i < engine_result.items.size()) {
      replacement = engine_result.items[i].text;
    } else {
      replacement = "<" + merged[i].entity_type + ">";
    }
    if (is_url_preserved(merged[i].entity_type))
      preserved.push_back({merged[i].start, merged[i].end});
    forced.push_back(
        {merged[i].start, merged[i].end, static_cast<std::uint32_t>(forced_replacements.size())});
    forced_replacements.push_back(std::move(replacement));
    forced_result.push_back(i);
    forced_fake.push_back(fake ? 1 : 0);
  }
  if (!preserved.empty()) {
    const std::vector<UrlSpan> urls = utils::find_url_spans_near(cps, std::move(preserved));
    for (std::size_t f = 0; f < forced.size(); ++f) {
      const RecognizerResult& r = merged[forced_result[f]];
      if (is_url_preserved(r.entity_type) && utils::overlaps_any_url_span(r.start, r.end, urls)) {
        forced_replacements[f] = text.slice(r.start, r.end);
        forced_fake[f] = 0;
      }
    }
  }

  const OriginalIndex& originals = indexes_->sync_originals(store);
  warn_blank(originals.blank_count);
  // A stored match that wholly contains the detected spans it overlaps stands for them; any other
  // match that overlaps a detected span gives way to it and claims nothing, so shorter stored
  // originals beside the detected span are still found.
  auto cuts_a_detected_span = [&forced](std::size_t start, std::size_t end) {
    auto it = std::partition_point(forced.begin(), forced.end(),
                                   [start](const Span& s) { return s.end <= start; });
    for (; it != forced.end() && it->start < end; ++it) {
      if (it->start < start || it->end > end) return true;
    }
    return false;
  };
  const std::vector<Span> matches = originals.select(cps, folded, word, cuts_a_detected_span);

  // The pieces of the output: stored matches and the detected spans they do not stand for. A
  // stored match over exactly one detected span, or over detected spans but written in another
  // case than its original, gives way to them, so each span uses its own pair (a value stored
  // before in another case keeps its own case).
  struct Piece {
    std::size_t start;
    std::size_t end;
    const std::string* replacement;
    std::size_t forced;  // index into `forced`, or npos for a stored match
  };
  std::vector<Piece> pieces;
  std::vector<char> absorbed(forced.size(), 0);
  std::size_t f = 0;
  for (const Span& m : matches) {
    while (f < forced.size() && forced[f].end <= m.start) ++f;
    bool keep = true;
    std::size_t inside = 0;
    for (std::size_t g = f; g < forced.size() && forced[g].start < m.end; ++g) {
      if (forced[g].start < m.start || forced[g].end > m.end) keep = false;
      ++inside;
    }
    if (keep && inside == 1 && forced[f].start == m.start && forced[f].end == m.end) keep = false;
    if (keep && inside > 0 && text.slice(m.start, m.end) != originals.entries[m.entry].original) {
      keep = false;
    }
    if (!keep) continue;
    for (std::size_t g = f; g < forced.size() && forced[g].start < m.end; ++g) absorbed[g] = 1;
    pieces.push_back(
        {m.start, m.end, &originals.entries[m.entry].replacement, utils::detail::npos});
  }
  for (std::size_t g = 0; g < forced.size(); ++g) {
    if (!absorbed[g]) pieces.push_back({forced[g].start, forced[g].end, nullptr, g});
  }
  std::sort(pieces.begin(), pieces.end(),
            [](const Piece& a, const Piece& b) { return a.start < b.start; });
  for (Piece& p : pieces) {
    if (p.forced != utils::detail::npos) p.replacement = &forced_replacements[p.forced];
  }

  // A fake value that touches a word character at one of its word-character edges (of the text
  // beside it or of the replacement next to it) could not be found again: that occurrence gets
  // the value's numbered placeholder.
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    Piece& p = pieces[k];
    if (p.forced == utils::detail::npos || !forced_fake[p.forced] || p.replacement->empty()) {
      continue;
    }
    bool before_word = false;
    if (k > 0 && pieces[k - 1].end == p.start && !pieces[k - 1].replacement->empty()) {
      before_word = is_word_char(last_code_point(*pieces[k - 1].replacement));
    } else if (p.start > 0) {
      before_word = word[p.start - 1] != 0;
    }
    bool after_word = false;
    if (k + 1 < pieces.size() && pieces[k + 1].start == p.end &&
        !pieces[k + 1].replacement->empty()) {
      after_word = is_word_char(first_code_point(*pieces[k + 1].replacement));
    } else if (p.end < cps.size()) {
      after_word = word[p.end] != 0;
    }
    if ((before_word && is_word_char(first_code_point(*p.replacement))) ||
        (after_word && is_word_char(last_code_point(*p.replacement)))) {
      forced_replacements[p.forced] = placeholder_of(forced_result[p.forced]);
    }
  }

  std::vector<Span> spans;
  spans.reserve(pieces.size());
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    spans.push_back({pieces[k].start, pieces[k].end, static_cast<std::uint32_t>(k)});
  }
  return splice(text, spans,
                [&](const Span& s) -> const std::string& { return *pieces[s.entry].replacement; });
}

std::string TextAnonymizer::deanonymize(const std::string& text) {
  const utils::DeanonymizerMapping& store = *deanonymizer_mapping_;
  if (store.mapping().empty()) return text;
  const ReplacementIndex& replacements = indexes_->sync_replacements(store);
  const nubo_host::Text decoded(text);
  const std::u32string& cps = decoded.cps();
  const std::vector<Span> selected =
      replacements.select(utils::detail::fold_case(cps), word_flags(cps), store);
  if (selected.empty()) return text;
  return splice(decoded, selected, [&](const Span& s) -> const std::string& {
    return replacements.entries[s.entry].original;
  });
}

void TextAnonymizer::reset_deanonymizer_mapping() {
  deanonymizer_mapping_ = std::make_shared<utils::DeanonymizerMapping>();
}

void TextAnonymizer::add_operators(std::shared_ptr<OperatorTable> new_operators) {
  if (!operators || operators->empty()) {
    operators = std::move(new_operators);
    return;
  }
  if (!new_operators) return;
  for (const auto& [entity_type, config] : *new_operators) {
    auto it = std::find_if(operators->begin(), operators->end(),
                           [&](const auto& entry) { return entry.first == entity_type; });
    if (it != operators->end()) {
      it->second = config;
    } else {
      operators->emplace_back(entity_type, config);
    }
  }
}

void TextAnonymizer::add_operators(OperatorTable new_operators) {
  add_operators(std::make_shared<OperatorTable>(std::move(new_operators)));
}

void TextAnonymizer::remove_all_operators() {
  if (operators && !operators->empty()) operators->clear();
}

}  // namespace nubo_privacy::pii_detector
