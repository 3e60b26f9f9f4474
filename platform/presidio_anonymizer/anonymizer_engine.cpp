#include "platform/presidio_anonymizer/anonymizer_engine.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "platform/host/detail/first_seen.hpp"

namespace presidio_anonymizer {
namespace {

using presidio_analyzer::RecognizerResult;

constexpr const char* kDefaultOperatorKey = "DEFAULT";

void check_order(const RecognizerResult& r) {
  if (r.start > r.end) {
    throw std::invalid_argument("result of type '" + r.entity_type + "' starts after its end (" +
                                std::to_string(r.start) + " > " + std::to_string(r.end) + ")");
  }
}

void check_fits(const RecognizerResult& r, std::size_t text_size) {
  check_order(r);
  if (r.end > text_size) {
    throw std::invalid_argument("result of type '" + r.entity_type + "' ends at " +
                                std::to_string(r.end) + ", beyond the text of " +
                                std::to_string(text_size) + " characters");
  }
}

// A result during conflict removal, apart from the caller's list: its span, the place in that
// list that breaks ties deterministically (a merged result's earliest), and the result whose type,
// score and the rest it carries, which moves into the output once, at the end.
struct Candidate {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t index = 0;
  std::size_t source = 0;
  double score = 0.0;
  std::uint32_t type = 0;  // the rank of its entity type's name among the list's types
};

bool overlaps(const Candidate& a, const Candidate& b) { return a.start < b.end && b.start < a.end; }

bool same_span(const Candidate& a, const Candidate& b) {
  return a.start == b.start && a.end == b.end;
}

// True when `a` wins over `b`: a higher score, or an equal score and earlier in the input.
bool beats(const Candidate& a, const Candidate& b) {
  if (a.score != b.score) return a.score > b.score;
  return a.index < b.index;
}

// The candidates of `results`, their entity types ranked by name: a list holds few types, so
// sorting and merging compare numbers instead of names.
std::vector<Candidate> candidates(const std::vector<RecognizerResult>& results) {
  std::vector<const std::string*> names;
  const std::vector<std::uint32_t> type_of = nubo_host::detail::number_by_first_appearance(
      results, [](const RecognizerResult& r) -> const std::string& { return r.entity_type; },
      names);
  std::vector<std::uint32_t> by_name(names.size());
  std::iota(by_name.begin(), by_name.end(), std::uint32_t{0});
  std::sort(by_name.begin(), by_name.end(),
            [&](std::uint32_t a, std::uint32_t b) { return *names[a] < *names[b]; });
  std::vector<std::uint32_t> rank(names.size());
  for (std::uint32_t r = 0; r < by_name.size(); ++r) rank[by_name[r]] = r;
  std::vector<Candidate> out;
  out.reserve(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    const RecognizerResult& r = results[i];
    out.push_back({r.start, r.end, i, i, r.score, rank[type_of[i]]});
  }
  return out;
}

// Merges results of one entity type that share a code point (or a span) into their union.
std::vector<Candidate> merge_same_type(const std::vector<Candidate>& items) {
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const Candidate& a = items[x];
    const Candidate& b = items[y];
    if (a.type != b.type) return a.type < b.type;
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end < b.end;
    return x < y;
  });
  std::vector<Candidate> out;
  out.reserve(items.size());
  for (std::size_t position : order) {
    const Candidate& item = items[position];
    if (!out.empty()) {
      Candidate& last = out.back();
      if (last.type == item.type && (overlaps(last, item) || same_span(last, item))) {
        const std::size_t start = std::min(last.start, item.start);
        const std::size_t end = std::max(last.end, item.end);
        const std::size_t index = std::min(last.index, item.index);
        if (beats(item, last)) last = item;
        last.start = start;
        last.end = end;
        last.index = index;
        continue;
      }
    }
    out.push_back(item);
  }
  return out;
}

