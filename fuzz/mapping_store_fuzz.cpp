// The store of replacement pairs, DeanonymizerMapping: its constructor and every way it grows.
// The input is lines. The first line sets skip_format_duplicates when it starts with "1"; the
// lines up to one holding just "=" give the mapping for the constructor, one pair a line as
// "TYPE<tab>REPLACEMENT<tab>ORIGINAL"; every later line is one operation, its first byte naming
// it and the rest (after one space) its fields, tab-separated:
//
//   u TYPE REPLACEMENT ORIGINAL [TYPE REPLACEMENT ORIGINAL ...]   update
//   p TYPE REPLACEMENT ORIGINAL [...]                             update_pairs
//   q TYPE REPLACEMENT ORIGINAL [...]                             update_pairs, some keys in use
//   h TYPE ORIGINAL                                               placeholder_for
//   r NUMBER                                                      renumber_as_placeholder
//   c                                                             copy, compare, assign back
//   d TEXT                                                        deanonymize through the store
//
// Checked after each step: no stored pair is lost or changed (the store only grows; a pair
// renumbered keeps its type, original and place and takes a placeholder no other pair holds),
// the list of pairs only grows at its end and matches the mapping, data() is the mapping, each
// replacement an update reports stands for its original, and a copy equals its source. Fields that
// are not UTF-8 leave their line out: the store takes text.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.hpp"
#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "nubo_privacy/pii_detector/text_anonymizer.hpp"
#include "nubo_privacy/pii_detector/utils/deanonymizer_mapping.hpp"
#include "platform/host/text.hpp"

