#include "nubo_privacy/pii_detector/token_context_aware_enhancer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/host/detail/thread_slot.hpp"
#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/detail/nlp_artifacts_access.hpp"

namespace nubo_privacy::pii_detector {
namespace {

using presidio_analyzer::AnalysisExplanation;
using presidio_analyzer::EntityRecognizer;
using presidio_analyzer::NlpArtifacts;
using presidio_analyzer::RecognizerResult;

bool truthy(const nlohmann::ordered_json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<long long>() != 0;
  if (value.is_number_unsigned()) return value.get<unsigned long long>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();
}

// True when the case folding of `word` is `word` itself (ASCII without capitals), so the
// configured word can be used without building its folding.
bool folds_to_itself(std::string_view word) noexcept {
  return std::all_of(word.begin(), word.end(), [](char ch) {
    const auto byte = static_cast<unsigned char>(ch);
    return byte < 0x80 && !(byte >= 'A' && byte <= 'Z');
  });
}

using Access = presidio_analyzer::detail::NlpArtifactsAccess;

// A record's lemmas, listed or (in a lean record) placed, with their digests when its engine
// gave them (else null).
struct Lemmas {
  const NlpArtifacts& artifacts;
  const std::vector<std::string_view>* views;  // null in a lean record
  const unsigned char* keys;

  explicit Lemmas(const NlpArtifacts& record) noexcept
      : artifacts(record),
        views(Access::lean(record) ? nullptr : &record.lemmas()),
        keys(Access::lemma_keys(record).size() ==
                     (Access::lean(record) ? Access::token_count(record) : record.lemmas().size())
                 ? Access::lemma_keys(record).data()
                 : nullptr) {}

  std::string_view operator[](std::size_t i) const noexcept {
    return views != nullptr ? (*views)[i] : Access::lean_lemma(artifacts, i);
  }
};

// Returns the number of words of the phrase `folded` when it equals lemmas[i],
// lemmas[i + 1], ... joined by single spaces within [i, end), else 0. No phrase
// string is built: the folded word is walked once against consecutive lemmas.
std::size_t phrase_words_at(std::string_view folded, const Lemmas& lemmas, std::size_t i,
                            std::size_t end) {
  std::size_t pos = 0;
  for (std::size_t k = i; k < end; ++k) {
    const std::string_view lemma = lemmas[k];
    if (folded.compare(pos, lemma.size(), lemma) != 0) return 0;
    pos += lemma.size();
    if (pos == folded.size()) return k - i + 1;
    if (folded[pos] != ' ') return 0;
    ++pos;
  }
  return 0;
}

// One recognizer's context words, case-folded once per call, in one flat vector grouped by the
// digest of their first word (NlpArtifactsAccess::lemma_key) and ordered by first word within a
// group: a window costs a look-up of its lemmas' digests, and for the few lemmas whose digest
// some first word has, a walk of that group. Words that are already folded (the usual lower-case
// ASCII) are not copied.
class ContextWords {
 public:
  explicit ContextWords(const std::vector<std::string>& context) {
    owned_.reserve(context.size());  // never reallocates, so views into it stay valid
    words_.reserve(context.size());
    for (std::size_t k = 0; k < context.size(); ++k) {
      std::string_view folded = context[k];
      if (!folds_to_itself(folded)) folded = owned_.emplace_back(nubo_host::casefold(folded));
      const std::size_t first_size = std::min(folded.find(' '), folded.size());
      words_.push_back(Entry{folded, first_size, &context[k], k,
                             Access::lemma_key(folded.substr(0, first_size))});
    }
    // By digest, then first word, then shortest first, so the first phrase matching at a position
    // is the one with fewest words; equal foldings end up adjacent, latest first, and the later
    // configured word wins.
    std::sort(words_.begin(), words_.end(), [](const Entry& a, const Entry& b) {
      if (a.key != b.key) return a.key < b.key;
      if (const int c = a.first_word().compare(b.first_word()); c != 0) return c < 0;
      if (a.folded.size() != b.folded.size()) return a.folded.size() < b.folded.size();
      if (const int c = a.folded.compare(b.folded); c != 0) return c < 0;
      return a.order > b.order;
    });
    words_.erase(std::unique(words_.begin(), words_.end(),
                             [](const Entry& a, const Entry& b) { return a.folded == b.folded; }),
                 words_.end());
    // groups_[key] .. groups_[key + 1] are the entries of that digest.
    for (const Entry& entry : words_) ++groups_[entry.key + 1u];
    for (std::size_t key = 1; key < groups_.size(); ++key) groups_[key] += groups_[key - 1];
  }

