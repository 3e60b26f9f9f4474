#include "nubo_privacy/pii_detector/utils/deanonymizer_mapping.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>

#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector::utils {

namespace {

std::uint64_t next_generation() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

bool is_placeholder(const std::string& s) {
  return s.size() >= 2 && s.front() == '<' && s.back() == '>';
}

// Stable sort by start; lists already in start order (the usual case) are left untouched
// rather than moved through a merge buffer.
template <class Items>
void stable_sort_by_start(Items& items) {
  const auto by_start = [](const auto& a, const auto& b) { return a.start < b.start; };
  if (!std::is_sorted(items.begin(), items.end(), by_start)) {
    std::stable_sort(items.begin(), items.end(), by_start);
  }
}

void sort_by_start(std::vector<presidio_analyzer::RecognizerResult>& results,
                   presidio_anonymizer::EngineResult& engine_result) {
  stable_sort_by_start(results);
  stable_sort_by_start(engine_result.items);
}

}  // namespace

namespace detail {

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
      const host::Regex caseless(std::u32string(1, cp), host::IGNORECASE);
      if (caseless.fullmatch(std::u32string(1, folded))) out.emplace(cp, folded);
    }
    return out;
  }();
  auto it = table.find(c);
  return it == table.end() ? c : it->second;
}

}  // namespace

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

std::u32string fold_case(std::string_view utf8) { return fold_case(host::utf8_to_utf32(utf8)); }

CallPairing pair_results(const std::string& original_text,
                         std::vector<presidio_analyzer::RecognizerResult>& analyzer_results,
                         presidio_anonymizer::EngineResult& anonymizer_results,
                         bool skip_format_duplicates) {
  return pair_results(host::Text(original_text), analyzer_results, anonymizer_results,
                      skip_format_duplicates);
}

CallPairing pair_results(const host::Text& text,
                         std::vector<presidio_analyzer::RecognizerResult>& analyzer_results,
                         presidio_anonymizer::EngineResult& anonymizer_results,
                         bool skip_format_duplicates) {
  sort_by_start(analyzer_results, anonymizer_results);
  struct TypeState {
    std::unordered_map<std::string, std::size_t> lowered_originals;
    std::unordered_set<std::string> lowered_replacements;
    std::size_t count = 0;
  };
  std::unordered_map<std::string, TypeState> states;
  CallPairing out;
  out.result_pair.assign(analyzer_results.size(), npos);
  const std::size_t n = std::min(analyzer_results.size(), anonymizer_results.items.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& result = analyzer_results[i];
    const auto& item = anonymizer_results.items[i];
    std::string original = text.slice(result.start, result.end);
    TypeState& state = states[item.entity_type];
    std::string lowered = host::lower(original);
    if (auto it = state.lowered_originals.find(lowered); it != state.lowered_originals.end()) {
      out.result_pair[i] = it->second;
      continue;
    }
    const std::string lowered_item = host::lower(item.text);
    const bool duplicate = state.lowered_originals.count(lowered_item) != 0 ||
                           state.lowered_replacements.count(lowered_item) != 0;
    std::string replacement = item.text;
    if (duplicate && !skip_format_duplicates) {
      replacement = format_duplicated_operator(item.text, state.count + 2);
      ++state.count;
    }
    state.lowered_originals.emplace(std::move(lowered), out.pairs.size());
    state.lowered_replacements.insert(host::lower(replacement));
    out.result_pair[i] = out.pairs.size();
    out.pairs.push_back({item.entity_type, std::move(replacement), std::move(original)});
  }
  return out;
}

}  // namespace detail

namespace {

// format_duplicated_operator's cleaning for printable ASCII text, where a digit can only be an
// ASCII digit and the end of the pattern only the end of the text (no line break before which it
// could match): drops '<' and '>', then a final "_<digits>".
std::string clean_ascii_operator(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c != '<' && c != '>') out += c;
  }
  std::size_t digits = out.size();
  while (digits > 0 && out[digits - 1] >= '0' && out[digits - 1] <= '9') --digits;
  if (digits < out.size() && digits > 0 && out[digits - 1] == '_') out.resize(digits - 1);
  return out;
}

}  // namespace

