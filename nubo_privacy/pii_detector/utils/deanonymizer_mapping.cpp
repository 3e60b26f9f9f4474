#include "nubo_privacy/pii_detector/utils/deanonymizer_mapping.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>

#include "nubo_privacy/pii_detector/utils/detail/replacement_index.hpp"
#include "nubo_privacy/pii_detector/utils/detail/result_pairing.hpp"
#include "platform/host/detail/first_seen.hpp"
#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector::utils {

namespace {

bool is_placeholder(const std::string& s) {
  return s.size() >= 2 && s.front() == '<' && s.back() == '>';
}

// format_duplicated_operator's cleaning for printable ASCII text, where a digit can only be an
// ASCII digit and the end of the pattern only the end of the text (no line break before which it
// could match): writes `name` at `out` without '<' and '>', then drops a final "_<digits>" of
// what it wrote; returns the end of what stays.
char* write_clean_ascii_operator(std::string_view name, char* out) {
  char* last = out;
  for (const char c : name) {
    *last = c;
    last += c != '<' && c != '>' ? 1 : 0;
  }
  char* digits = last;
  while (digits > out && digits[-1] >= '0' && digits[-1] <= '9') --digits;
  if (digits < last && digits > out && digits[-1] == '_') last = digits - 1;
  return last;
}

}  // namespace

