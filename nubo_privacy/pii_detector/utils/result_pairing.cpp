#include "nubo_privacy/pii_detector/utils/detail/result_pairing.hpp"

#include <algorithm>
#include <cstdint>
#include <forward_list>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "nubo_privacy/pii_detector/utils/hash_index.hpp"

namespace nubo_privacy::pii_detector::utils::detail {

namespace {

// Stable sort by start; lists already in start order (the usual case) are left untouched
// rather than moved through a merge buffer.
template <class Items>
void stable_sort_by_start(Items& items) {
  const auto by_start = [](const auto& a, const auto& b) { return a.start < b.start; };
  if (!std::is_sorted(items.begin(), items.end(), by_start)) {
    std::stable_sort(items.begin(), items.end(), by_start);
  }
}

// Opens the key of an original that is told apart exactly.
constexpr char kExactKey = '\xFF';

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A key of the table: a text compared as nubo_host::lower gives it. A text of ASCII alone is
// kept as written (`lower_ascii`) and lowered as it is read, since no ASCII character lowers to
// anything but itself or its small letter; any other text is kept lowered already. The hash is
// of the lowered bytes either way and takes the key's type in.
struct Key {
  std::string_view text;
  bool lower_ascii = false;
  std::uint64_t hash = 0;

  char at(std::size_t i) const { return lower_ascii ? ascii_lower(text[i]) : text[i]; }

  bool operator==(const Key& other) const {
    if (text.size() != other.text.size()) return false;
    if (!lower_ascii && !other.lower_ascii) return text == other.text;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (at(i) != other.at(i)) return false;
    }
    return true;
  }
};

// FNV-1a over the key's lowered bytes, spread by the type.
std::uint64_t key_hash(std::uint32_t type, const Key& key) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (std::size_t i = 0; i < key.text.size(); ++i) {
    h = (h ^ static_cast<unsigned char>(key.at(i))) * 0x100000001B3ULL;
  }
  return HashIndex::mix(h, type);
}

std::uint64_t exact_hash(std::uint32_t type, std::string_view text) {
  return HashIndex::mix(std::hash<std::string_view>{}(text), type);
}

// The pairs of one call so far, findable by (type, lowered original), by (type, lowered
// replacement) and by (type, replacement). The keys' texts are the caller's (the pairs' originals
// and replacements, which must stay in place) or, lowered or marked exact, the table's own. The
// few types of a call are told apart by a scan.
class PairTable {
 public:
  explicit PairTable(RepeatedReplacement repeated, std::size_t pairs) : repeated_(repeated) {
    type_.reserve(pairs);
    replaced_.reserve(pairs);
    replacements_.reserve(pairs);
    originals_.reserve(pairs);
    lowered_replacements_.reserve(pairs);
  }

  std::uint32_t type_of(const std::string& entity_type) {
    std::uint32_t type = 0;
    while (type < types_.size() && types_[type].name != &entity_type &&
           *types_[type].name != entity_type) {
      ++type;
    }
    if (type == types_.size()) types_.push_back({.name = &entity_type});
    return type;
  }

  // Returns `text` (which must outlive its use) as a lowered key of `type`; text that is not
  // ASCII is lowered into the table's own storage.
  Key lowered_key(std::uint32_t type, std::string_view text) {
    Key key;
    if (is_ascii(text)) {
      key.text = text;
      key.lower_ascii = true;
    } else {
      key.text = kept_.emplace_front(nubo_host::lower(text));
    }
    key.hash = key_hash(type, key);
    return key;
  }

  // Returns the key of an original told apart exactly, kept by the table.
  Key exact_key(std::uint32_t type, std::string_view original) {
    std::string& kept = kept_.emplace_front(1, kExactKey);
    kept += original;
    Key key{.text = kept};
    key.hash = key_hash(type, key);
    return key;
  }

  // The lowered key of an engine item's text under `type` (the text itself must outlive its
  // use): the items of one type mostly share one text, so the last one of each type is kept.
  Key item_key(std::uint32_t type, const std::string& item_text) {
    TypeState& state = types_[type];
    if (!state.item_known || state.item_text != item_text) {
      const Key key = lowered_key(type, item_text);
      state.item_text = item_text;
      state.item_lowered = key.lower_ascii ? std::string_view() : key.text;
      state.item_hash = key.hash;
      state.item_known = true;
    }
    if (state.item_lowered.empty() && !item_text.empty()) {
      return {.text = item_text, .lower_ascii = true, .hash = state.item_hash};
    }
    return {.text = state.item_lowered, .hash = state.item_hash};
  }

  // The next number for a repeated replacement of `type`, from 2 on.
  std::size_t next_count(std::uint32_t type) { return types_[type].count++ + 2; }

  // The pair that pairs `lowered` (a lowered original) under `type`, or kNone.
  std::uint32_t find_original(std::uint32_t type, const Key& lowered) const {
    return by_original_.find(lowered.hash, [&](std::uint32_t p) {
      return type_[p] == type && !replaced_[p] && originals_[p] == lowered;
    });
  }

  bool has_replacement(std::uint32_t type, const Key& lowered) const {
    return by_replacement_.find(lowered.hash, [&](std::uint32_t p) {
      return type_[p] == type && lowered_replacements_[p] == lowered;
    }) != HashIndex::kNone;
  }