std::string format_duplicated_operator(const std::string& operator_name, std::size_t count) {
  const bool simple = std::all_of(operator_name.begin(), operator_name.end(),
                                  [](char c) { return c >= 0x20 && c < 0x7F; });
  if (simple) {
    std::string out = clean_ascii_operator(operator_name);
    if (is_placeholder(operator_name)) return "<" + out + "_" + std::to_string(count) + ">";
    return out;
  }
  static const auto brackets = host::Regex::compile(std::string_view("[<>]"));
  static const auto number_suffix = host::Regex::compile(std::string_view(R"(_\d+$)"));
  std::u32string cleaned = brackets->sub(U"", host::utf8_to_utf32(operator_name));
  cleaned = number_suffix->sub(U"", cleaned);
  std::string out = host::utf32_to_utf8(cleaned);
  if (is_placeholder(operator_name)) return "<" + out + "_" + std::to_string(count) + ">";
  return out;
}

DeanonymizerMapping::DeanonymizerMapping(MappingDataType mapping, bool skip_format_duplicates)
    : mapping_(std::move(mapping)),
      skip_format_duplicates_(skip_format_duplicates),
      generation_(next_generation()) {
  rebuild_indexes();
}

DeanonymizerMapping::DeanonymizerMapping(const DeanonymizerMapping& other)
    : mapping_(other.mapping_),
      skip_format_duplicates_(other.skip_format_duplicates_),
      log_(other.log_),
      by_original_(other.by_original_),
      by_folded_key_(other.by_folded_key_),
      folded_keys_(other.folded_keys_),
      folded_end_(other.folded_end_),
      ambiguous_(other.ambiguous_),
      generation_(next_generation()) {}

DeanonymizerMapping& DeanonymizerMapping::operator=(const DeanonymizerMapping& other) {
  if (this != &other) {
    DeanonymizerMapping copy(other);
    *this = std::move(copy);
  }
  return *this;
}

DeanonymizerMapping::DeanonymizerMapping(DeanonymizerMapping&& other) noexcept
    : mapping_(std::move(other.mapping_)),
      skip_format_duplicates_(other.skip_format_duplicates_),
      log_(std::move(other.log_)),
      by_original_(std::move(other.by_original_)),
      by_folded_key_(std::move(other.by_folded_key_)),
      folded_keys_(std::move(other.folded_keys_)),
      folded_end_(std::move(other.folded_end_)),
      ambiguous_(std::move(other.ambiguous_)),
      generation_(next_generation()) {
  other.generation_ = next_generation();
}

DeanonymizerMapping& DeanonymizerMapping::operator=(DeanonymizerMapping&& other) noexcept {
  if (this != &other) {
    mapping_ = std::move(other.mapping_);
    skip_format_duplicates_ = other.skip_format_duplicates_;
    log_ = std::move(other.log_);
    by_original_ = std::move(other.by_original_);
    by_folded_key_ = std::move(other.by_folded_key_);
    folded_keys_ = std::move(other.folded_keys_);
    folded_end_ = std::move(other.folded_end_);
    ambiguous_ = std::move(other.ambiguous_);
    generation_ = next_generation();
    other.generation_ = next_generation();
  }
  return *this;
}