namespace {

using nubo_fuzz::check;
using nubo_privacy::pii_detector::utils::DeanonymizerMapping;
using nubo_privacy::pii_detector::utils::MappingDataType;
using nubo_privacy::pii_detector::utils::MappingPair;

// The tab-separated fields of `line`, or none when one is not UTF-8.
std::optional<std::vector<std::string>> fields_of(std::string_view line) {
  std::vector<std::string> fields;
  for (const auto field : nubo_fuzz::split(line, "\t")) {
    if (!nubo_host::is_valid_utf8(field)) return std::nullopt;
    fields.emplace_back(field);
  }
  return fields;
}

std::vector<MappingPair> pairs_of(const std::vector<std::string>& fields) {
  std::vector<MappingPair> pairs;
  for (std::size_t i = 0; i + 2 < fields.size(); i += 3) {
    pairs.push_back({fields[i], fields[i + 1], fields[i + 2]});
  }
  return pairs;
}

// The original stored under `type` and `replacement`, or none.
const std::string* stored(const DeanonymizerMapping& store, const std::string& type,
                          const std::string& replacement) {
  const auto* inner = store.mapping().find(type);
  return inner == nullptr ? nullptr : inner->find(replacement);
}

// True when `replacement` stands for `original` under some entity type.
bool stands_for(const DeanonymizerMapping& store, const std::string& replacement,
                const std::string& original) {
  for (const auto& [type, inner] : store.mapping()) {
    if (const auto* value = inner.find(replacement); value != nullptr && *value == original) {
      return true;
    }
  }
  return false;
}

// Checks that the store kept every pair of `before` (the mapping) and `pairs_before` (the list);
// `renamed` is the index of the pair that took a new replacement in this step, if one did.
void check_grew(const DeanonymizerMapping& store, const MappingDataType& before,
                std::vector<MappingPair> pairs_before, std::string_view input,
                std::size_t renamed = DeanonymizerMapping::kNoPair) {
  const auto& pairs = store.pairs();
  std::string old_replacement;
  if (renamed != DeanonymizerMapping::kNoPair) {
    old_replacement = pairs_before[renamed].replacement;
    check(renamed < pairs.size() &&
              pairs[renamed].entity_type == pairs_before[renamed].entity_type &&
              pairs[renamed].original == pairs_before[renamed].original,
          "a renumbered pair changed its type or original", input);
    pairs_before[renamed].replacement = pairs[renamed].replacement;
  }
  for (const auto& [type, inner] : before) {
    for (const auto& [replacement, original] : inner) {
      const std::string* now = stored(store, type, replacement);
      if (now == nullptr && renamed != DeanonymizerMapping::kNoPair &&
          pairs[renamed].entity_type == type && replacement == old_replacement) {
        continue;  // the renumbered pair's old replacement
      }
      check(now != nullptr && *now == original, "a stored pair was lost or changed", input);
    }
  }
  check(pairs.size() >= pairs_before.size() &&
            std::equal(pairs_before.begin(), pairs_before.end(), pairs.begin()),
        "the list of pairs changed other than at its end", input);
  for (const auto& p : pairs) {
    const std::string* now = stored(store, p.entity_type, p.replacement);
    check(now != nullptr && *now == p.original, "a listed pair is not in the mapping", input);
  }
  check(store.data() == store.mapping(), "data() differs from the mapping", input);
}

// A deterministic stand-in for keys found in a text being anonymised.
bool in_use(std::u32string_view folded_key) {
  return std::hash<std::u32string_view>{}(folded_key) % 3 == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = nubo_fuzz::as_text(data, size);
  const std::vector<std::string_view> lines = nubo_fuzz::split(input, "\n");
  const bool skip = !lines[0].empty() && lines[0][0] == '1';
  std::size_t i = 1;
  MappingDataType initial;
  for (; i < lines.size() && lines[i] != "="; ++i) {
    const auto fields = fields_of(lines[i]);
    if (!fields || fields->size() < 3) continue;
    initial[(*fields)[0]].insert_or_assign((*fields)[1], (*fields)[2]);
  }
  auto store = std::make_shared<DeanonymizerMapping>(initial, skip);
  for (const auto& [type, inner] : initial) {
    for (const auto& [replacement, original] : inner) {
      if (nubo_host::strip(original).empty()) continue;
      const std::string* now = stored(*store, type, replacement);
      check(now != nullptr && *now == original, "the constructor lost a pair", input);
    }
  }
  check_grew(*store, MappingDataType{}, {}, input);
  std::unique_ptr<nubo_privacy::pii_detector::TextAnonymizer> anonymizer;
  for (++i; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    std::string_view rest = lines[i].substr(1);
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const auto fields = fields_of(rest);
    if (!fields) continue;
    const MappingDataType before = store->mapping();
    const std::vector<MappingPair> pairs_before = store->pairs();
    switch (lines[i][0]) {
      case 'u': {
        MappingDataType update;
        for (const auto& p : pairs_of(*fields)) {
          update[p.entity_type].insert_or_assign(p.replacement, p.original);
        }
        store->update(update);
        break;
      }
      case 'p':
      case 'q': {
        const auto pairs = pairs_of(*fields);
        const auto got =
            lines[i][0] == 'q' ? store->update_pairs(pairs, in_use) : store->update_pairs(pairs);
        check(got.size() == pairs.size(), "update_pairs gave not one answer per pair", input);
        for (std::size_t k = 0; k < pairs.size(); ++k) {
          check(!got[k] || stands_for(*store, *got[k], pairs[k].original),
                "update_pairs reported a replacement that does not stand for its original", input);
        }
        break;
      }
      case 'h':
        if (fields->size() >= 2) {
          const std::string key = store->placeholder_for((*fields)[0], (*fields)[1], in_use);
          const std::string* now = stored(*store, (*fields)[0], key);
          check(now != nullptr && *now == (*fields)[1],
                "placeholder_for gave a key that does not stand for its original", input);
          check(key.size() > 2 && key.front() == '<' && key.back() == '>',
                "placeholder_for gave no placeholder", input);
        }
        break;
      case 'r': {
        // A pair by its place in the list (the number modulo the count of pairs).
        if (store->pairs().empty()) continue;
        std::size_t n = 0;
        for (char c : rest)
          n = n * 10 + static_cast<std::size_t>(c >= '0' && c <= '9' ? c - '0' : 0);
        const std::size_t index = n % store->pairs().size();
        const std::optional<std::string> key = store->renumber_as_placeholder(index, in_use);
        if (!key) break;
        check(key->size() > 2 && key->front() == '<' && key->back() == '>',
              "renumber_as_placeholder gave no placeholder", input);
        check(store->pairs()[index].replacement == *key && !store->is_ambiguous(*key),
              "renumber_as_placeholder gave a key the pair does not hold alone", input);
        for (std::size_t k = 0; k < store->pairs().size(); ++k) {
          check(k == index || store->pairs()[k].replacement != *key,
                "renumber_as_placeholder gave a key another pair holds", input);
        }
        check_grew(*store, before, pairs_before, input, index);
        continue;
      }
      case 'c': {
        const DeanonymizerMapping copy = *store;
        check(copy == *store && copy.pairs() == store->pairs(), "a copy differs", input);
        check(copy.generation() != store->generation(), "a copy shares its source's generation",
              input);
        *store = copy;
        check(*store == copy, "an assigned store differs from its source", input);
        break;
      }
      case 'd': {
        if (!anonymizer) {
          static const auto analyzer = std::make_shared<nubo_privacy::pii_detector::TextAnalyzer>();
          anonymizer = std::make_unique<nubo_privacy::pii_detector::TextAnonymizer>(
              analyzer,
              nubo_privacy::pii_detector::TextAnonymizerOptions{.deanonymizer_mapping = store});
        }
        const std::string text(rest);
        check(nubo_host::is_valid_utf8(anonymizer->deanonymize(text)),
              "deanonymize gave text that is not UTF-8", input);
        break;
      }
      default:
        continue;
    }
    check_grew(*store, before, pairs_before, input);
  }
  return 0;
}