// Drops every result that lies within another; of equal spans the better one stays. Visits the
// results in order of start (longest first), so containment in a different span is a comparison
// with the largest end seen before; only results of one span are compared pairwise.
std::vector<Candidate> drop_contained(const std::vector<Candidate>& items) {
  const std::size_t n = items.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Candidate& x = items[a];
    const Candidate& y = items[b];
    if (x.start != y.start) return x.start < y.start;
    if (x.end != y.end) return x.end > y.end;
    return a < b;
  });
  std::vector<char> dropped(n, 0);
  bool any_before = false;
  std::size_t max_end_before = 0;  // largest end among results that start earlier
  for (std::size_t g = 0; g < n;) {
    const std::size_t start = items[order[g]].start;
    std::size_t g_end = g;
    while (g_end < n && items[order[g_end]].start == start) ++g_end;
    // Within one start, ends descend: the group's first result has its largest end.
    const std::size_t max_end_here = items[order[g]].end;
    for (std::size_t s = g; s < g_end;) {
      const std::size_t end = items[order[s]].end;
      std::size_t s_end = s;
      while (s_end < g_end && items[order[s_end]].end == end) ++s_end;
      const bool in_other_span = (any_before && max_end_before >= end) || max_end_here > end;
      for (std::size_t i = s; i < s_end; ++i) {
        bool drop = in_other_span;
        for (std::size_t j = s; j < s_end && !drop; ++j) {
          if (j != i && beats(items[order[j]], items[order[i]])) drop = true;
        }
        dropped[order[i]] = drop ? 1 : 0;
      }
      s = s_end;
    }
    if (!any_before || max_end_here > max_end_before) max_end_before = max_end_here;
    any_before = true;
    g = g_end;
  }
  std::vector<Candidate> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!dropped[i]) out.push_back(items[i]);
  }
  return out;
}

// Trims intersecting results so that no two share a code point: higher scores keep their spans.
std::vector<Candidate> remove_intersections(std::vector<Candidate> items) {
  std::stable_sort(items.begin(), items.end(), [](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.start != b.start) return a.start < b.start;
    return a.index < b.index;
  });
  std::vector<Candidate> accepted;  // pairwise disjoint, kept sorted by start
  for (Candidate& r : items) {
    const bool was_empty = r.start == r.end;
    for (const Candidate& kept : accepted) {
      if (!overlaps(r, kept)) continue;
      if (kept.start <= r.start) {
        r.start = kept.end;
      } else {
        // `kept` cuts into this result from the right (or sits inside it): keep the left part.
        r.end = kept.start;
      }
      if (r.start >= r.end) break;
    }
    if (!was_empty && r.start >= r.end) continue;
    auto pos = std::upper_bound(
        accepted.begin(), accepted.end(), r.start,
        [](std::size_t start, const Candidate& other) { return start < other.start; });
    accepted.insert(pos, r);
  }
  return accepted;
}

// The results the candidates stand for, sorted by (start, end, entity type, place), each moved
// once out of `results`.
std::vector<RecognizerResult> sorted_results(std::vector<Candidate> items,
                                             std::vector<RecognizerResult>& results) {
  std::stable_sort(items.begin(), items.end(), [](const Candidate& a, const Candidate& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end < b.end;
    if (a.type != b.type) return a.type < b.type;
    return a.index < b.index;
  });
  std::vector<RecognizerResult> out;
  out.reserve(items.size());
  for (const Candidate& c : items) {
    out.push_back(std::move(results[c.source]));
    out.back().start = c.start;
    out.back().end = c.end;
  }
  return out;
}

// Rejects unknown operators and parameters of the wrong kind before any operator runs, so that
// a bad table fails without having called (and advanced) any custom function.
void validate_operators(const OperatorMap& operators) {
  for (const auto& [entity_type, config] : operators) {
    const std::string& name = config.operator_name;
    const std::string where = "operator '" + name + "' for '" + entity_type + "'";
    if (name == "replace") {
      if (config.params.contains("new_value") && config.text_param("new_value") == nullptr) {
        throw std::invalid_argument(where + ": 'new_value' must be a text");
      }
    } else if (name == "custom") {
      if (config.function_param("lambda") == nullptr) {
        throw std::invalid_argument(where + ": 'lambda' must be a callable");
      }
    } else if (name != "redact" && name != "keep") {
      throw std::invalid_argument("invalid " + where);
    }
  }
}