  ContextWords(ContextWords&&) noexcept = default;
  ContextWords& operator=(ContextWords&&) noexcept = default;
  ContextWords(const ContextWords&) = delete;
  ContextWords& operator=(const ContextWords&) = delete;

  // Returns the configured word of the first phrase (of at most `max_words` words; single words
  // always count) found in lemmas [begin, end), left to right, or nullptr.
  const std::string* find_in_window(const Lemmas& lemmas, std::size_t begin, std::size_t end,
                                    std::size_t max_words) const {
    for (std::size_t i = begin; i < end; ++i) {
      const unsigned key = lemmas.keys != nullptr ? lemmas.keys[i] : Access::lemma_key(lemmas[i]);
      const std::size_t group_end = groups_[key + 1];
      std::size_t k = groups_[key];
      if (k == group_end) continue;
      const std::string_view lemma = lemmas[i];
      for (; k < group_end; ++k) {
        const Entry& entry = words_[k];
        if (entry.first_word() != lemma) continue;
        const std::size_t words = phrase_words_at(entry.folded, lemmas, i, end);
        if (words != 0 && (words == 1 || words <= max_words)) return entry.configured;
      }
    }
    return nullptr;
  }

  // Returns the configured word whose folding equals `folded`, or nullptr.
  const std::string* find(std::string_view folded) const {
    for (const Entry& entry : words_) {
      if (entry.folded == folded) return entry.configured;
    }
    return nullptr;
  }

 private:
  struct Entry {
    std::string_view folded;
    std::size_t first_size;  // bytes before the first space (all of `folded` when none)
    const std::string* configured;
    std::size_t order;
    unsigned char key;  // the digest of the first word

    std::string_view first_word() const { return folded.substr(0, first_size); }
  };

  std::vector<std::string> owned_;
  std::vector<Entry> words_;
  std::array<std::size_t, 257> groups_{};
};

// The recognizers of one call, looked up by identifier; the later of two with one identifier
// wins. Nothing is built up front: the engine enhances one recognizer's results per call, so
// usually one identifier is looked up, once, by a scan from the back; the answer is kept and
// tried first for the next result.
class RecognizersById {
 public:
  explicit RecognizersById(const std::vector<std::shared_ptr<EntityRecognizer>>& recognizers)
      : recognizers_(recognizers) {}

  // Returns the recognizer with identifier `id`, or nullptr.
  const EntityRecognizer* find(std::string_view id) {
    if (last_ != nullptr && last_->id() == id) return last_;
    for (auto it = recognizers_.rbegin(); it != recognizers_.rend(); ++it) {
      if (*it && (*it)->id() == id) {
        last_ = it->get();
        return last_;
      }
    }
    return nullptr;
  }

 private:
  const std::vector<std::shared_ptr<EntityRecognizer>>& recognizers_;
  const EntityRecognizer* last_ = nullptr;
};

}  // namespace

// The folded context words of the recognizers this enhancer enhanced for last. Folding and
// sorting a recognizer's words costs more than enhancing most of its results, and the same
// recognizers come back with every analysed text. An entry is keyed by the recognizer's
// process-unique identifier and used only while the recognizer's words are still the ones it was
// built from (a recognizer's `context` may be changed at any time), so what it finds is exactly
// what folding afresh would find. An entry handed out stays alive while its holder keeps it, even
// when the cache starts over meanwhile. The threads the enhancer serves each go to one of a few
// shards, chosen by thread, so that they seldom wait for one another or share the entries' counts.
class TokenContextAwareEnhancer::ContextWordsCache {
 public:
  // Returns the folded words of `recognizer`, built on first need.
  std::shared_ptr<const ContextWords> get(const EntityRecognizer& recognizer) {
    Shard& shard = shards_[nubo_host::detail::thread_slot(kShards)];
    std::lock_guard lock(shard.mutex);
    const auto found = shard.entries.find(recognizer.id());
    if (found != shard.entries.end() && found->second->context == recognizer.context) {
      return {found->second, &found->second->words};
    }
    // Identifiers are never reused, so entries of recognizers that are gone only cost memory:
    // a shard starts over once it holds more than a registry's worth.
    if (shard.entries.size() >= kCapacity) shard.entries.clear();
    auto entry = std::make_shared<Entry>(recognizer.context);
    shard.entries.insert_or_assign(recognizer.id(), entry);
    return {entry, &entry->words};
  }

