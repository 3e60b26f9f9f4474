#include "nubo_privacy/pii_detector/utils/detail/replacement_index.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "nubo_privacy/pii_detector/constants.hpp"
#include "nubo_privacy/pii_detector/utils/url_detection.hpp"
#include "platform/host/regex.hpp"

namespace nubo_privacy::pii_detector::utils::detail {

namespace {

char32_t icu_fold(char32_t c) {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

// Outside the Basic Multilingual Plane the regex layer's caseless matching knows fewer case
// pairs than ICU; a pair counts only where a caseless pattern of the one matches the other, so
// that folding and matching agree everywhere. Built once, on the first such character.
char32_t supplementary_fold(char32_t c) {
  static const std::unordered_map<char32_t, char32_t> table = [] {
    std::unordered_map<char32_t, char32_t> out;
    for (char32_t cp = 0x10000; cp <= 0x10FFFF; ++cp) {
      const char32_t folded = icu_fold(cp);
      if (folded == cp) continue;
      const nubo_host::Regex caseless(std::u32string(1, cp), nubo_host::IGNORECASE);
      if (caseless.fullmatch(std::u32string(1, folded))) out.emplace(cp, folded);
    }
    return out;
  }();
  auto it = table.find(c);
  return it == table.end() ? c : it->second;
}

// The phone-number boundaries of detection: nothing glued on the left that makes the digits part
// of a word, URL, path or identifier; on the right the same, except that sentence punctuation
// followed by white space or the end of the text may follow.
bool phone_boundaries_hold(std::u32string_view text, std::size_t start, std::size_t end) {
  static constexpr std::u32string_view kLeft = U"/-_.~:?#=&%;@";
  static constexpr std::u32string_view kRight = U"/-_~#=&%;@";
  static constexpr std::u32string_view kSentence = U".:?";
  static const auto space = nubo_host::Regex::compile(std::string_view(R"(\s)"));
  if (start > 0 && (nubo_host::is_word_char(text[start - 1]) ||
                    kLeft.find(text[start - 1]) != std::u32string_view::npos)) {
    return false;
  }
  if (end >= text.size()) return true;
  const char32_t next = text[end];
  if (nubo_host::is_word_char(next) || kRight.find(next) != std::u32string_view::npos) return false;
  if (kSentence.find(next) != std::u32string_view::npos) {
    // Only the one character after the mark is read: a match on the rest of the text would look
    // the whole rest over first, once per number, which made long texts quadratic.
    return end + 1 >= text.size() || space->match(text.substr(end + 1, 1)).has_value();
  }
  return true;
}

// One occurrence found by a scan.
struct Hit {
  std::uint32_t entry = 0;
  std::uint32_t start = 0;
};

// A run of `hits` of one entry, [first, last), with the entry's sort key.
struct HitRange {
  std::uint64_t key = 0;
  std::size_t first = 0;
  std::size_t last = 0;
};

// Groups `hits` per entry (within an entry in start order) and returns the groups as ranges of
// `hits`, ordered by entry: by `key_of(entry)`, a 64-bit key whose order agrees with `less`
// wherever two keys differ, then by `less` where they are equal, so that most comparisons are
// one of two integers.
template <class KeyOf, class Less>
std::vector<HitRange> group_hits(std::vector<Hit>& hits, KeyOf&& key_of, Less&& less) {
  std::stable_sort(hits.begin(), hits.end(),
                   [](const Hit& a, const Hit& b) { return a.entry < b.entry; });
  std::vector<HitRange> ranges;
  for (std::size_t i = 0; i < hits.size();) {
    std::size_t j = i;
    while (j < hits.size() && hits[j].entry == hits[i].entry) ++j;
    ranges.push_back({key_of(hits[i].entry), i, j});
    i = j;
  }
  std::sort(ranges.begin(), ranges.end(), [&](const HitRange& a, const HitRange& b) {
    if (a.key != b.key) return a.key < b.key;
    return less(hits[a.first].entry, hits[b.first].entry);
  });
  return ranges;
}

// Takes the grouped hits in order: within a group the occurrences that do not overlap the
// group's previous one (a pattern never matches overlapping itself), each claimed unless
// `skip(start, end)` holds or an earlier one claimed part of it. Calls take(span) for each.
template <class LengthOf, class Skip, class Take>
void claim_in_order(const std::vector<Hit>& hits, const std::vector<HitRange>& ranges,
                    LengthOf&& length_of, Skip&& skip, Take&& take) {
  ClaimedSpans claimed;
  for (const auto& [key, first, last] : ranges) {
    const std::size_t length = length_of(hits[first].entry);
    std::size_t previous_end = 0;
    for (std::size_t i = first; i < last; ++i) {
      const std::size_t start = hits[i].start;
      const std::size_t end = start + length;
      if (start < previous_end) continue;
      previous_end = end;
      if (skip(start, end) || claimed.overlaps(start, end)) continue;
      claimed.claim(start, end);
      take(Span{start, end, hits[i].entry});
    }
  }
}

// Hands the pairs from `consumed` on to `add`, leaving `consumed` at the end.
template <class Add>
void catch_up(const std::vector<MappingPair>& pairs, std::size_t& consumed, Add&& add) {
  for (; consumed < pairs.size(); ++consumed) add(pairs[consumed]);
}

void sort_by_start(std::vector<Span>& spans) {
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start < b.start; });
}

}  // namespace