const OperatorConfig* find_operator(const OperatorMap& operators, const std::string& entity_type) {
  if (auto it = operators.find(entity_type); it != operators.end()) return &it->second;
  if (auto it = operators.find(kDefaultOperatorKey); it != operators.end()) return &it->second;
  return nullptr;
}

std::string placeholder_of(const std::string& entity_type) {
  std::string out;
  out.reserve(entity_type.size() + 2);
  out += '<';
  out += entity_type;
  out += '>';
  return out;
}

// Returns the replacement for the text that `detected()` gives and sets `operator_name` to the
// operator applied; the detected text is only taken for the operators that read it.
template <class Detected>
std::string apply_operator(const OperatorConfig* config, const std::string& entity_type,
                           const Detected& detected, std::string& operator_name) {
  if (config == nullptr) {
    operator_name = "replace";
    return placeholder_of(entity_type);
  }
  operator_name = config->operator_name;
  if (operator_name == "replace") {
    const std::string* new_value = config->text_param("new_value");
    return new_value != nullptr && !new_value->empty() ? *new_value : placeholder_of(entity_type);
  }
  if (operator_name == "custom") {
    std::string replacement = (*config->function_param("lambda"))(detected());
    if (!nubo_host::is_valid_utf8(replacement)) {
      throw std::invalid_argument("custom operator for '" + entity_type +
                                  "' returned text that is not valid UTF-8");
    }
    return replacement;
  }
  if (operator_name == "redact") return {};
  return detected();  // "keep"
}

}  // namespace

std::vector<RecognizerResult> AnonymizerEngine::remove_conflicts_and_get_text_manipulation_data(
    std::vector<RecognizerResult> analyzer_results,
    std::optional<ConflictResolutionStrategy> conflict_resolution) const {
  for (const RecognizerResult& r : analyzer_results) check_order(r);
  std::vector<Candidate> items = drop_contained(merge_same_type(candidates(analyzer_results)));
  if (conflict_resolution == ConflictResolutionStrategy::REMOVE_INTERSECTIONS) {
    items = remove_intersections(std::move(items));
  }
  return sorted_results(std::move(items), analyzer_results);
}

std::vector<RecognizerResult> AnonymizerEngine::merge_entities_with_whitespace_between(
    const std::string& text, const std::vector<RecognizerResult>& analyzer_results) const {
  return merge_entities_with_whitespace_between(nubo_host::Text(text), analyzer_results);
}