 private:
  static constexpr std::size_t kCapacity = 128;
  static constexpr std::size_t kShards = 16;

  // Owns the copy of the words the folded ones point into; never moves once built.
  struct Entry {
    explicit Entry(std::vector<std::string> words_copy)
        : context(std::move(words_copy)), words(context) {}
    std::vector<std::string> context;
    ContextWords words;
  };

  struct alignas(64) Shard {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<Entry>> entries;  // by id; guarded by mutex
  };

  std::array<Shard, kShards> shards_;
};

namespace {

// The request's context words, case-folded.
std::vector<std::string> folded_request_words(const std::vector<std::string>& context) {
  std::vector<std::string> words;
  words.reserve(context.size());
  for (const std::string& word : context)
    words.push_back(nubo_host::casefold(std::string_view(word)));
  return words;
}

// Returns the configured word that supports a result whose windows over `lemmas` are the
// [begin, end) ranges of `windows` (searched in that order), else the first of the request's
// folded words that is one of `words`, else nullptr.
const std::string* supportive_word(
    const ContextWords& words, const Lemmas& lemmas,
    std::initializer_list<std::pair<std::size_t, std::size_t>> windows,
    const std::vector<std::string>& request_words, std::size_t max_words) {
  for (const auto& [begin, end] : windows) {
    if (const std::string* found = words.find_in_window(lemmas, begin, end, max_words))
      return found;
  }
  for (const std::string& word : request_words) {
    if (const std::string* found = words.find(word)) return found;
  }
  return nullptr;
}

// Returns the first index in [lo, hi) whose start is at least `value` (hi when none). Halves the
// range with arithmetic, not with branches: where a result's window starts is no pattern a branch
// predictor could learn.
template <class Position>
std::size_t first_at_least(const Position* starts, std::size_t lo, std::size_t hi,
                           std::size_t value) {
  const Position* base = starts + lo;
  std::size_t count = hi - lo;
  while (count > 1) {
    const std::size_t half = count / 2;
    base += half & (std::size_t{0} - static_cast<std::size_t>(base[half - 1] < value));
    count -= half;
  }
  const std::size_t last = count == 1 && *base < value ? 1 : 0;
  return static_cast<std::size_t>(base - starts) + last;
}

// Returns the first index in [0, n) whose start is at least `value` (n when none), searching out
// from `hint`: the results of one pattern come left to right, so the answer is usually near the
// previous one.
template <class Position>
std::size_t lower_bound_near(const Position* starts, std::size_t n, std::size_t value,
                             std::size_t hint) {
  hint = std::min(hint, n);
  std::size_t lo;  // starts[lo - 1] < value (or lo == 0)
  std::size_t hi;  // starts[hi] >= value (or hi == n)
  if (hint < n && starts[hint] < value) {
    lo = hint + 1;
    std::size_t stride = 1;
    hi = lo;
    while (hi < n && starts[hi] < value) {
      lo = hi + 1;
      hi = lo + stride;
      stride *= 2;
    }
    hi = std::min(hi, n);
  } else {
    hi = hint;
    std::size_t stride = 1;
    lo = hi;
    while (lo > 0 && starts[lo - 1] >= value) {
      hi = lo - 1;
      lo = hi >= stride ? hi - stride : 0;
      stride *= 2;
    }
  }
  return first_at_least(starts, lo, hi, value);
}

std::string join_words(const std::vector<std::string>& words, std::size_t begin, std::size_t end) {
  std::string joined = words[begin];
  for (std::size_t k = begin + 1; k < end; ++k) {
    joined += ' ';
    joined += words[k];
  }
  return joined;
}

}  // namespace
namespace {

// The tokens [first, last) of a result [result_start, result_end) among the `n` tokens of
// `artifacts`, whose starts are `starts` (listed, or a lean record's), searched from where
// `search` (a WindowSearch) left off.
template <class Position, class Search>
std::pair<std::size_t, std::size_t> entity_tokens(const Position* starts, std::size_t n,
                                                  std::size_t result_start, std::size_t result_end,
                                                  const NlpArtifacts& artifacts, Search& search) {
  std::size_t entity_start = lower_bound_near(starts, n, result_start, search.hint);
  search.hint = entity_start;
  // A token in which the result begins belongs to the result; one that ends
  // exactly at its start does not. Token extents come from the token text: a
  // lemma may be longer or shorter.
  if (entity_start > 0) {
    if (search.measured != entity_start - 1) {
      search.measured = entity_start - 1;
      search.measured_length = Access::token_length(artifacts, entity_start - 1);
    }
    if (starts[entity_start - 1] + search.measured_length > result_start) --entity_start;
  }
  // A result spans few tokens: gallop forward from entity_start, then bisect the last stride.
  std::size_t lo = entity_start;  // every start in [entity_start, lo) is below result_end
  std::size_t bound = lo;
  for (std::size_t stride = 1; bound < n && starts[bound] < result_end; stride *= 2) {
    lo = bound + 1;
    bound = lo + stride;
  }
  const std::size_t entity_end = first_at_least(starts, lo, std::min(bound, n), result_end);
  return {entity_start, entity_end};
}

}  // namespace

TokenContextAwareEnhancer::TokenContextAwareEnhancer(double similarity_factor,
                                                     double min_score_with_similarity,
                                                     int prefix_count, int suffix_count,
                                                     int phrase_words)
    : InPlaceContextAwareEnhancer(similarity_factor, min_score_with_similarity, prefix_count,
                                  suffix_count),
      max_phrase_words(phrase_words),
      folded_contexts_(std::make_shared<ContextWordsCache>()) {
  // Records are read here through NlpArtifactsAccess alone (token counts and lengths, lemmas and
  // their digests), which serves lean records too.
  Access::accept_lean_reader(typeid(TokenContextAwareEnhancer));
}

TokenContextAwareEnhancer::Windows TokenContextAwareEnhancer::_windows(
    const RecognizerResult& result, const NlpArtifacts& artifacts) const {
  WindowSearch search;
  return _windows(result, artifacts, search);
}

TokenContextAwareEnhancer::Windows TokenContextAwareEnhancer::_windows(
    const RecognizerResult& result, const NlpArtifacts& artifacts, WindowSearch& search) const {
  return _windows(result.start, result.end, artifacts, search);
}

TokenContextAwareEnhancer::Windows TokenContextAwareEnhancer::_windows(
    std::size_t result_start, std::size_t result_end, const NlpArtifacts& artifacts,
    WindowSearch& search) const {
  const std::size_t n = Access::token_count(artifacts);
  const auto [entity_start, entity_end] =
      Access::lean(artifacts) ? entity_tokens(Access::lean_starts(artifacts).data(), n,
                                              result_start, result_end, artifacts, search)
                              : entity_tokens(artifacts.tokens_indices().data(), n, result_start,
                                              result_end, artifacts, search);

  Windows w{};
  const long long prefix = context_prefix_count;
  const long long suffix = context_suffix_count;
  const long long before_begin = static_cast<long long>(entity_start) - prefix;
  w.before_begin =
      before_begin < 0 ? 0 : std::min(static_cast<std::size_t>(before_begin), entity_start);
  w.before_end = entity_start;
  w.inside_begin = entity_start;
  w.inside_end = entity_end;
  w.after_begin = entity_end;
  w.after_end =
      suffix <= 0 ? entity_end : std::min(n, entity_end + static_cast<std::size_t>(suffix));
  return w;
}

std::set<std::string> TokenContextAwareEnhancer::_context_candidates(
    const std::vector<std::string>& tokens) const {
  std::set<std::string> candidates(tokens.begin(), tokens.end());
  const std::size_t n = tokens.size();
  const std::size_t longest =
      max_phrase_words < 2 ? 1 : std::min(n, static_cast<std::size_t>(max_phrase_words));
  for (std::size_t k = 2; k <= longest; ++k) {
    for (std::size_t i = 0; i + k <= n; ++i) candidates.insert(join_words(tokens, i, i + k));
  }
  return candidates;
}

std::set<std::string> TokenContextAwareEnhancer::_nearby_context(
    const RecognizerResult& result, const NlpArtifacts& artifacts) const {
  const Windows w = _windows(result, artifacts);
  const auto& lemmas = artifacts.lemmas();
  auto window = [&](std::size_t b, std::size_t e) {
    return std::vector<std::string>(lemmas.begin() + static_cast<std::ptrdiff_t>(b),
                                    lemmas.begin() + static_cast<std::ptrdiff_t>(e));
  };
  std::set<std::string> candidates = _context_candidates(window(w.before_begin, w.before_end));
  candidates.merge(_context_candidates(window(w.inside_begin, w.inside_end)));
  candidates.merge(_context_candidates(window(w.after_begin, w.after_end)));
  return candidates;
}

void TokenContextAwareEnhancer::enhance_in_place(
    const nubo_host::Text& /*text*/, std::vector<RecognizerResult>& results,
    const NlpArtifacts& nlp_artifacts,
    const std::vector<std::shared_ptr<EntityRecognizer>>& recognizers,
    const std::vector<std::string>& context) const {
  if (results.empty()) return;

  RecognizersById by_id(recognizers);
  const std::vector<std::string> request_words = folded_request_words(context);
  const std::size_t max_words =
      max_phrase_words < 1 ? 1 : static_cast<std::size_t>(max_phrase_words);

  // Folded on first need and kept for later calls (see ContextWordsCache); the window search
  // starts where the previous result's ended.
  const EntityRecognizer* last_recognizer = nullptr;
  std::shared_ptr<const ContextWords> words;
  WindowSearch search;
  const Lemmas lemmas(nlp_artifacts);
  // The last explanation raised, and from what; `from` and `words` are held so that no other
  // object takes their addresses meanwhile.
  struct {
    std::shared_ptr<const AnalysisExplanation> from;
    std::shared_ptr<const ContextWords> words;
    const std::string* word = nullptr;  // in `words`
    double score = 0.0;
    std::shared_ptr<const AnalysisExplanation> to;
  } last_explained;

  // The code points around a result's start are asked for a few results ahead: in a long text they
  // are out of the cache by now, and looking up the result's tokens reads them first.
  constexpr std::size_t kAhead = 8;
  const bool ahead = Access::prefetches_text(nlp_artifacts);
  for (std::size_t k = 0; k < results.size(); ++k) {
    RecognizerResult& result = results[k];
    if (ahead && k + kAhead < results.size()) {
      Access::prefetch_text(nlp_artifacts, results[k + kAhead].start);
    }
    const nlohmann::ordered_json* id = result.metadata(RecognizerResult::RECOGNIZER_IDENTIFIER_KEY);
    if (id == nullptr || !id->is_string()) continue;
    const EntityRecognizer* recognizer = by_id.find(id->get_ref<const std::string&>());
    if (recognizer == nullptr || recognizer->context.empty()) continue;
    const nlohmann::ordered_json* flag =
        result.metadata(RecognizerResult::IS_SCORE_ENHANCED_BY_CONTEXT_KEY);
    if (flag != nullptr && truthy(*flag)) continue;

    // Looked up once per run of results of one recognizer.
    if (recognizer != last_recognizer) {
      words = folded_contexts_->get(*recognizer);
      last_recognizer = recognizer;
    }

    const Windows w = _windows(result, nlp_artifacts, search);
    const std::string* supportive = supportive_word(*words, lemmas,
                                                    {{w.before_begin, w.before_end},
                                                     {w.inside_begin, w.inside_end},
                                                     {w.after_begin, w.after_end}},
                                                    request_words, max_words);
    if (!supportive) continue;

    const double raised = _raised(result.score);
    result.score = raised;
    // Every result the engine produces carries an explanation; one that does
    // not still gets its raised score rather than failing the whole analysis.
    if (result.analysis_explanation) {
      // Results explained alike and raised alike by the same word share the raised explanation
      // (explanations are never changed in place).
      if (result.analysis_explanation != last_explained.from || supportive != last_explained.word ||
          raised != last_explained.score) {
        AnalysisExplanation explanation = *result.analysis_explanation;
        explanation.set_supportive_context_word(*supportive);
        explanation.set_improved_score(raised);
        last_explained.from = result.analysis_explanation;
        last_explained.words = words;
        last_explained.word = supportive;
        last_explained.score = raised;
        last_explained.to = std::make_shared<const AnalysisExplanation>(std::move(explanation));
      }
      result.analysis_explanation = last_explained.to;
    }
  }
}

double TokenContextAwareEnhancer::_raised(double score) const {
  return std::min(std::max(score + context_similarity_factor, min_score_with_context_similarity),
                  ContextAwareEnhancer::MAX_SCORE);
}

// What `enhance_in_place` does to one result of one recognizer that carries only the engine's
// stamp, for results not made yet.
class TokenContextAwareEnhancer::Forecast final : public presidio_analyzer::ScoreForecast {
 public:
  Forecast(const TokenContextAwareEnhancer& enhancer, const EntityRecognizer& recognizer,
           const NlpArtifacts& nlp_artifacts,
           const std::vector<std::shared_ptr<EntityRecognizer>>& recognizers,
           const std::vector<std::string>& context)
      : enhancer_(enhancer),
        recognizer_(recognizer),
        nlp_artifacts_(nlp_artifacts),
        recognizers_(recognizers),
        context_(context),
        max_words_(enhancer.max_phrase_words < 1
                       ? 1
                       : static_cast<std::size_t>(enhancer.max_phrase_words)) {}