char32_t fold_non_ascii(char32_t c) { return c < 0x10000 ? icu_fold(c) : supplementary_fold(c); }

std::u32string fold_case(std::u32string_view s) {
  std::u32string out(s);
  for (char32_t& c : out) {
    // ASCII folds to ASCII lower case (the only ASCII case pairs), without a call into ICU.
    if (c < 0x80) {
      if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    } else {
      c = c < 0x10000 ? icu_fold(c) : supplementary_fold(c);
    }
  }
  return out;
}

std::u32string fold_case(std::string_view utf8) {
  return fold_case(nubo_host::utf8_to_utf32(utf8));
}

std::vector<char> word_flags(std::u32string_view text) {
  std::vector<char> flags(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) flags[i] = nubo_host::is_word_char(text[i]) ? 1 : 0;
  return flags;
}

bool is_url_preserved(std::string_view entity_type) {
  return entity_type == Entities::PROJECT.value() ||
         entity_type == Entities::ORGANIZATION_NAME.value() ||
         entity_type == Entities::BRAND_NAME.value();
}

FoldedTrie::FoldedTrie() : first_entry_(1, kNone), label_start_(1, 0), label_size_(1, 0) {
  for (char32_t c = 0; c < 0x80; ++c) {
    if (nubo_host::is_word_char(c)) ascii_[c] = kAsciiWord;
  }
}