  // Adds pair `id` (the next one) of `type`; `new_replacement` tells that no pair of the type has
  // `lowered_replacement` yet, as has_replacement would.
  void add(std::uint32_t type, const Key& lowered_original, const Key& lowered_replacement,
           bool new_replacement, const std::string& replacement) {
    const auto id = static_cast<std::uint32_t>(type_.size());
    if (repeated_ == RepeatedReplacement::kLaterReplaces) {
      const std::uint64_t hash = exact_hash(type, replacement);
      const std::uint32_t earlier = by_exact_replacement_.find(hash, [&](std::uint32_t p) {
        return type_[p] == type && !replaced_[p] && *replacements_[p] == replacement;
      });
      if (earlier != HashIndex::kNone) replaced_[earlier] = 1;
      by_exact_replacement_.insert(hash, id);
    }
    type_.push_back(type);
    replaced_.push_back(0);
    replacements_.push_back(&replacement);
    by_original_.insert(lowered_original.hash, id);
    originals_.push_back(lowered_original);
    // A lowered replacement already listed for the type is not indexed twice.
    if (new_replacement) by_replacement_.insert(lowered_replacement.hash, id);
    lowered_replacements_.push_back(lowered_replacement);
  }

 private:
  struct TypeState {
    const std::string* name = nullptr;
    std::size_t count = 0;  // the numbered replacements given so far
    bool item_known = false;
    std::string item_text{};          // the last item text seen
    std::string_view item_lowered{};  // its lowered form when that is not the text itself
    std::uint64_t item_hash = 0;
  };

  RepeatedReplacement repeated_;
  std::vector<TypeState> types_;
  std::vector<std::uint32_t> type_;               // per pair
  std::vector<char> replaced_;                    // per pair: a later pair took its place
  std::vector<const std::string*> replacements_;  // per pair, in the caller's list
  std::vector<Key> originals_;                    // per pair, lowered
  std::vector<Key> lowered_replacements_;         // per pair
  std::forward_list<std::string> kept_;           // key texts of the table's own
  HashIndex by_original_;
  HashIndex by_replacement_;
  HashIndex by_exact_replacement_;
};

}  // namespace

CallPairing pair_results(const nubo_host::Text& text,
                         std::vector<presidio_analyzer::RecognizerResult>& analyzer_results,
                         presidio_anonymizer::EngineResult& anonymizer_results,
                         bool skip_format_duplicates, RepeatedReplacement repeated,
                         const std::vector<char>* exact) {
  if (exact != nullptr &&
      (exact->size() != analyzer_results.size() ||
       !std::is_sorted(analyzer_results.begin(), analyzer_results.end(),
                       [](const auto& a, const auto& b) { return a.start < b.start; }))) {
    throw std::invalid_argument("exact flags need one flag per result, in start order");
  }
  stable_sort_by_start(analyzer_results);
  stable_sort_by_start(anonymizer_results.items);
  // Originals are copied from the UTF-8 bytes; the byte offset of a code point is found by
  // walking from the last one looked up (results come in start order).
  const std::string_view bytes = text.utf8();
  const std::u32string& cps = text.cps();
  nubo_host::ByteOffsets byte_offset(text);
  const std::size_t n = std::min(analyzer_results.size(), anonymizer_results.items.size());
  PairTable table(repeated, n);
  CallPairing out;
  out.result_pair.assign(analyzer_results.size(), DeanonymizerMapping::kNoPair);
  // The pairs' originals and replacements are referred to by the table, so the list never
  // reallocates.
  out.pairs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& result = analyzer_results[i];
    const auto& item = anonymizer_results.items[i];
    // The text of the span, as Text::slice gives it (clamped to the text).
    std::string_view original;
    const std::size_t end = std::min(result.end, cps.size());
    if (result.start < end) {
      const std::size_t from = byte_offset(result.start);
      original = std::string_view(bytes).substr(from, byte_offset(end) - from);
    }
    const std::uint32_t type = table.type_of(item.entity_type);
    // An exact original is keyed apart from every lowered one: its key begins with a byte that
    // UTF-8 text never holds.
    const bool exact_original = exact != nullptr && (*exact)[i];
    Key key = exact_original ? table.exact_key(type, original) : table.lowered_key(type, original);
    if (const std::uint32_t p = table.find_original(type, key); p != HashIndex::kNone) {
      out.result_pair[i] = p;
      continue;
    }
    const Key lowered_item = table.item_key(type, item.text);
    const bool item_taken = table.has_replacement(type, lowered_item);
    const bool duplicate =
        item_taken || table.find_original(type, lowered_item) != HashIndex::kNone;
    out.result_pair[i] = out.pairs.size();
    const bool numbered = duplicate && !skip_format_duplicates;
    const MappingPair& pair = out.pairs.emplace_back(MappingPair{
        item.entity_type,
        numbered ? format_duplicated_operator(item.text, table.next_count(type)) : item.text,
        std::string(original)});
    // (An ASCII original's key reads the text itself, which outlives the table.)
    const Key lowered_replacement =
        numbered ? table.lowered_key(type, pair.replacement) : lowered_item;
    const bool new_replacement =
        numbered ? !table.has_replacement(type, lowered_replacement) : !item_taken;
    table.add(type, key, lowered_replacement, new_replacement, pair.replacement);
  }
  return out;
}

}  // namespace nubo_privacy::pii_detector::utils::detail
