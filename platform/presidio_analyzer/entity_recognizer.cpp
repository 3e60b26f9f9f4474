#include "platform/presidio_analyzer/entity_recognizer.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <utility>

#include "platform/host/detail/large_buffers.hpp"

namespace presidio_analyzer {

namespace {

std::uint64_t next_recognizer_number() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Fenwick tree over end positions (indexed from the largest end downwards) answering "highest
// score among inserted spans whose end is at least e". Keeps duplicate removal O(n log n), which
// matters for long texts with thousands of candidates.
class SuffixMaxTree {
 public:
  explicit SuffixMaxTree(std::size_t n) : tree_(n + 1, -std::numeric_limits<double>::infinity()) {}
  // `rank` is 1-based, 1 = the largest end.
  void insert(std::size_t rank, double score) {
    for (std::size_t i = rank; i < tree_.size(); i += i & (~i + 1)) {
      tree_[i] = std::max(tree_[i], score);
    }
  }
  double max_up_to(std::size_t rank) const {
    double best = -std::numeric_limits<double>::infinity();
    for (std::size_t i = rank; i > 0; i -= i & (~i + 1)) best = std::max(best, tree_[i]);
    return best;
  }

 private:
  std::vector<double> tree_;
};

}  // namespace

EntityRecognizer::EntityRecognizer(EntityRecognizerOptions options)
    : supported_entities(std::move(options.supported_entities)),
      name(options.name.empty() ? std::string("EntityRecognizer") : std::move(options.name)),
      supported_language(std::move(options.supported_language)),
      version(std::move(options.version)),
      context(std::move(options.context)),
      is_loaded(true) {
  id_ = name + "_" + std::to_string(next_recognizer_number());
  stamp_ = std::make_shared<const nlohmann::ordered_json>(
      nlohmann::ordered_json::object({{RecognizerResult::RECOGNIZER_NAME_KEY, name},
                                      {RecognizerResult::RECOGNIZER_IDENTIFIER_KEY, id_}}));
}

void EntityRecognizer::load() { is_loaded = true; }

namespace detail {

void mark_made_by_library(EntityRecognizer& recognizer) noexcept {
  recognizer.made_by_library_ = true;
}

}  // namespace detail

std::vector<RecognizerResult> EntityRecognizer::enhance_using_context(
    const nubo_host::Text& /*text*/, std::vector<RecognizerResult> raw_recognizer_results,
    const std::vector<RecognizerResult>& /*other_raw_recognizer_results*/,
    const NlpArtifacts* /*nlp_artifacts*/, const std::vector<std::string>& /*context*/) {
  return raw_recognizer_results;
}

std::vector<RecognizerResult> EntityRecognizer::remove_duplicates(
    std::vector<RecognizerResult> results) {
  const std::size_t n = results.size();
  if (n < 2) return results;

  // Each result's type as a small number, so sorting compares integers only. Results arrive in
  // runs of one recognizer, so the previous type is tried first; the list of distinct types is
  // short. Numbers follow first appearance: groups are independent, so their order is free.
  struct Key {
    std::uint32_t type;
    std::size_t index;
    std::size_t start;
    std::size_t end;
    double score;
  };
  nubo_host::ReusedBuffer<nubo_host::LargeVector<Key>> keys;
  keys.reserve(n);
  keys->resize(n);
  std::vector<const std::string*> types;
  std::uint32_t last_type = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const RecognizerResult& r = results[i];
    if (types.empty() || *types[last_type] != r.entity_type) {
      std::uint32_t t = 0;
      while (t < types.size() && *types[t] != r.entity_type) ++t;
      if (t == types.size()) types.push_back(&r.entity_type);
      last_type = t;
    }
    keys[i] = Key{last_type, i, r.start, r.end, r.score};
  }

  // Visit spans per type by start ascending, longer first, higher score first, earlier first: every
  // span that could contain the current one (or equal it and win) has been visited before it.
  std::sort(keys.begin(), keys.end(), [](const Key& x, const Key& y) {
    if (x.type != y.type) return x.type < y.type;
    if (x.start != y.start) return x.start < y.start;
    if (x.end != y.end) return x.end > y.end;
    if (x.score != y.score) return x.score > y.score;
    return x.index < y.index;
  });

  std::vector<bool> keep(n, true);
  std::vector<std::size_t> ends;
  std::size_t group_begin = 0;
  while (group_begin < n) {
    std::size_t group_end = group_begin + 1;
    const std::uint32_t type = keys[group_begin].type;
    while (group_end < n && keys[group_end].type == type) ++group_end;

    ends.clear();
    for (std::size_t k = group_begin; k < group_end; ++k) ends.push_back(keys[k].end);
    std::sort(ends.begin(), ends.end(), std::greater<>());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    SuffixMaxTree tree(ends.size());
    for (std::size_t k = group_begin; k < group_end; ++k) {
      const Key& r = keys[k];
      const auto it = std::lower_bound(ends.begin(), ends.end(), r.end, std::greater<>());
      const std::size_t rank = static_cast<std::size_t>(it - ends.begin()) + 1;
      if (tree.max_up_to(rank) >= r.score) {
        keep[r.index] = false;
      } else {
        tree.insert(rank, r.score);
      }
    }
    group_begin = group_end;
  }

  std::size_t out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!keep[i]) continue;
    if (out != i) results[out] = std::move(results[i]);
    ++out;
  }
  results.erase(results.begin() + static_cast<long>(out), results.end());
  return results;
}

}  // namespace presidio_analyzer