std::vector<RecognizerResult> AnonymizerEngine::merge_entities_with_whitespace_between(
    const nubo_host::Text& text, std::vector<RecognizerResult> analyzer_results) const {
  for (const RecognizerResult& r : analyzer_results) check_fits(r, text.size());
  std::vector<RecognizerResult> sorted = std::move(analyzer_results);
  const auto by_start = [](const RecognizerResult& a, const RecognizerResult& b) {
    return a.start < b.start;
  };
  // Results straight from conflict removal are in start order already.
  if (!std::is_sorted(sorted.begin(), sorted.end(), by_start)) {
    std::stable_sort(sorted.begin(), sorted.end(), by_start);
  }
  std::vector<RecognizerResult> out;
  out.reserve(sorted.size());
  for (RecognizerResult& r : sorted) {
    if (!out.empty()) {
      RecognizerResult& last = out.back();
      if (last.entity_type == r.entity_type && last.end <= r.start) {
        const std::u32string_view gap = text.slice32(last.end, r.start);
        if (std::all_of(gap.begin(), gap.end(), [](char32_t c) { return nubo_host::isspace(c); })) {
          last.end = r.end;
          last.score = std::max(last.score, r.score);
          continue;
        }
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

EngineResult AnonymizerEngine::anonymize(
    const std::string& text, const std::vector<RecognizerResult>& analyzer_results,
    std::optional<ConflictResolutionStrategy> conflict_resolution) const {
  return anonymize_impl(nubo_host::Text(text), analyzer_results, OperatorMap{},
                        conflict_resolution);
}

EngineResult AnonymizerEngine::anonymize(
    const std::string& text, const std::vector<RecognizerResult>& analyzer_results,
    const OperatorMap& operators,
    std::optional<ConflictResolutionStrategy> conflict_resolution) const {
  return anonymize_impl(nubo_host::Text(text), analyzer_results, operators, conflict_resolution);
}

EngineResult AnonymizerEngine::anonymize(
    const std::string& text, const std::vector<RecognizerResult>& analyzer_results,
    const OperatorList& operators,
    std::optional<ConflictResolutionStrategy> conflict_resolution) const {
  return anonymize_decoded(nubo_host::Text(text), analyzer_results, operators, conflict_resolution);
}

EngineResult AnonymizerEngine::anonymize_decoded(
    const nubo_host::Text& text, const std::vector<RecognizerResult>& analyzer_results,
    const OperatorList& operators,
    std::optional<ConflictResolutionStrategy> conflict_resolution) const {
  OperatorMap by_type;
  for (const auto& [entity_type, config] : operators) by_type.insert_or_assign(entity_type, config);
  return anonymize_impl(text, analyzer_results, by_type, conflict_resolution);
}

std::vector<OperatorResult> AnonymizerEngine::operator_results(
    const nubo_host::Text& text, const std::vector<RecognizerResult>& analyzer_results,
    const OperatorList& operators) const {
  OperatorMap by_type;
  for (const auto& [entity_type, config] : operators) by_type.insert_or_assign(entity_type, config);
  return anonymize_impl(text, analyzer_results, by_type, std::nullopt, /*write_text=*/false).items;
}

EngineResult AnonymizerEngine::anonymize_impl(
    const nubo_host::Text& text, const std::vector<RecognizerResult>& analyzer_results,
    const OperatorMap& operators, std::optional<ConflictResolutionStrategy> conflict_resolution,
    bool write_text) const {
  validate_operators(operators);
  std::vector<RecognizerResult> resolved;
  if (conflict_resolution.has_value()) {
    resolved = merge_entities_with_whitespace_between(
        text,
        remove_conflicts_and_get_text_manipulation_data(analyzer_results, conflict_resolution));
  }
  const std::vector<RecognizerResult>& results =
      conflict_resolution.has_value() ? resolved : analyzer_results;
  for (const RecognizerResult& r : results) check_fits(r, text.size());
  // The results in start order (stable), without copying them.
  std::vector<const RecognizerResult*> ordered;
  ordered.reserve(results.size());
  for (const RecognizerResult& r : results) ordered.push_back(&r);
  std::stable_sort(
      ordered.begin(), ordered.end(),
      [](const RecognizerResult* a, const RecognizerResult* b) { return a->start < b->start; });

  // Kept text is copied from the UTF-8 bytes rather than encoded again from the code points; the
  // byte offset of a code point is found by walking from the last one looked up.
  const std::string_view bytes = text.utf8();
  nubo_host::ByteOffsets byte_offset(text);
  EngineResult out;
  if (write_text) out.text.reserve(bytes.size());
  out.items.reserve(ordered.size());
  std::size_t cursor = 0;      // code points of the input consumed
  std::size_t out_length = 0;  // code points written
  for (const RecognizerResult* rp : ordered) {
    const RecognizerResult& r = *rp;
    if (r.start > cursor) {
      if (write_text) {
        const std::size_t from = byte_offset(cursor);
        out.text.append(bytes, from, byte_offset(r.start) - from);
      }
      out_length += r.start - cursor;
      cursor = r.start;
    }
    OperatorResult item;
    item.entity_type = r.entity_type;
    const auto detected = [&] {
      const std::size_t detected_from = byte_offset(r.start);
      return std::string(bytes.substr(detected_from, byte_offset(r.end) - detected_from));
    };
    item.text = apply_operator(find_operator(operators, r.entity_type), r.entity_type, detected,
                               item.operator_name);
    item.start = out_length;
    out_length += nubo_host::utf8_length(item.text);
    item.end = out_length;
    if (write_text) out.text += item.text;
    cursor = std::max(cursor, r.end);
    out.items.push_back(std::move(item));
  }
  if (write_text) {
    const std::size_t from = byte_offset(cursor);
    out.text.append(bytes, from, bytes.size() - from);
  }
  return out;
}

}  // namespace presidio_anonymizer