void DeanonymizerMapping::rebuild_indexes() {
  log_.clear();
  by_original_.clear();
  by_folded_key_.clear();
  folded_keys_.clear();
  folded_end_.clear();
  ambiguous_.clear();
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

void DeanonymizerMapping::store(const std::string& entity_type, std::string key,
                                const std::string& original, std::u32string folded_key) {
  const std::size_t index = log_.size();
  mapping_[entity_type].insert_or_assign(key, original);
  log_.push_back({entity_type, std::move(key), original});
  index_pair(index, folded_key);
}

namespace {

std::uint64_t original_hash(std::string_view entity_type, std::string_view original) {
  return detail::HashIndex::mix(std::hash<std::string_view>{}(entity_type)*31 +
                                std::hash<std::string_view>{}(original));
}

std::uint64_t folded_hash(std::u32string_view folded_key) {
  return detail::HashIndex::mix(std::hash<std::u32string_view>{}(folded_key));
}

}  // namespace

std::size_t DeanonymizerMapping::index_pair(std::size_t index, std::u32string_view folded) {
  const MappingPair& pair = log_[index];
  folded_keys_.append(folded);
  folded_end_.push_back(static_cast<std::uint32_t>(folded_keys_.size()));
  const auto id = static_cast<std::uint32_t>(index);
  if (find_original(pair.entity_type, pair.original) == detail::npos) {
    by_original_.insert(original_hash(pair.entity_type, pair.original), id);
  }
  const std::size_t first = find_folded_key(folded);
  if (first != detail::npos) return first;
  by_folded_key_.insert(folded_hash(folded), id);
  return index;
}

std::size_t DeanonymizerMapping::find_original(const std::string& entity_type,
                                               const std::string& original) const {
  const std::uint32_t id =
      by_original_.find(original_hash(entity_type, original), [&](std::uint32_t i) {
        return log_[i].original == original && log_[i].entity_type == entity_type;
      });
  return id == detail::HashIndex::kNone ? detail::npos : id;
}

std::size_t DeanonymizerMapping::find_folded_key(std::u32string_view folded) const {
  const std::uint32_t id = by_folded_key_.find(
      folded_hash(folded), [&](std::uint32_t i) { return folded_key(i) == folded; });
  return id == detail::HashIndex::kNone ? detail::npos : id;
}

const std::string* DeanonymizerMapping::replacement_for(const std::string& entity_type,
                                                        const std::string& original) const {
  const std::size_t index = find_original(entity_type, original);
  return index == detail::npos ? nullptr : &log_[index].replacement;
}

bool DeanonymizerMapping::contains_replacement(std::string_view replacement) const {
  return find_folded_key(detail::fold_case(replacement)) != detail::npos;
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
    const std::vector<MappingPair>& pairs) {
  // The pairs grouped by entity type, the groups in order of first appearance. Views and
  // indexes refer to `pairs`, which outlives the call.
  std::unordered_map<std::string_view, std::size_t> group_of;
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    auto [it, inserted] = group_of.try_emplace(pairs[i].entity_type, groups.size());
    if (inserted) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  std::vector<std::optional<std::string>> results(pairs.size());
  // Originals stored by this call, under whichever type came first: the input pair whose result
  // holds the replacement.
  std::unordered_map<std::string_view, std::size_t> seen;
  for (const std::vector<std::size_t>& group : groups) {
    const std::string& entity_type = pairs[group.front()].entity_type;
    std::size_t count = mapping_[entity_type].size() + 1;
    for (std::size_t i : group) {
      const MappingPair& pair = pairs[i];
      if (auto it = seen.find(pair.original); it != seen.end()) {
        results[i] = results[it->second];
        continue;
      }
      if (const std::string* stored = replacement_for(entity_type, pair.original)) {
        results[i] = *stored;
        continue;
      }
      const bool numbered = !skip_format_duplicates_ && is_placeholder(pair.replacement);
      std::string key = skip_format_duplicates_
                            ? pair.replacement
                            : format_duplicated_operator(pair.replacement, count);
      std::u32string folded = detail::fold_case(key);
      if (numbered) {
        // Numbers already taken (by a mapping given to the constructor, say) are passed over.
        while (find_folded_key(folded) != detail::npos) {
          key = format_duplicated_operator(pair.replacement, ++count);
          folded = detail::fold_case(key);
        }
      } else if (const std::size_t first = find_folded_key(folded);
                 first != detail::npos && log_[first].original != pair.original) {
        ambiguous_.insert(std::move(folded));
        continue;
      }
      results[i] = key;
      store(entity_type, std::move(key), pair.original, std::move(folded));
      seen.emplace(pair.original, i);
      ++count;
    }
  }
  return results;
}

MappingDataType create_anonymizer_mapping(
    const std::string& original_text,
    std::vector<presidio_analyzer::RecognizerResult>& analyzer_results,
    presidio_anonymizer::EngineResult& anonymizer_results, bool is_reversed,
    bool skip_format_duplicates) {
  sort_by_start(analyzer_results, anonymizer_results);
  const host::Text text(original_text);
  MappingDataType out;
  std::unordered_map<std::string, std::size_t> counts;
  const std::size_t n = std::min(analyzer_results.size(), anonymizer_results.items.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& result = analyzer_results[i];
    const auto& item = anonymizer_results.items[i];
    const std::string original = text.slice(result.start, result.end);
    StringMapping& inner = out[item.entity_type];
    std::unordered_set<std::string> lowered_keys;
    std::unordered_set<std::string> lowered_values;
    for (const auto& [key, value] : inner) {
      lowered_keys.insert(host::lower(key));
      lowered_values.insert(host::lower(value));
    }
    const auto& lowered_originals = is_reversed ? lowered_values : lowered_keys;
    if (lowered_originals.count(host::lower(original)) != 0) continue;
    const std::string lowered_item = host::lower(item.text);
    const bool duplicate =
        lowered_values.count(lowered_item) != 0 || lowered_keys.count(lowered_item) != 0;
    std::string anonymized = item.text;
    if (duplicate && !skip_format_duplicates) {
      anonymized = format_duplicated_operator(item.text, counts[item.entity_type] + 2);
      ++counts[item.entity_type];
    }
    if (is_reversed) {
      inner.insert_or_assign(anonymized, original);
    } else {
      inner.insert_or_assign(original, anonymized);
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