std::string format_duplicated_operator(const std::string& operator_name, std::size_t count) {
  const bool simple = std::all_of(operator_name.begin(), operator_name.end(),
                                  [](char c) { return c >= 0x20 && c < 0x7F; });
  if (simple) {
    // "<" + cleaned + "_" + count + ">" for a placeholder, else the cleaned text, written in place
    // into a string as long as the longest result (a placeholder's cleaning drops its two
    // brackets at least), so a short one stays within the string's own buffer.
    const bool placeholder = is_placeholder(operator_name);
    std::size_t digits = 1;
    for (std::size_t rest = count; rest >= 10; rest /= 10) ++digits;
    std::string out(operator_name.size() + (placeholder ? digits + 1 : 0), '\0');
    char* at = out.data();
    if (placeholder) *at++ = '<';
    at = write_clean_ascii_operator(operator_name, at);
    if (placeholder) {
      *at++ = '_';
      at = std::to_chars(at, at + digits, count).ptr;
      *at++ = '>';
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
    return out;
  }
  static const auto brackets = nubo_host::Regex::compile(std::string_view("[<>]"));
  static const auto number_suffix = nubo_host::Regex::compile(std::string_view(R"(_\d+$)"));
  std::u32string cleaned = brackets->sub(U"", nubo_host::utf8_to_utf32(operator_name));
  cleaned = number_suffix->sub(U"", cleaned);
  std::string out = nubo_host::utf32_to_utf8(cleaned);
  if (is_placeholder(operator_name)) return "<" + out + "_" + std::to_string(count) + ">";
  return out;
}

DeanonymizerMapping::DeanonymizerMapping(MappingDataType mapping, bool skip_format_duplicates)
    : skip_format_duplicates_(skip_format_duplicates) {
  for (auto& [entity_type, inner] : mapping) {
    StringMapping& kept = mapping_[entity_type];
    for (auto& [key, original] : inner) {
      if (!nubo_host::strip(original).empty()) kept.insert_or_assign(key, std::move(original));
    }
  }
  rebuild_indexes();
}

std::uint64_t DeanonymizerMapping::Generation::next() noexcept {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

DeanonymizerMapping& DeanonymizerMapping::operator=(const DeanonymizerMapping& other) {
  if (this != &other) *this = DeanonymizerMapping(other);
  return *this;
}

void DeanonymizerMapping::rebuild_indexes() {
  log_.clear();
  by_original_.clear();
  by_folded_key_.clear();
  folded_keys_.clear();
  folded_end_.clear();
  ambiguous_.clear();
  placeholders_.clear();
  for (const auto& [entity_type, inner] : mapping_) {
    for (const auto& [key, original] : inner) {
      const std::size_t index = log_.size();
      log_.push_back({entity_type, key, original});
      std::u32string folded = detail::fold_case(key);
      const std::size_t first = index_pair(index, folded);
      if (first != index && log_[first].original != original) {
        ambiguous_.insert(std::move(folded));
      }
    }
  }
}

namespace {

std::uint64_t original_hash(std::string_view entity_type, std::string_view original) {
  return HashIndex::mix(std::hash<std::string_view>{}(entity_type),
                        std::hash<std::string_view>{}(original));
}

std::uint64_t folded_hash(std::u32string_view folded_key) {
  return HashIndex::mix(std::hash<std::u32string_view>{}(folded_key));
}

// Sets `out` to fold_case(utf8), reusing its storage; ASCII text (the usual replacement) is
// folded byte by byte without decoding.
void fold_into(std::string_view utf8, std::u32string& out) {
  const bool ascii = std::all_of(utf8.begin(), utf8.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    out = detail::fold_case(utf8);
    return;
  }
  out.resize(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    out[i] = static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
}

}  // namespace

void DeanonymizerMapping::store(StringMapping& inner, const OriginalKey& original, FoldedKey& key,
                                bool new_folded_key, bool new_original) {
  const auto id = static_cast<std::uint32_t>(log_.size());
  inner.insert_or_assign(key.key, original.original);
  log_.push_back({original.entity_type, std::move(key.key), original.original});
  folded_keys_.append(key.folded);
  folded_end_.push_back(static_cast<std::uint32_t>(folded_keys_.size()));
  if (new_original) by_original_.insert(original.hash, id);
  if (new_folded_key) by_folded_key_.insert(key.hash, id);
}

void DeanonymizerMapping::number_placeholder(const std::string& placeholder, std::size_t& count,
                                             const KeyInUse& in_use, FoldedKey& out) const {
  for (;; ++count) {
    out.key = format_duplicated_operator(placeholder, count);
    fold_into(out.key, out.folded);
    out.hash = folded_hash(out.folded);
    if (find_folded_key(out.hash, out.folded) == kNoPair && !(in_use && in_use(out.folded))) {
      return;
    }
  }
}

std::size_t DeanonymizerMapping::index_pair(std::size_t index, std::u32string_view folded) {
  const MappingPair& pair = log_[index];
  folded_keys_.append(folded);
  folded_end_.push_back(static_cast<std::uint32_t>(folded_keys_.size()));
  const auto id = static_cast<std::uint32_t>(index);
  if (find_original(pair.entity_type, pair.original) == kNoPair) {
    by_original_.insert(original_hash(pair.entity_type, pair.original), id);
  }
  const std::size_t first = find_folded_key(folded);
  if (first != kNoPair) return first;
  by_folded_key_.insert(folded_hash(folded), id);
  return index;
}

std::size_t DeanonymizerMapping::find_original(const std::string& entity_type,
                                               const std::string& original) const {
  return find_original(original_hash(entity_type, original), entity_type, original);
}

std::size_t DeanonymizerMapping::find_original(std::uint64_t hash, const std::string& entity_type,
                                               const std::string& original) const {
  const std::uint32_t id = by_original_.find(hash, [&](std::uint32_t i) {
    return log_[i].original == original && log_[i].entity_type == entity_type;
  });
  return id == HashIndex::kNone ? kNoPair : id;
}

std::size_t DeanonymizerMapping::find_folded_key(std::u32string_view folded) const {
  return find_folded_key(folded_hash(folded), folded);
}

std::size_t DeanonymizerMapping::find_folded_key(std::uint64_t hash,
                                                 std::u32string_view folded) const {
  const std::uint32_t id =
      by_folded_key_.find(hash, [&](std::uint32_t i) { return folded_key(i) == folded; });
  return id == HashIndex::kNone ? kNoPair : id;
}

const std::string* DeanonymizerMapping::replacement_for(const std::string& entity_type,
                                                        const std::string& original) const {
  const std::size_t index = find_original(entity_type, original);
  return index == kNoPair ? nullptr : &log_[index].replacement;
}

std::size_t DeanonymizerMapping::index_of(const std::string& entity_type,
                                          const std::string& original) const {
  return find_original(entity_type, original);
}

std::optional<std::string> DeanonymizerMapping::renumber_as_placeholder(std::size_t index,
                                                                        const KeyInUse& in_use) {
  if (index >= log_.size() || is_placeholder(log_[index].replacement)) return std::nullopt;
  const std::u32string old_folded(folded_key(index));
  const std::uint64_t old_hash = folded_hash(old_folded);
  if (find_folded_key(old_hash, old_folded) != index) return std::nullopt;
  const MappingPair& pair = log_[index];
  StringMapping* inner = mapping_.find(pair.entity_type);
  if (inner == nullptr || !inner->contains(pair.replacement)) return std::nullopt;
  // A key that no stored pair holds is none of the type's keys either.
  std::size_t count = inner->position(pair.replacement) + 1;
  FoldedKey key;
  number_placeholder("<" + pair.entity_type + ">", count, in_use, key);
  // The folded keys of the pairs from `index` on are laid out again: only this one changes
  // length, and they are the few pairs of the running call.
  std::vector<std::u32string> later;
  for (std::size_t j = index + 1; j < log_.size(); ++j) later.emplace_back(folded_key(j));
  inner->rename_key(pair.replacement, key.key);
  by_folded_key_.erase(old_hash, static_cast<std::uint32_t>(index));
  by_folded_key_.insert(key.hash, static_cast<std::uint32_t>(index));
  // A later pair of another type under the old key (for the same original) now stands first
  // for it, so that no pair for another original can take that key.
  for (std::size_t j = index + 1; j < log_.size(); ++j) {
    if (later[j - index - 1] == old_folded) {
      by_folded_key_.insert(old_hash, static_cast<std::uint32_t>(j));
      break;
    }
  }
  folded_keys_.resize(index == 0 ? 0 : folded_end_[index - 1]);
  folded_keys_.append(key.folded);
  folded_end_[index] = static_cast<std::uint32_t>(folded_keys_.size());
  for (std::size_t j = index + 1; j < log_.size(); ++j) {
    folded_keys_.append(later[j - index - 1]);
    folded_end_[j] = static_cast<std::uint32_t>(folded_keys_.size());
  }
  log_[index].replacement = std::move(key.key);
  return log_[index].replacement;
}

bool DeanonymizerMapping::contains_replacement(std::string_view replacement) const {
  return find_folded_key(detail::fold_case(replacement)) != kNoPair;
}

std::size_t DeanonymizerMapping::index_of_replacement(std::u32string_view folded) const {
  return find_folded_key(folded);
}

bool DeanonymizerMapping::is_ambiguous(std::string_view replacement) const {
  return ambiguous_.count(detail::fold_case(replacement)) != 0;
}

void DeanonymizerMapping::update(const MappingDataType& new_mapping) {
  std::vector<MappingPair> pairs;
  for (const auto& [entity_type, inner] : new_mapping) {
    mapping_[entity_type];  // a new entity type is listed even when nothing is added to it
    for (const auto& [key, original] : inner) pairs.push_back({entity_type, key, original});
  }
  update_pairs(pairs);
}

std::vector<std::optional<std::string>> DeanonymizerMapping::update_pairs(
    const std::vector<MappingPair>& pairs, const KeyInUse& in_use) {
  const std::vector<std::size_t> indexes = update_pairs_indexed(pairs, in_use);
  std::vector<std::optional<std::string>> out(indexes.size());
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if (indexes[i] != kNoPair) out[i] = log_[indexes[i]].replacement;
  }
  return out;
}

std::vector<std::size_t> DeanonymizerMapping::update_pairs_indexed(
    const std::vector<MappingPair>& pairs, const KeyInUse& in_use) {
  // The pairs grouped by entity type, the groups in order of first appearance: each pair gets
  // the number of its type's group, and a stable sort by that number gives the visiting order.
  std::vector<const std::string*> types;
  const std::vector<std::uint32_t> group_of = nubo_host::detail::number_by_first_appearance(
      pairs, [](const auto& pair) -> const std::string& { return pair.entity_type; }, types);
  std::vector<std::uint32_t> order(pairs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  if (types.size() > 1) {
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return group_of[a] < group_of[b]; });
  }
  std::vector<std::size_t> results(pairs.size(), kNoPair);
  // Originals stored by this call, under whichever type came first: the input pair whose result
  // holds the pair.
  HashIndex seen;
  FoldedKey key;
  for (std::size_t k = 0; k < order.size();) {
    const std::string& entity_type = pairs[order[k]].entity_type;
    const std::uint64_t type_hash = std::hash<std::string_view>{}(entity_type);
    StringMapping& inner = mapping_[entity_type];
    std::size_t count = inner.size() + 1;
    const std::uint32_t group = group_of[order[k]];
    for (; k < order.size() && group_of[order[k]] == group; ++k) {
      const std::size_t i = order[k];
      const MappingPair& pair = pairs[i];
      const std::uint64_t hash = std::hash<std::string_view>{}(pair.original);
      const std::uint64_t seen_hash = HashIndex::mix(hash);
      if (const std::uint32_t earlier = seen.find(
              seen_hash, [&](std::uint32_t p) { return pairs[p].original == pair.original; });
          earlier != HashIndex::kNone) {
        results[i] = results[earlier];
        continue;
      }
      const OriginalKey original{entity_type, pair.original, HashIndex::mix(type_hash, hash)};
      if (const std::size_t stored = find_original(original.hash, entity_type, pair.original);
          stored != kNoPair) {
        results[i] = stored;
        continue;
      }
      bool new_folded_key = true;
      if (!skip_format_duplicates_ && is_placeholder(pair.replacement)) {
        // Numbers already taken (by a mapping given to the constructor, say) are passed over.
        number_placeholder(pair.replacement, count, in_use, key);
      } else {
        key.key = skip_format_duplicates_ ? pair.replacement
                                          : format_duplicated_operator(pair.replacement, count);
        fold_into(key.key, key.folded);
        key.hash = folded_hash(key.folded);
        if (const std::size_t first = find_folded_key(key.hash, key.folded); first != kNoPair) {
          // The key is free for this original only when every pair under it holds that
          // original: the first does, and no other original was ever met under it (it is not
          // ambiguous). Another type's entry under the same key may hold another original than
          // the first.
          if (log_[first].original != pair.original || ambiguous_.count(key.folded) != 0) {
            ambiguous_.insert(key.folded);
            continue;
          }
          new_folded_key = false;
        }
      }
      results[i] = log_.size();
      store(inner, original, key, new_folded_key);
      seen.insert(seen_hash, static_cast<std::uint32_t>(i));
      ++count;
    }
  }
  return results;
}

std::string DeanonymizerMapping::placeholder_for(const std::string& entity_type,
                                                 const std::string& original,
                                                 const KeyInUse& in_use) {
  // The type's length first, so that no two (type, original) pairs share an id, whatever
  // characters either holds.
  std::string id = std::to_string(entity_type.size());
  id += ':';
  id += entity_type;
  id += original;
  if (auto it = placeholders_.find(id); it != placeholders_.end()) return it->second;
  const std::uint64_t original_key_hash = original_hash(entity_type, original);
  const std::size_t first = find_original(original_key_hash, entity_type, original);
  if (first != kNoPair && is_placeholder(log_[first].replacement) &&
      !is_ambiguous(log_[first].replacement)) {
    return log_[first].replacement;
  }
  StringMapping& inner = mapping_[entity_type];
  std::size_t count = inner.size() + 1;
  FoldedKey key;
  number_placeholder("<" + entity_type + ">", count, in_use, key);
  placeholders_.emplace(std::move(id), key.key);
  store(inner, {entity_type, original, original_key_hash}, key, /*new_folded_key=*/true,
        /*new_original=*/first == kNoPair);
  return log_.back().replacement;
}

MappingDataType create_anonymizer_mapping(
    const std::string& original_text,
    std::vector<presidio_analyzer::RecognizerResult>& analyzer_results,
    presidio_anonymizer::EngineResult& anonymizer_results, bool is_reversed,
    bool skip_format_duplicates) {
  // Written into a {replacement: original} mapping, a pair whose replacement is a key already
  // takes the place of the earlier one.
  const detail::CallPairing pairing = detail::pair_results(
      nubo_host::Text(original_text), analyzer_results, anonymizer_results, skip_format_duplicates,
      is_reversed ? detail::RepeatedReplacement::kLaterReplaces
                  : detail::RepeatedReplacement::kKeepBoth);
  MappingDataType out;
  for (const MappingPair& pair : pairing.pairs) {
    StringMapping& inner = out[pair.entity_type];
    if (is_reversed) {
      inner.insert_or_assign(pair.replacement, pair.original);
    } else {
      inner.insert_or_assign(pair.original, pair.replacement);
    }
  }
  return out;
}

std::vector<DictDiff> get_dict_diff(const MappingDataType& first_mapping,
                                    const MappingDataType& second_mapping) {
  std::vector<DictDiff> diffs;
  for (const auto& [entity_type, inner] : second_mapping) {
    const StringMapping& first_inner = first_mapping.at(entity_type);
    for (const auto& [anonymized, pii] : inner) {
      if (first_inner.at(anonymized) != pii) diffs.push_back({entity_type, anonymized, pii});
    }
  }
  return diffs;
}

}  // namespace nubo_privacy::pii_detector::utils
