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

// Opens the key of an original that is told apart exactly.
constexpr char kExactKey = '\xFF';

std::uint64_t key_hash(std::uint32_t type, std::string_view key) {
  return HashIndex::mix(std::hash<std::string_view>{}(key), type);
}

// The pairs of one call so far, findable by (type, lowered original), by (type, lowered
// replacement) and by (type, replacement); the keys stay in the lists. The few types of a call
// are told apart by a scan.
class PairTable {
 public:
  explicit PairTable(RepeatedReplacement repeated) : repeated_(repeated) {}

  std::uint32_t type_of(const std::string& entity_type) {
    std::uint32_t type = 0;
    while (type < types_.size() && *types_[type] != entity_type) ++type;
    if (type == types_.size()) {
      types_.push_back(&entity_type);
      counts_.push_back(0);
    }
    return type;
  }

  // The next number for a repeated replacement of `type`, from 2 on.
  std::size_t next_count(std::uint32_t type) { return counts_[type]++ + 2; }

  // The pair that pairs `lowered` (a lowered original) under `type`, or kNone.
  std::uint32_t find_original(std::uint32_t type, std::string_view lowered) const {
    return by_original_.find(key_hash(type, lowered), [&](std::uint32_t p) {
      return type_[p] == type && !replaced_[p] && lowered_originals_[p] == lowered;
    });
  }

  bool has_replacement(std::uint32_t type, std::string_view lowered) const {
    return by_replacement_.find(key_hash(type, lowered), [&](std::uint32_t p) {
      return type_[p] == type && lowered_replacements_[p] == lowered;
    }) != HashIndex::kNone;
  }

  // Adds pair `id` (the next one) of `type`.
  void add(std::uint32_t type, std::string lowered_original, std::string lowered_replacement,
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
    by_original_.insert(key_hash(type, lowered_original), id);
    lowered_originals_.push_back(std::move(lowered_original));
    if (new_replacement) by_replacement_.insert(key_hash(type, lowered_replacement), id);
    lowered_replacements_.push_back(std::move(lowered_replacement));
  }

 private:
  RepeatedReplacement repeated_;
  std::vector<const std::string*> types_;
  std::vector<std::size_t> counts_;  // per type: the numbered replacements given so far
  std::vector<std::uint32_t> type_;  // per pair
  std::vector<char> replaced_;       // per pair: a later pair took its place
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
    std::string lowered = exact != nullptr && (*exact)[i] ? std::string(1, kExactKey) + original
                                                          : nubo_host::lower(original);
    if (const std::uint32_t p = table.find_original(type, lowered); p != HashIndex::kNone) {
      out.result_pair[i] = p;
      continue;
    }
    std::string lowered_item = nubo_host::lower(item.text);
    const bool duplicate = table.find_original(type, lowered_item) != HashIndex::kNone ||
                           table.has_replacement(type, lowered_item);
    std::string replacement = item.text;
    std::string lowered_replacement;
    if (duplicate && !skip_format_duplicates) {
      replacement = format_duplicated_operator(item.text, table.next_count(type));
      lowered_replacement = nubo_host::lower(replacement);
    } else {
      lowered_replacement = std::move(lowered_item);
    }
    out.result_pair[i] = out.pairs.size();
    out.pairs.push_back({item.entity_type, std::move(replacement), std::move(original)});
    table.add(type, std::move(lowered), std::move(lowered_replacement),
              out.pairs.back().replacement);
  }
  return out;
}

}  // namespace nubo_privacy::pii_detector::utils::detail
