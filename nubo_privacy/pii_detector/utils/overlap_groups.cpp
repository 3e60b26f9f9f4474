// The place-and-group step of anonymisation: the engine's conflict removal and merging, then the
// overlap-group rule.
#include <algorithm>

#include "nubo_privacy/pii_detector/utils/detail/anonymize_steps.hpp"
#include "nubo_privacy/pii_detector/utils/detail/replacement_index.hpp"

namespace nubo_privacy::pii_detector::utils::detail {

namespace {

using presidio_analyzer::RecognizerResult;
using presidio_anonymizer::ConflictResolutionStrategy;

// The results after the engine's conflict removal and merging, in start order.
struct Resolved {
  std::vector<RecognizerResult> merged;
  // Per merged result: true when the intersection rule trimmed it for a higher-scored result.
  // A trimmed part is no detected value, so the result is kept whole and only gives way to the
  // results the rule left whole.
  std::vector<char> trimmed;
};

Resolved resolve_conflicts(const presidio_anonymizer::AnonymizerEngine& engine,
                           const nubo_host::Text& text, std::vector<RecognizerResult> results,
                           std::optional<ConflictResolutionStrategy> strategy) {
  const auto resolve = [&](std::optional<ConflictResolutionStrategy> s) {
    return engine.merge_entities_with_whitespace_between(
        text, engine.remove_conflicts_and_get_text_manipulation_data(results, s));
  };
  const auto resolve_taking = [&](std::optional<ConflictResolutionStrategy> s) {
    return engine.merge_entities_with_whitespace_between(
        text, engine.remove_conflicts_and_get_text_manipulation_data(std::move(results), s));
  };
  Resolved out;
  if (strategy == ConflictResolutionStrategy::REMOVE_INTERSECTIONS) {
    out.merged = resolve(ConflictResolutionStrategy::MERGE_SIMILAR_OR_CONTAINED);
    const std::vector<RecognizerResult> kept = resolve_taking(strategy);
    out.trimmed.resize(out.merged.size());
    for (std::size_t i = 0; i < out.merged.size(); ++i) {
      const RecognizerResult& m = out.merged[i];
      out.trimmed[i] = std::none_of(kept.begin(), kept.end(), [&](const RecognizerResult& k) {
        return k.start == m.start && k.end == m.end && k.entity_type == m.entity_type;
      });
    }
  } else {
    out.merged = resolve_taking(strategy);
    out.trimmed.assign(out.merged.size(), 0);
  }
  const auto by_start = [](const RecognizerResult& a, const RecognizerResult& b) {
    return a.start < b.start;
  };
  if (!std::is_sorted(out.merged.begin(), out.merged.end(), by_start)) {
    // Sorted stably, the way the pairing sorts, so its indexes are this list's.
    std::vector<std::size_t> order(out.merged.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return out.merged[a].start < out.merged[b].start;
    });
    Resolved sorted;
    for (std::size_t i : order) {
      sorted.merged.push_back(std::move(out.merged[i]));
      sorted.trimmed.push_back(out.trimmed[i]);
    }
    out = std::move(sorted);
  }
  return out;
}

// Tells whether a span overlaps one of the protected spans, which come in start order. They may
// nest (a custom replacement can hold a placeholder), so a span overlaps one when some protected
// span starting before its end reaches past its start: the largest end among the spans up to
// each one answers that.
class ProtectedSpans {
 public:
  explicit ProtectedSpans(const std::vector<RecognizerResult>& spans)
      : spans_(spans), reach_(spans.size()) {
    for (std::size_t k = 0; k < spans.size(); ++k) {
      reach_[k] = std::max(k > 0 ? reach_[k - 1] : 0, spans[k].end);
    }
  }

  bool overlap(std::size_t start, std::size_t end) const {
    const auto it = std::partition_point(
        spans_.begin(), spans_.end(), [end](const RecognizerResult& s) { return s.start < end; });
    const auto before = static_cast<std::size_t>(it - spans_.begin());
    return before > 0 && reach_[before - 1] > start;
  }

 private:
  const std::vector<RecognizerResult>& spans_;
  std::vector<std::size_t> reach_;
};

}  // namespace

PlacedResults place_overlap_groups(const presidio_anonymizer::AnonymizerEngine& engine,
                                   const nubo_host::Text& text,
                                   std::vector<RecognizerResult> results,
                                   const std::vector<RecognizerResult>& protected_spans,
                                   std::optional<ConflictResolutionStrategy> strategy) {
  results.insert(results.end(), protected_spans.begin(), protected_spans.end());
  Resolved resolved = resolve_conflicts(engine, text, std::move(results), strategy);
  const std::vector<RecognizerResult>& merged = resolved.merged;
  const std::vector<char>& trimmed = resolved.trimmed;
  const ProtectedSpans protection(protected_spans);
  const auto wins = [&](std::size_t a, std::size_t b) {
    const RecognizerResult& x = merged[a];
    const RecognizerResult& y = merged[b];
    if (trimmed[a] != trimmed[b]) return trimmed[a] < trimmed[b];
    if (x.end - x.start != y.end - y.start) return x.end - x.start > y.end - y.start;
    if (x.score != y.score) return x.score > y.score;
    return a < b;
  };
  PlacedResults out;
  out.results.reserve(merged.size());
  out.exact.reserve(merged.size());
  out.preservable.reserve(merged.size());
  for (std::size_t i = 0; i < merged.size();) {
    // The overlap group that starts at result i: every later result that starts before the
    // group's end so far.
    std::size_t end = merged[i].end;
    std::size_t winner = i;
    bool preserved_types = is_url_preserved(merged[i].entity_type);
    std::size_t j = i + 1;
    for (; j < merged.size() && merged[j].start < end; ++j) {
      end = std::max(end, merged[j].end);
      if (wins(j, winner)) winner = j;
      preserved_types = preserved_types && is_url_preserved(merged[j].entity_type);
    }
    if (j == i + 1) {
      out.results.push_back(std::move(resolved.merged[i]));
    } else {
      RecognizerResult group = merged[winner];
      group.start = merged[i].start;
      group.end = end;
      out.results.push_back(std::move(group));
    }
    const RecognizerResult& r = out.results.back();
    const bool exact = protection.overlap(r.start, r.end);
    out.exact.push_back(exact ? 1 : 0);
    out.preservable.push_back(preserved_types && !exact ? 1 : 0);
    i = j;
  }
  return out;
}

}  // namespace nubo_privacy::pii_detector::utils::detail
