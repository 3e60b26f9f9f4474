#include "nubo_privacy/pii_detector/utils/detail/result_pairing.hpp"

#include <algorithm>
#include <cstdint>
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

// nubo_host::lower, with ASCII text (most originals and replacements) lowered byte by byte: no
// ASCII character lowers to anything but itself or its ASCII small letter.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) return nubo_host::lower(text);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Opens the key of an original that is told apart exactly.
constexpr char kExactKey = '\xFF';

std::uint64_t key_hash(std::uint32_t type, std::string_view key) {
  return HashIndex::mix(std::hash<std::string_view>{}(key), type);
}

// A key of the table with its hash, which takes its type in.
struct Key {
  std::string text;
  std::uint64_t hash = 0;
};

// The pairs of one call so far, findable by (type, lowered original), by (type, lowered
// replacement) and by (type, replacement); the keys stay in the lists. The few types of a call
// are told apart by a scan.
class PairTable {
 public:
  explicit PairTable(RepeatedReplacement repeated) : repeated_(repeated) {}

  std::uint32_t type_of(const std::string& entity_type) {
    std::uint32_t type = 0;
    while (type < types_.size() && types_[type].name != &entity_type &&
           *types_[type].name != entity_type) {
      ++type;
    }
    if (type == types_.size()) types_.push_back({.name = &entity_type});
    return type;
  }

  // Returns `text` as a key of `type`, lowered.
  static Key lowered_key(std::uint32_t type, std::string_view text) {
    Key key{lowered(text)};
    key.hash = key_hash(type, key.text);
    return key;
  }

  // The lowered key of an engine item's text under `type`: the items of one type mostly share
  // one text, so the last one of each type is kept.
  const Key& item_key(std::uint32_t type, const std::string& item_text) {
    TypeState& state = types_[type];
    if (!state.item_known || state.item_text != item_text) {
      state.item_text = item_text;
      state.item_key = lowered_key(type, item_text);
      state.item_known = true;
    }
    return state.item_key;
  }

  // The next number for a repeated replacement of `type`, from 2 on.
  std::size_t next_count(std::uint32_t type) { return types_[type].count++ + 2; }

  // The pair that pairs `lowered` (a lowered original) under `type`, or kNone.
  std::uint32_t find_original(std::uint32_t type, const Key& lowered) const {
    return by_original_.find(lowered.hash, [&](std::uint32_t p) {
      return type_[p] == type && !replaced_[p] && lowered_originals_[p] == lowered.text;
    });
  }

  bool has_replacement(std::uint32_t type, const Key& lowered) const {
    return by_replacement_.find(lowered.hash, [&](std::uint32_t p) {
      return type_[p] == type && lowered_replacements_[p] == lowered.text;
    }) != HashIndex::kNone;
  }

  // Adds pair `id` (the next one) of `type`.
  void add(std::uint32_t type, Key lowered_original, Key lowered_replacement,
           const std::string& replacement) {
    const auto id = static_cast<std::uint32_t>(type_.size());
    // A lowered replacement already listed for the type is not indexed twice.
    const bool new_replacement = !has_replacement(type, lowered_replacement);
    if (repeated_ == RepeatedReplacement::kLaterReplaces) {
      const std::uint64_t hash = key_hash(type, replacement);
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
    lowered_originals_.push_back(std::move(lowered_original.text));
    if (new_replacement) by_replacement_.insert(lowered_replacement.hash, id);
    lowered_replacements_.push_back(std::move(lowered_replacement.text));
  }

 private:
  struct TypeState {
    const std::string* name = nullptr;
    std::size_t count = 0;  // the numbered replacements given so far
    bool item_known = false;
    std::string item_text{};  // the last item text seen, lowered in item_key
    Key item_key{};
  };

  RepeatedReplacement repeated_;
  std::vector<TypeState> types_;
  std::vector<std::uint32_t> type_;               // per pair
  std::vector<char> replaced_;                    // per pair: a later pair took its place
  std::vector<const std::string*> replacements_;  // per pair, in the caller's list
  std::vector<std::string> lowered_originals_;
  std::vector<std::string> lowered_replacements_;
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
  const std::string& bytes = text.utf8();
  const std::u32string& cps = text.cps();
  nubo_host::ByteOffsets byte_offset(text);
  PairTable table(repeated);
  CallPairing out;
  out.result_pair.assign(analyzer_results.size(), DeanonymizerMapping::kNoPair);
  const std::size_t n = std::min(analyzer_results.size(), anonymizer_results.items.size());
  // The pairs' replacements are referred to by the table, so the list never reallocates.
  out.pairs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& result = analyzer_results[i];
    const auto& item = anonymizer_results.items[i];
    // The text of the span, as Text::slice gives it (clamped to the text).
    std::string original;
    const std::size_t end = std::min(result.end, cps.size());
    if (result.start < end) {
      const std::size_t from = byte_offset(result.start);
      original.assign(bytes, from, byte_offset(end) - from);
    }
    const std::uint32_t type = table.type_of(item.entity_type);
    // An exact original is keyed apart from every lowered one: its key begins with a byte that
    // UTF-8 text never holds.
    Key key;
    if (exact != nullptr && (*exact)[i]) {
      key.text = std::string(1, kExactKey) + original;
      key.hash = key_hash(type, key.text);
    } else {
      key = PairTable::lowered_key(type, original);
    }
    if (const std::uint32_t p = table.find_original(type, key); p != HashIndex::kNone) {
      out.result_pair[i] = p;
      continue;
    }
    const Key& lowered_item = table.item_key(type, item.text);
    const bool duplicate = table.find_original(type, lowered_item) != HashIndex::kNone ||
                           table.has_replacement(type, lowered_item);
    std::string replacement;
    Key lowered_replacement;
    if (duplicate && !skip_format_duplicates) {
      replacement = format_duplicated_operator(item.text, table.next_count(type));
      lowered_replacement = PairTable::lowered_key(type, replacement);
    } else {
      replacement = item.text;
      lowered_replacement = lowered_item;
    }
    out.result_pair[i] = out.pairs.size();
    out.pairs.push_back({item.entity_type, std::move(replacement), std::move(original)});
    table.add(type, std::move(key), std::move(lowered_replacement), out.pairs.back().replacement);
  }
  return out;
}

}  // namespace nubo_privacy::pii_detector::utils::detail