  double enhanced_score(std::size_t start, std::size_t end, double score) override {
    if (!prepared()) return score;
    const Windows w = enhancer_._windows(start, end, nlp_artifacts_, search_);
    return supported({{w.before_begin, w.before_end},
                      {w.inside_begin, w.inside_end},
                      {w.after_begin, w.after_end}})
               ? enhancer_._raised(score)
               : score;
  }

  // A result within [begin, end) has its windows within those of [begin, end) as a whole (they
  // are contiguous), and a phrase found in one of its windows is found in that stretch too.
  double best_enhanced_score_within(std::size_t begin, std::size_t end, double score) override {
    if (!prepared()) return score;
    const Windows w = enhancer_._windows(begin, end, nlp_artifacts_, search_);
    return supported({{w.before_begin, w.after_end}}) ? enhancer_._raised(score) : score;
  }

 private:
  // Finds the recognizer's folded words on the first question: most recognizers find nothing to
  // ask about in most texts. False when its results are left as they are.
  bool prepared() {
    if (!asked_) {
      asked_ = true;
      // `enhance_in_place` finds the recognizer by the identifier the engine stamped on the result.
      RecognizersById by_id(recognizers_);
      const EntityRecognizer* found = by_id.find(recognizer_.id());
      if (found != nullptr && !found->context.empty()) {
        words_ = enhancer_.folded_contexts_->get(*found);
        request_words_ = folded_request_words(context_);
      }
    }
    return words_ != nullptr;
  }

  bool supported(std::initializer_list<std::pair<std::size_t, std::size_t>> windows) const {
    return supportive_word(*words_, Lemmas(nlp_artifacts_), windows, request_words_, max_words_) !=
           nullptr;
  }

  const TokenContextAwareEnhancer& enhancer_;
  const EntityRecognizer& recognizer_;
  const NlpArtifacts& nlp_artifacts_;
  const std::vector<std::shared_ptr<EntityRecognizer>>& recognizers_;
  const std::vector<std::string>& context_;
  bool asked_ = false;
  std::shared_ptr<const ContextWords> words_;  // null: the results are left as they are
  std::vector<std::string> request_words_;
  std::size_t max_words_;
  WindowSearch search_;
};

std::unique_ptr<presidio_analyzer::ScoreForecast> TokenContextAwareEnhancer::forecast(
    const EntityRecognizer& recognizer, const NlpArtifacts& nlp_artifacts,
    const std::vector<std::shared_ptr<EntityRecognizer>>& recognizers,
    const std::vector<std::string>& context) const {
  return std::make_unique<Forecast>(*this, recognizer, nlp_artifacts, recognizers, context);
}

}  // namespace nubo_privacy::pii_detector