void FoldedTrie::insert(std::u32string_view folded, std::uint32_t entry) {
  const auto mark = [this](char32_t first, std::uint8_t bit) {
    for (char32_t written = 0; written < 0x80; ++written) {
      if (fold_code_point(written) == first) ascii_[written] |= bit;
    }
  };
  if (folded.size() == 1) {
    mark(folded[0], kAsciiAlone);
  } else if (folded[0] < 0x80 && folded[1] < 0x80) {
    const std::size_t pair = ascii_pair(folded[0], folded[1]);
    ascii_pairs_[pair / 64] |= std::uint64_t{1} << (pair % 64);
  }
  std::uint32_t node = 0;
  std::size_t i = 0;
  while (i < folded.size()) {
    const char32_t c = folded[i];
    const std::uint32_t next = child(node, c);
    if (next == 0) {
      if (node == 0) {
        firsts_.push_back(c);
        mark(c, kAsciiFirst);
      }
      const std::uint32_t leaf = new_node(static_cast<std::uint32_t>(labels_.size()),
                                          static_cast<std::uint32_t>(folded.size() - i));
      labels_.append(folded.substr(i));
      set_child(node, c, leaf, /*exists=*/false);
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
      set_child(node, c, mid, /*exists=*/true);
      set_child(mid, labels_[start + k], next, /*exists=*/false);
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

void FoldedTrie::set_child(std::uint32_t node, char32_t c, std::uint32_t to, bool exists) {
  if (node == 0 && c < kDenseRoot) {
    if (root_.empty()) root_.assign(kDenseRoot, 0);
    root_[c] = to;
  } else if (exists) {
    edges_.assign(edge_key(node, c), to);
  } else {
    edges_.insert(edge_key(node, c), to);
  }
}

std::uint32_t FoldedTrie::new_node(std::uint32_t label_start, std::uint32_t label_size) {
  const auto id = static_cast<std::uint32_t>(first_entry_.size());
  first_entry_.push_back(kNone);
  label_start_.push_back(label_start);
  label_size_.push_back(label_size);
  return id;
}

FoldedTrie::EdgeTable::EdgeTable()
    : slots_(std::size_t{1} << (64 - kInitialShift)),
      filter_(slots_.size() * kFilterBitsPerSlot / 64, 0) {}

void FoldedTrie::EdgeTable::assign(std::uint64_t key, std::uint32_t value) {
  for (std::size_t i = slot(key);; i = (i + 1) & mask()) {
    if (slots_[i].key == key) {
      slots_[i].value = value;
      return;
    }
  }
}

void FoldedTrie::EdgeTable::insert(std::uint64_t key, std::uint32_t value) {
  if ((size_ + 1) * 2 > slots_.size()) grow();
  std::size_t i = slot(key);
  while (slots_[i].key != 0) i = (i + 1) & mask();
  slots_[i] = {key, value};
  ++size_;
  const std::size_t bit = filter_bit(key);
  filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

void FoldedTrie::EdgeTable::grow() {
  std::vector<Slot> slots(slots_.size() * 2);
  slots.swap(slots_);
  size_ = 0;
  --shift_;
  filter_.assign(slots_.size() * kFilterBitsPerSlot / 64, 0);
  for (const Slot& s : slots) {
    if (s.key != 0) insert(s.key, s.value);
  }
}

namespace {

// Calls on_word(word, mask) for each word of a bit set that holds bits of [start, end), with the
// mask of those bits, until it returns true; returns whether one did.
template <class OnWord>
bool for_each_word(std::size_t start, std::size_t end, OnWord&& on_word) {
  for (std::size_t w = start / 64; w * 64 < end; ++w) {
    const std::size_t from = std::max(start, w * 64) - w * 64;
    const std::size_t to = std::min(end, w * 64 + 64) - w * 64;
    const std::uint64_t mask = (to == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1) &
                               ~((std::uint64_t{1} << from) - 1);
    if (on_word(w, mask)) return true;
  }
  return false;
}

}  // namespace

bool ClaimedSpans::overlaps(std::size_t start, std::size_t end) const {
  return for_each_word(start, end, [this](std::size_t w, std::uint64_t mask) {
    return w < bits_.size() && (bits_[w] & mask) != 0;
  });
}

void ClaimedSpans::claim(std::size_t start, std::size_t end) {
  if (bits_.size() * 64 < end) bits_.resize((end + 63) / 64, 0);
  for_each_word(start, end, [this](std::size_t w, std::uint64_t mask) {
    bits_[w] |= mask;
    return false;
  });
}

void OriginalIndex::add(const std::string& entity_type, const std::string& original,
                        const std::string& replacement) {
  // Spliced into the output as it is, so it must be text itself.
  if (!nubo_host::is_valid_utf8(replacement)) {
    throw nubo_host::UnicodeError("A replacement of the mapping is not valid UTF-8.");
  }
  const std::uint32_t type = type_id(entity_type);
  // The original folded, into a buffer kept for this, and whether it is blank; ASCII (most
  // originals) is folded byte by byte without decoding.
  std::u32string& folded = folded_;
  folded.resize(original.size());
  bool blank = true;
  std::size_t i = 0;
  for (; i < original.size(); ++i) {
    const auto c = static_cast<unsigned char>(original[i]);
    if (c >= 0x80) break;
    folded[i] = fold_code_point(c);
    blank = blank && nubo_host::isspace(c);
  }
  if (i < original.size()) {
    folded = nubo_host::utf8_to_utf32(original);
    blank = nubo_host::strip(std::u32string_view(folded)).empty();
    for (char32_t& c : folded) c = fold_code_point(c);
  }
  if (blank) {
    // A blank original never matches; each (type, original) is counted once.
    if (blank_keys_.emplace(type, original).second) ++blank_count_;
    return;
  }
  const std::uint64_t hash = key_hash(type, original);
  if (find(type, original, hash) != HashIndex::kNone) return;
  const auto id = static_cast<std::uint32_t>(entries_.size());
  trie_.insert(folded, id);
  const std::string& type_name = types_[type];
  entries_.push_back({type, static_cast<std::uint32_t>(folded.size()), original, replacement,
                      type_name == Entities::PHONE_NUMBER.value(), is_url_preserved(type_name)});
  by_key_.insert(hash, id);
}

std::vector<Span> OriginalIndex::select(std::u32string_view text, const Excluded& excluded) const {
  std::vector<Hit> hits;
  trie_.scan_text(text, [&](std::uint32_t e, std::size_t start, std::size_t end) {
    const Entry& entry = entries_[e];
    if (entry.phone ? !phone_boundaries_hold(text, start, end)
                    : (end < text.size() && nubo_host::is_word_char(text[end]))) {
      return;
    }
    hits.push_back({e, static_cast<std::uint32_t>(start)});
  });
  if (hits.empty()) return {};
  const auto ranges = group_hits(
      hits, [this](std::uint32_t e) { return order_key(entries_[e]); },
      [this](std::uint32_t a, std::uint32_t b) {
        const Entry& x = entries_[a];
        const Entry& y = entries_[b];
        if (x.length != y.length) return x.length > y.length;
        if (x.url_preserved != y.url_preserved) return x.url_preserved;
        if (x.type != y.type) return types_[x.type] < types_[y.type];
        if (x.original != y.original) return x.original < y.original;
        return x.replacement < y.replacement;
      });
  std::vector<Span> selected;
  // A match of a URL preserved type claims its span whether or not it lies in a URL, so the
  // URLs are looked for once, at the end, and only around those matches.
  std::vector<UrlSpan> url_checked;
  claim_in_order(
      hits, ranges, [this](std::uint32_t e) { return entries_[e].length; },
      [&](std::size_t start, std::size_t end) { return excluded && excluded(start, end); },
      [&](const Span& span) {
        if (entries_[span.entry].url_preserved) url_checked.push_back({span.start, span.end});
        selected.push_back(span);
      });
  if (!url_checked.empty()) {
    const std::vector<UrlSpan> urls = find_url_spans_near(text, std::move(url_checked));
    std::erase_if(selected, [&](const Span& s) {
      return entries_[s.entry].url_preserved && overlaps_any_url_span(s.start, s.end, urls);
    });
  }
  sort_by_start(selected);
  return selected;
}

void OriginalIndex::reassign(const std::string& entity_type, const std::string& original,
                             const std::string& replacement) {
  for (std::size_t t = 0; t < types_.size(); ++t) {
    if (types_[t] != entity_type) continue;
    const auto type = static_cast<std::uint32_t>(t);
    const std::uint32_t found = find(type, original, key_hash(type, original));
    if (found != HashIndex::kNone) entries_[found].replacement = replacement;
    return;
  }
}

std::uint64_t OriginalIndex::key_hash(std::uint32_t type, const std::string& original) {
  return HashIndex::mix(std::hash<std::string_view>{}(original), type);
}

std::uint32_t OriginalIndex::find(std::uint32_t type, const std::string& original,
                                  std::uint64_t hash) const {
  return by_key_.find(hash, [&](std::uint32_t e) {
    return entries_[e].type == type && entries_[e].original == original;
  });
}

std::uint32_t OriginalIndex::type_id(const std::string& entity_type) {
  for (std::size_t i = types_.size(); i > 0; --i) {
    if (types_[i - 1] == entity_type) return static_cast<std::uint32_t>(i - 1);
  }
  types_.push_back(entity_type);
  // The ranks of the types by name, taken again whenever one comes.
  std::vector<std::uint32_t> by_name(types_.size());
  for (std::uint32_t t = 0; t < by_name.size(); ++t) by_name[t] = t;
  std::sort(by_name.begin(), by_name.end(),
            [this](std::uint32_t a, std::uint32_t b) { return types_[a] < types_[b]; });
  type_rank_.resize(types_.size());
  for (std::uint32_t r = 0; r < by_name.size(); ++r) type_rank_[by_name[r]] = r;
  return static_cast<std::uint32_t>(types_.size() - 1);
}

std::uint64_t OriginalIndex::order_key(const Entry& entry) const {
  // From the top: the length inverted (20 bits), 0 for a URL-preserved type (1 bit), the rank of
  // the type's name (8 bits), the first four bytes of the original (32 bits). A field that does
  // not fit, the length or the rank, is clamped and the fields after it left 0, so that two
  // entries it cannot tell apart get equal keys; the original's bytes come last, so their cut
  // leaves only ties.
  constexpr std::uint64_t kLongest = (1U << 20) - 1;
  constexpr std::uint64_t kLastRank = 0xFF;
  const std::uint64_t length = std::min<std::uint64_t>(entry.length, kLongest);
  std::uint64_t key = (kLongest - length) << 44;
  if (length == kLongest) return key;
  key |= static_cast<std::uint64_t>(entry.url_preserved ? 0 : 1) << 43;
  const std::uint64_t rank = std::min<std::uint64_t>(type_rank_[entry.type], kLastRank);
  key |= rank << 35;
  if (rank == kLastRank) return key;
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto byte = i < entry.original.size() ? static_cast<unsigned char>(entry.original[i]) : 0;
    prefix = (prefix << 8) | byte;
  }
  return key | (prefix << 3);
}

void ReplacementIndex::add(const std::string& replacement, const std::string& original,
                           std::size_t pair) {
  std::u32string cps = nubo_host::utf8_to_utf32(replacement);
  // A blank replacement would match between any two non-word characters.
  if (nubo_host::strip(std::u32string_view(cps)).empty()) return;
  std::u32string folded = fold_case(cps);
  if (!keys_.insert(folded).second) return;
  const auto id = static_cast<std::uint32_t>(entries_.size());
  (nubo_host::is_word_char(cps.front()) ? word_trie_ : other_trie_).insert(folded, id);
  if (nubo_host::is_word_char(cps.front()) || nubo_host::is_word_char(cps.back())) {
    reads_word_flags_ = true;
  }
  entries_.push_back({std::move(folded), original, cps.size(), static_cast<std::uint32_t>(pair),
                      nubo_host::is_word_char(cps.back())});
}

std::vector<Span> ReplacementIndex::select(const std::u32string& folded,
                                           const std::vector<char>& word,
                                           const DeanonymizerMapping& store) const {
  std::vector<Hit> hits;
  const auto& ambiguous = store.ambiguous_replacements();
  const auto on_hit = [&](std::uint32_t e, std::size_t start, std::size_t end) {
    if (entries_[e].word_last && end < folded.size() && word[end]) return;
    if (!ambiguous.empty() && ambiguous.count(entries_[e].folded) != 0) return;
    hits.push_back({e, static_cast<std::uint32_t>(start)});
  };
  word_trie_.scan(folded, word, on_hit);
  other_trie_.scan(folded, word, on_hit, /*anywhere=*/true);
  if (hits.empty()) return {};
  // Longer first, then in stored order: the key says it all while lengths fit its 32 bits.
  const auto ranges = group_hits(
      hits,
      [this](std::uint32_t e) {
        const std::uint64_t length = std::min<std::size_t>(entries_[e].length, 0xFFFFFFFF);
        return ((0xFFFFFFFF - length) << 32) | e;
      },
      [this](std::uint32_t a, std::uint32_t b) {
        if (entries_[a].length != entries_[b].length) {
          return entries_[a].length > entries_[b].length;
        }
        return a < b;
      });
  std::vector<Span> selected;
  claim_in_order(
      hits, ranges, [this](std::uint32_t e) { return entries_[e].length; },
      [](std::size_t, std::size_t) { return false; },
      [&](const Span& span) { selected.push_back(span); });
  sort_by_start(selected);
  return selected;
}

const OriginalIndex& StoreIndexes::originals(const DeanonymizerMapping& current) {
  reset_if_replaced(current);
  catch_up(current.pairs(), originals_consumed_, [this](const MappingPair& pair) {
    originals_.add(pair.entity_type, pair.original, pair.replacement);
  });
  return originals_;
}

const ReplacementIndex& StoreIndexes::replacements(const DeanonymizerMapping& current) {
  reset_if_replaced(current);
  catch_up(current.pairs(), replacements_consumed_,
           [this](const MappingPair& pair) { replacements_.add(pair.replacement, pair.original); });
  return replacements_;
}

const ReplacementIndex& StoreIndexes::other_replacements(const DeanonymizerMapping& current) {
  reset_if_replaced(current);
  catch_up(current.pairs(), other_replacements_consumed_, [&](const MappingPair& pair) {
    if (!is_numbered_placeholder(std::string_view(pair.replacement))) {
      other_replacements_.add(pair.replacement, pair.original,
                              static_cast<std::size_t>(&pair - current.pairs().data()));
    }
  });
  return other_replacements_;
}

void StoreIndexes::reassigned(const DeanonymizerMapping& current, std::size_t index) {
  if (store_ != &current || generation_ != current.generation()) return;
  const MappingPair& pair = current.pairs()[index];
  if (index < originals_consumed_) {
    originals_.reassign(pair.entity_type, pair.original, pair.replacement);
  }
  // The replacement indexes key on replacements, so they start again; anonymising renumbers only
  // pairs of its own call, which they have not taken in yet.
  if (index < replacements_consumed_) {
    replacements_consumed_ = 0;
    replacements_ = ReplacementIndex{};
  }
  if (index < other_replacements_consumed_) {
    other_replacements_consumed_ = 0;
    other_replacements_ = ReplacementIndex{};
  }
}

void StoreIndexes::reset_if_replaced(const DeanonymizerMapping& current) {
  if (store_ == &current && generation_ == current.generation() &&
      originals_consumed_ <= current.pairs().size() &&
      replacements_consumed_ <= current.pairs().size() &&
      other_replacements_consumed_ <= current.pairs().size()) {
    return;
  }
  store_ = &current;
  generation_ = current.generation();
  originals_consumed_ = 0;
  replacements_consumed_ = 0;
  other_replacements_consumed_ = 0;
  originals_ = OriginalIndex{};
  replacements_ = ReplacementIndex{};
  other_replacements_ = ReplacementIndex{};
}

}  // namespace nubo_privacy::pii_detector::utils::detail
