#include "nubo_privacy/pii_detector/text_anonymizer.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/constants.hpp"
#include "nubo_privacy/pii_detector/utils/debug_info.hpp"
#include "nubo_privacy/pii_detector/utils/detail/replacement_index.hpp"
#include "nubo_privacy/pii_detector/utils/detail/result_pairing.hpp"
#include "nubo_privacy/pii_detector/utils/error_boundary.hpp"
#include "nubo_privacy/pii_detector/utils/pseudo_anonymizer_mapping.hpp"
#include "nubo_privacy/pii_detector/utils/url_detection.hpp"
#include "platform/host/text.hpp"
#include "platform/nubo_core/logging.hpp"

namespace nubo_privacy::pii_detector {

namespace {

using presidio_analyzer::RecognizerResult;
using presidio_anonymizer::ConflictResolutionStrategy;
using presidio_anonymizer::EngineResult;
using utils::UrlSpan;
using utils::detail::fold_case;
using utils::detail::is_url_preserved;
using utils::detail::npos;
using utils::detail::Span;
using utils::detail::word_flags;

// A fake-value operator draws at most this many values before it gives up on finding a free one.
constexpr std::size_t kMaxFakeDraws = 32;

constexpr std::size_t kNoPair = utils::DeanonymizerMapping::kNoPair;

constexpr const char* kUtf8Message =
    "The `text` input must be valid UTF-8. Provide the text as UTF-8, then try again.";

std::shared_ptr<spdlog::logger> module_logger() {
  static const auto logger =
      nubo_core::LoggerManager().get_logger("nubo_privacy.pii_detector.text_anonymizer");
  return logger;
}

void warn_blank(std::size_t blank_count) {
  if (blank_count > 0) {
    module_logger()->warn("Skipped {} mapping entries with blank original values.", blank_count);
  }
}

// Returns the first (or last) code point of valid, non-empty UTF-8 `s`.
char32_t first_code_point(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  const std::size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return nubo_host::utf8_to_utf32(s.substr(0, width)).front();
}
char32_t last_code_point(std::string_view s) {
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return nubo_host::utf8_to_utf32(s.substr(i)).front();
}

// The positions 0 .. n-1 stably sorted by `less` over positions.
template <class Less>
std::vector<std::size_t> sorted_order(std::size_t n, Less&& less) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), less);
  return order;
}

// The positions of a text grouped by the two code points that start there, so that the
// occurrences of a value are looked for only where the text starts as the value does. Built in
// two passes (a counting sort into buckets); a fake-value operator asks it once per draw, and a
// call draws once per value, so this replaces a search of the whole text per draw.
class PairPositions {
 public:
  void build(const std::u32string& text) {
    const std::size_t n = text.size() < 2 ? 0 : text.size() - 1;  // the last starts no pair
    shift_ = 64;
    std::size_t buckets = 1;
    while (buckets < n) {
      buckets *= 2;
      --shift_;
    }
    starts_.assign(buckets + 1, 0);
    for (std::size_t p = 0; p < n; ++p) ++starts_[bucket(text[p], text[p + 1]) + 1];
    for (std::size_t b = 0; b < buckets; ++b) starts_[b + 1] += starts_[b];
    positions_.resize(n);
    std::vector<std::uint32_t> next(starts_.begin(), starts_.end() - 1);
    for (std::size_t p = 0; p < n; ++p) {
      positions_[next[bucket(text[p], text[p + 1])]++] = static_cast<std::uint32_t>(p);
    }
  }

  // Calls at(p) for every position p where `text` may hold `value` (two or more code points),
  // until it returns true; returns whether one did.
  template <class At>
  bool any(std::u32string_view value, At&& at) const {
    if (positions_.empty()) return false;
    const std::size_t b = bucket(value[0], value[1]);
    for (std::uint32_t k = starts_[b]; k < starts_[b + 1]; ++k) {
      if (at(positions_[k])) return true;
    }
    return false;
  }

 private:
  std::size_t bucket(char32_t a, char32_t b) const {
    if (shift_ >= 64) return 0;
    const std::uint64_t key = (static_cast<std::uint64_t>(a) << 21) ^ b;
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);
  }

  int shift_ = 64;
  std::vector<std::uint32_t> starts_;
  std::vector<std::uint32_t> positions_;
};

// True when `folded_value` (a case-folded replacement) occurs in `folded_text` where restoring
// would take it: no word character touches one of its word-character edges.
bool occurs_restorably(const std::u32string& folded_text, const std::vector<char>& word,
                       const PairPositions& pairs, std::u32string_view folded_value) {
  if (folded_value.empty()) return false;
  const bool word_first = nubo_host::is_word_char(folded_value.front());
  const bool word_last = nubo_host::is_word_char(folded_value.back());
  const std::u32string_view text(folded_text);
  const auto restorable_at = [&](std::size_t p) {
    const std::size_t end = p + folded_value.size();
    if (end > text.size() || text.substr(p, folded_value.size()) != folded_value) return false;
    if (word_first && p > 0 && word[p - 1]) return false;
    if (word_last && end < text.size() && word[end]) return false;
    return true;
  };
  if (folded_value.size() >= 2) return pairs.any(folded_value, restorable_at);
  for (std::size_t p = text.find(folded_value); p != std::u32string_view::npos;
       p = text.find(folded_value, p + 1)) {
    if (restorable_at(p)) return true;
  }
  return false;
}

// The case-folded runs from a "<" to the next ">" with no "<" between them in `folded_text`:
// every placeholder that occurs in the text is one of them, since a placeholder holds no
// bracket inside. The runs are disjoint, so finding them costs one pass, and none when the
// text's UTF-8, `utf8`, holds no "<".
std::unordered_set<std::u32string> bracketed_runs(const std::string& utf8,
                                                  const std::u32string& folded_text) {
  std::unordered_set<std::u32string> runs;
  if (utf8.find('<') == std::string::npos) return runs;
  std::size_t close = 0;
  for (std::size_t p = folded_text.find(U'<'); p != std::u32string::npos;) {
    const std::size_t next = folded_text.find(U'<', p + 1);
    if (close <= p) close = folded_text.find(U'>', p + 1);
    if (close == std::u32string::npos) break;
    if (next == std::u32string::npos || next > close) {
      runs.insert(folded_text.substr(p, close + 1 - p));
    }
    p = next;
  }
  return runs;
}

// Lets fake-value operators draw again when a value is already a stored replacement, was
// drawn for another value in the running call, or occurs in the text being anonymised where
// restoring would take it, so a fake value never stands for two texts. Armed for one call.
struct FakeDrawGuard {
  const utils::DeanonymizerMapping* store = nullptr;
  const std::u32string* folded_text = nullptr;  // of the running call
  const std::vector<char>* word = nullptr;      // word flags of that text
  std::unordered_set<std::u32string> drawn;
  PairPositions pairs;  // of that text, built on the first draw
  bool pairs_built = false;

  bool taken(const std::string& value) {
    const std::u32string folded = fold_case(value);
    if (drawn.count(folded) != 0) return true;
    if (store != nullptr && store->contains_replacement(value)) return true;
    if (folded_text == nullptr) return false;
    if (!pairs_built) {
      pairs.build(*folded_text);
      pairs_built = true;
    }
    return occurs_restorably(*folded_text, *word, pairs, folded);
  }

  // Arms the guard for one call; the returned object disarms it when the call ends.
  auto arm(const utils::DeanonymizerMapping& current, const std::u32string& folded,
           const std::vector<char>& flags) {
    store = &current;
    folded_text = &folded;
    word = &flags;
    drawn.clear();
    pairs_built = false;
    struct Disarm {
      FakeDrawGuard& guard;
      ~Disarm() {
        guard.store = nullptr;
        guard.folded_text = nullptr;
        guard.word = nullptr;
      }
    };
    return Disarm{*this};
  }
};

// The "custom" operator of one fake-value type. When every draw is taken, it gives the type's
// placeholder ("<PERSON>"), which the store numbers, rather than a value that would restore to
// another original.
struct FakeDraw {
  utils::FakeValueFn draw;
  std::string placeholder;
  std::shared_ptr<FakeDrawGuard> guard;

  std::string operator()(const std::string& detected) const {
    for (std::size_t i = 0; i < kMaxFakeDraws; ++i) {
      std::string value = draw(detected);
      if (!guard->taken(value)) {
        guard->drawn.insert(fold_case(value));
        return value;
      }
    }
    return placeholder;
  }
};

// Tells, once per entity type of a call, whether the type's operator draws fake values.
class FakeTypes {
 public:
  explicit FakeTypes(const OperatorTable* operators) : operators_(operators) {}

  bool draws_fakes(const std::string& entity_type) {
    for (const auto& [type, fake] : known_) {
      if (*type == entity_type) return fake;
    }
    const presidio_anonymizer::OperatorConfig* config = find(entity_type);
    if (config == nullptr) config = find("DEFAULT");
    const presidio_anonymizer::CustomFunction* fn =
        config != nullptr && config->operator_name == "custom" ? config->function_param("lambda")
                                                               : nullptr;
    const bool fake = fn != nullptr && fn->target<FakeDraw>() != nullptr;
    known_.emplace_back(&entity_type, fake);
    return fake;
  }

 private:
  // The last entry for `entity_type`, as a dictionary built from the table would keep.
  const presidio_anonymizer::OperatorConfig* find(std::string_view entity_type) const {
    const presidio_anonymizer::OperatorConfig* config = nullptr;
    if (operators_ != nullptr) {
      for (const auto& [type, c] : *operators_) {
        if (type == entity_type) config = &c;
      }
    }
    return config;
  }

  const OperatorTable* operators_;
  std::vector<std::pair<const std::string*, bool>> known_;
};

// The text of a call with what matching needs of it.
struct CallText {
  nubo_host::Text text;
  std::u32string folded;
  std::vector<char> word;
};

// Analyses `options.text` and returns it decoded once, for the analyzer and for what follows,
// with the results. A text that is not UTF-8 is refused before any analyzer sees it, so the
// refusal is the same whatever the analyzer.
std::pair<CallText, std::vector<RecognizerResult>> analyze_text(BaseTextAnalyzer& analyzer,
                                                                const AnonymizeOptions& options) {
  const AnalyzeOptions analyze_options{
      .text = options.text,
      .language = options.language.value_or(std::string()),
      .entities = options.entities,
      .score_threshold = options.analyzer_score_threshold,
      .allow_list = options.allow_list,
      .allow_list_match = options.allow_list_match,
      .regex_flags = options.regex_flags,
      .ad_hoc_recognizers = options.ad_hoc_recognizers,
      .context = options.context,
  };
  std::optional<nubo_host::Text> decoded;
  try {
    decoded.emplace(options.text);
  } catch (const nubo_host::UnicodeError&) {
    throw InvalidInputError(kUtf8Message, utils::build_debug_info<InvalidInputError>(
                                              {.parameter = utils::DiagnosticParameter::TEXT}));
  }
  std::vector<RecognizerResult> results = analyzer.analyze_spans(analyze_options, *decoded);
  // Only a result's type, span and score are read from here on; without the rest the copies that
  // conflict removal and merging make stay cheap.
  for (RecognizerResult& r : results) {
    r.analysis_explanation.reset();
    r.recognition_metadata = nullptr;
  }
  CallText call{std::move(*decoded), {}, {}};
  call.folded = fold_case(call.text.cps());
  call.word = word_flags(call.text.cps());
  return {std::move(call), std::move(results)};
}

// The entity type that a placeholder written in the input names (`written`, the text between
// "<" and "_<number>>"): a type of the store, of the operator table or of the vocabulary that
// equals it without regard to case, else the text as written.
std::string placeholder_type(std::u32string_view written, const utils::DeanonymizerMapping& store,
                             const OperatorTable* operators) {
  const std::u32string folded = fold_case(written);
  const auto same = [&](std::string_view type) { return fold_case(type) == folded; };
  for (const auto& [type, inner] : store.mapping()) {
    if (same(type)) return type;
  }
  if (operators != nullptr) {
    for (const auto& [type, config] : *operators) {
      if (same(type)) return type;
    }
  }
  for (std::string_view type : NUBO_PRIVACY_ENTITIES) {
    if (same(type)) return std::string(type);
  }
  return nubo_host::utf32_to_utf8(written);
}

// The spans of the input that restoring would turn into something else unless they are replaced,
// as results of the type each stands for, in start order:
//  - each numbered placeholder ("<ID_KTP_2>", any case), stored or not: numbering may give it
//    to a value later;
//  - each other stored replacement (a fake value) where restoring finds it; a character of a
//    detected span counts as no word character there, since that span is replaced.
std::vector<RecognizerResult> restorable_spans(const CallText& call,
                                               const std::vector<RecognizerResult>& detected,
                                               const utils::DeanonymizerMapping& store,
                                               utils::detail::StoreIndexes& indexes,
                                               const OperatorTable* operators) {
  std::vector<RecognizerResult> out;
  const std::u32string& cps = call.text.cps();
  // Placeholders hold no bracket inside, so each is a run from a "<" to the next ">" with no
  // "<" between; such runs are disjoint and found in one pass. Most texts hold no "<", which a
  // byte search of the UTF-8 tells fastest.
  const bool brackets = call.text.utf8().find('<') != std::string::npos;
  for (std::size_t open = brackets ? cps.find(U'<') : std::u32string::npos;
       open != std::u32string::npos;) {
    const std::size_t close = cps.find(U'>', open + 1);
    if (close == std::u32string::npos) break;
    const std::size_t next_open = cps.find(U'<', open + 1);
    if (next_open < close) {
      open = next_open;
      continue;
    }
    const std::u32string_view run(cps.data() + open, close + 1 - open);
    if (utils::detail::is_numbered_placeholder(run)) {
      const std::size_t pair =
          store.index_of_replacement(std::u32string_view(call.folded).substr(open, run.size()));
      std::string type =
          pair != kNoPair ? store.pairs()[pair].entity_type
                          : placeholder_type(run.substr(1, run.rfind(U'_') - 1), store, operators);
      out.push_back(
          {.entity_type = std::move(type), .start = open, .end = close + 1, .score = 1.0});
    }
    open = next_open;
  }
  if (store.pairs().empty()) return out;
  const utils::detail::ReplacementIndex& others = indexes.other_replacements(store);
  if (others.empty()) return out;
  const std::vector<char>* word = &call.word;
  std::vector<char> cleared;
  if (others.reads_word_flags() && !detected.empty()) {
    cleared = call.word;
    for (const RecognizerResult& r : detected) {
      for (std::size_t p = r.start; p < std::min(r.end, cleared.size()); ++p) cleared[p] = 0;
    }
    word = &cleared;
  }
  const std::size_t placeholders = out.size();
  for (const Span& s : others.select(call.folded, *word, store)) {
    out.push_back({.entity_type = store.pairs()[others.entry(s.entry).pair].entity_type,
                   .start = s.start,
                   .end = s.end,
                   .score = 1.0});
  }
  if (placeholders > 0 && placeholders < out.size()) {
    std::inplace_merge(
        out.begin(), out.begin() + static_cast<std::ptrdiff_t>(placeholders), out.end(),
        [](const RecognizerResult& a, const RecognizerResult& b) { return a.start < b.start; });
  }
  return out;
}

// The results after the engine's conflict removal and merging, in start order.
struct Resolved {
  std::vector<RecognizerResult> merged;
  // Per merged result: true when the intersection rule trimmed it for a higher-scored result.
  // A trimmed part is no detected value, so the result is kept whole and only gives way to the
  // results the rule left whole.
  std::vector<char> trimmed;
};

Resolved resolve_conflicts(const presidio_anonymizer::AnonymizerEngine& engine,
                           const nubo_host::Text& text,
                           const std::vector<RecognizerResult>& results,
                           std::optional<ConflictResolutionStrategy> strategy) {
  const auto resolve = [&](std::optional<ConflictResolutionStrategy> s) {
    return engine.merge_entities_with_whitespace_between(
        text, engine.remove_conflicts_and_get_text_manipulation_data(results, s));
  };
  Resolved out;
  if (strategy == ConflictResolutionStrategy::REMOVE_INTERSECTIONS) {
    out.merged = resolve(ConflictResolutionStrategy::MERGE_SIMILAR_OR_CONTAINED);
    const std::vector<RecognizerResult> kept = resolve(strategy);
    out.trimmed.resize(out.merged.size());
    for (std::size_t i = 0; i < out.merged.size(); ++i) {
      const RecognizerResult& m = out.merged[i];
      out.trimmed[i] = std::none_of(kept.begin(), kept.end(), [&](const RecognizerResult& k) {
        return k.start == m.start && k.end == m.end && k.entity_type == m.entity_type;
      });
    }
  } else {
    out.merged = resolve(strategy);
    out.trimmed.assign(out.merged.size(), 0);
  }
  const auto by_start = [](const RecognizerResult& a, const RecognizerResult& b) {
    return a.start < b.start;
  };
  if (!std::is_sorted(out.merged.begin(), out.merged.end(), by_start)) {
    // Sorted the way the pairing sorts, so its indexes are this list's.
    const std::vector<std::size_t> order = sorted_order(
        out.merged.size(),
        [&](std::size_t a, std::size_t b) { return out.merged[a].start < out.merged[b].start; });
    Resolved sorted;
    for (std::size_t i : order) {
      sorted.merged.push_back(std::move(out.merged[i]));
      sorted.trimmed.push_back(out.trimmed[i]);
    }
    out = std::move(sorted);
  }
  return out;
}

// The spans to replace: pairwise disjoint results in start order.
struct Placed {
  std::vector<RecognizerResult> results;
  // Per result: it holds text that restoring would take, so its value is told apart from
  // others exactly, letter case included.
  std::vector<char> exact;
  // Per result: it may stay as written inside a URL (it holds only values of the URL-preserved
  // types and no text that restoring would take).
  std::vector<char> preservable;
};

// Turns each group of intersecting results (two types over one stretch of text) into one result
// over the whole group, of the type of the result that wins it: the untrimmed before the
// trimmed, then the longer, the higher-scored, the earlier. Its value is the group's text as
// written, so no part of any result stays in the output and the text restores exactly.
Placed place_results(Resolved&& resolved, const std::vector<RecognizerResult>& protected_spans) {
  const std::vector<RecognizerResult>& merged = resolved.merged;
  const std::vector<char>& trimmed = resolved.trimmed;
  // Protected spans may nest (a custom replacement can hold a placeholder), so a span overlaps
  // one when some span starting before its end reaches past its start: the largest end among
  // the spans up to each one answers that.
  std::vector<std::size_t> reach(protected_spans.size());
  for (std::size_t k = 0; k < protected_spans.size(); ++k) {
    reach[k] = std::max(k > 0 ? reach[k - 1] : 0, protected_spans[k].end);
  }
  const auto is_protected = [&](std::size_t start, std::size_t end) {
    const auto it =
        std::partition_point(protected_spans.begin(), protected_spans.end(),
                             [end](const RecognizerResult& s) { return s.start < end; });
    const auto before = static_cast<std::size_t>(it - protected_spans.begin());
    return before > 0 && reach[before - 1] > start;
  };
  const auto wins = [&](std::size_t a, std::size_t b) {
    const RecognizerResult& x = merged[a];
    const RecognizerResult& y = merged[b];
    if (trimmed[a] != trimmed[b]) return trimmed[a] < trimmed[b];
    if (x.end - x.start != y.end - y.start) return x.end - x.start > y.end - y.start;
    if (x.score != y.score) return x.score > y.score;
    return a < b;
  };
  Placed out;
  out.results.reserve(merged.size());
  out.exact.reserve(merged.size());
  out.preservable.reserve(merged.size());
  for (std::size_t i = 0; i < merged.size();) {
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
    const bool exact = is_protected(r.start, r.end);
    out.exact.push_back(exact ? 1 : 0);
    out.preservable.push_back(preserved_types && !exact ? 1 : 0);
    i = j;
  }
  return out;
}

// A replacement is stored and spliced into texts as it is: one that is not text fails the call
// before the store changes.
void check_replacements_are_text(const EngineResult& engine_result) {
  for (const presidio_anonymizer::OperatorResult& item : engine_result.items) {
    if (!nubo_host::is_valid_utf8(item.text)) {
      throw nubo_host::UnicodeError("An operator gave a replacement that is not valid UTF-8.");
    }
  }
}

// The pairs of a call and, per pair, the store's pair that now holds its original.
struct StoredPairs {
  utils::detail::CallPairing pairing;
  std::vector<std::size_t> stored;  // index into the store's pairs, or kNoPair
  std::size_t first_new = 0;        // the store's pairs from here on are this call's own
  // The placeholders already written in the input, which numbering passes over so that the
  // output never shows one of them for another value.
  std::unordered_set<std::u32string> bracketed;
  utils::DeanonymizerMapping::KeyInUse in_use;
};

// StoredPairs holds a predicate over its own member, so it is built in place and never moved.
void store_pairs(StoredPairs& out, utils::DeanonymizerMapping& store, const CallText& call,
                 Placed& placed, EngineResult& engine_result, bool skip_format_duplicates) {
  out.pairing =
      utils::detail::pair_results(call.text, placed.results, engine_result, skip_format_duplicates,
                                  utils::detail::RepeatedReplacement::kKeepBoth, &placed.exact);
  out.bracketed = bracketed_runs(call.text.utf8(), call.folded);
  if (!out.bracketed.empty()) {
    out.in_use = [&bracketed = out.bracketed](std::u32string_view key) {
      return bracketed.count(std::u32string(key)) != 0;
    };
  }
  out.first_new = store.pairs().size();
  out.stored = store.update_pairs_indexed(out.pairing.pairs, out.in_use);
}

// The detected spans to replace, in start order, with where their replacements come from.
struct Detected {
  std::vector<Span> spans;
  std::vector<std::size_t> result;  // per span: the placed result
  // Per span: the store's pair whose replacement it takes, or kNoPair for its own replacement.
  std::vector<std::size_t> pair;
  std::vector<std::string> own;
  std::vector<char> fake;  // per span: the replacement is a fake value
};

// Each placed span takes the replacement now stored for its value. An ambiguous one keeps what
// its operator wrote, unless that was a fake value: then it gets a numbered placeholder. Values
// of the URL-preserved types inside a URL stay as written, as the stored-mapping rewrite leaves
// them.
Detected detected_replacements(utils::DeanonymizerMapping& store, const StoredPairs& pairs,
                               const Placed& placed, const EngineResult& engine_result,
                               const nubo_host::Text& text, FakeTypes& fake_types) {
  const std::vector<RecognizerResult>& results = placed.results;
  Detected out;
  std::vector<UrlSpan> preserved;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const RecognizerResult& r = results[i];
    if (r.start >= r.end) continue;
    const std::size_t pair = pairs.pairing.result_pair[i];
    const bool fake = fake_types.draws_fakes(r.entity_type);
    const std::size_t stored = pair != npos ? pairs.stored[pair] : kNoPair;
    std::string own;
    if (stored == kNoPair) {
      if (fake) {
        const std::string original =
            pair == npos ? text.slice(r.start, r.end) : pairs.pairing.pairs[pair].original;
        const std::string& type =
            pair == npos ? r.entity_type : pairs.pairing.pairs[pair].entity_type;
        own = store.placeholder_for(type, original, pairs.in_use);
      } else if (i < engine_result.items.size()) {
        own = engine_result.items[i].text;
      } else {
        own = "<" + r.entity_type + ">";
      }
    }
    if (placed.preservable[i]) preserved.push_back({r.start, r.end});
    out.spans.push_back({r.start, r.end, static_cast<std::uint32_t>(out.pair.size())});
    out.result.push_back(i);
    out.pair.push_back(stored);
    out.own.push_back(std::move(own));
    out.fake.push_back(fake ? 1 : 0);
  }
  if (!preserved.empty()) {
    const std::vector<UrlSpan> urls = utils::find_url_spans_near(text.cps(), std::move(preserved));
    for (std::size_t f = 0; f < out.spans.size(); ++f) {
      const std::size_t i = out.result[f];
      if (placed.preservable[i] &&
          utils::overlaps_any_url_span(results[i].start, results[i].end, urls)) {
        out.pair[f] = kNoPair;
        out.own[f] = text.slice(results[i].start, results[i].end);
        out.fake[f] = 0;
      }
    }
  }
  return out;
}

// The stored originals found in the text. A stored match that wholly contains the detected spans
// it overlaps stands for them; any other match that overlaps a detected span gives way to it and
// claims nothing, so shorter stored originals beside the detected span are still found.
std::vector<Span> stored_matches(const utils::detail::OriginalIndex& originals,
                                 const CallText& call, const std::vector<Span>& detected) {
  const auto cuts_a_detected_span = [&detected](std::size_t start, std::size_t end) {
    auto it = std::partition_point(detected.begin(), detected.end(),
                                   [start](const Span& s) { return s.end <= start; });
    for (; it != detected.end() && it->start < end; ++it) {
      if (it->start < start || it->end > end) return true;
    }
    return false;
  };
  return originals.select(call.text.cps(), call.folded, call.word, cuts_a_detected_span);
}

// One piece of the output: a stored match or a detected span.
struct Piece {
  static constexpr std::uint32_t kNoOwn = static_cast<std::uint32_t>(-1);

  std::size_t start;
  std::size_t end;
  std::size_t detected;        // index into Detected, or npos for a stored match
  std::uint32_t entry;         // for a stored match: the original index's entry
  std::uint32_t own = kNoOwn;  // a replacement of this piece alone (see PieceWriter)
};

// The pieces of the output in start order: stored matches and the detected spans they do not
// stand for. A stored match over exactly one detected span, or over detected spans but written in
// another case than its original, gives way to them, so each span uses its own pair (a value
// stored before in another case keeps its own case).
std::vector<Piece> assemble_pieces(const std::vector<Span>& matches,
                                   const utils::detail::OriginalIndex& originals,
                                   const Detected& detected, const nubo_host::Text& text) {
  const std::vector<Span>& spans = detected.spans;
  std::vector<Piece> pieces;
  std::vector<char> absorbed(spans.size(), 0);
  std::size_t f = 0;
  for (const Span& m : matches) {
    while (f < spans.size() && spans[f].end <= m.start) ++f;
    bool keep = true;
    std::size_t inside = 0;
    for (std::size_t g = f; g < spans.size() && spans[g].start < m.end; ++g) {
      if (spans[g].start < m.start || spans[g].end > m.end) keep = false;
      ++inside;
    }
    if (keep && inside == 1 && spans[f].start == m.start && spans[f].end == m.end) keep = false;
    if (keep && inside > 0 && text.slice(m.start, m.end) != originals.entry(m.entry).original) {
      keep = false;
    }
    if (!keep) continue;
    for (std::size_t g = f; g < spans.size() && spans[g].start < m.end; ++g) absorbed[g] = 1;
    pieces.push_back({m.start, m.end, npos, m.entry});
  }
  for (std::size_t g = 0; g < spans.size(); ++g) {
    if (!absorbed[g]) pieces.push_back({spans[g].start, spans[g].end, g, 0});
  }
  std::sort(pieces.begin(), pieces.end(),
            [](const Piece& a, const Piece& b) { return a.start < b.start; });
  return pieces;
}

// Gives each piece its replacement, looked up where it lives (the store, the original index,
// the detected span or the piece itself), so that a pair renumbered while the pieces are checked
// shows its new replacement everywhere.
class PieceWriter {
 public:
  PieceWriter(const utils::DeanonymizerMapping& store,
              const utils::detail::OriginalIndex& originals, const Detected& detected)
      : store_(store), originals_(originals), detected_(detected) {}

  const std::string& replacement(const Piece& p) const {
    if (p.own != Piece::kNoOwn) return own_[p.own];
    if (p.detected == npos) return originals_.entry(p.entry).replacement;
    const std::size_t pair = detected_.pair[p.detected];
    return pair == kNoPair ? detected_.own[p.detected] : store_.pairs()[pair].replacement;
  }

  // Gives `p` a replacement of its own.
  void set_own(Piece& p, std::string replacement) {
    p.own = static_cast<std::uint32_t>(own_.size());
    own_.push_back(std::move(replacement));
  }

 private:
  const utils::DeanonymizerMapping& store_;
  const utils::detail::OriginalIndex& originals_;
  const Detected& detected_;
  std::vector<std::string> own_;
};

// A fake value that touches a word character at one of its word-character edges (of the text
// beside it or of the replacement next to it) could not be found again, so it gives way to the
// value's numbered placeholder. A value this call stored is renumbered in place, so it keeps
// one replacement, which serves all of its occurrences; a value stored before keeps its fake
// value elsewhere and takes a placeholder beside it for this occurrence.
void replace_glued_fakes(std::vector<Piece>& pieces, PieceWriter& writer, const Detected& detected,
                         const CallText& call, utils::DeanonymizerMapping& store,
                         utils::detail::StoreIndexes& indexes,
                         const utils::detail::OriginalIndex& originals, const StoredPairs& pairs,
                         const Placed& placed, FakeTypes& fake_types) {
  const std::vector<char>& word = call.word;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    Piece& p = pieces[k];
    const bool fake = p.detected != npos
                          ? detected.fake[p.detected] != 0
                          : fake_types.draws_fakes(originals.type_of(originals.entry(p.entry)));
    if (!fake || p.own != Piece::kNoOwn) continue;
    const std::string& replacement = writer.replacement(p);
    if (replacement.empty()) continue;
    bool before_word = false;
    if (k > 0 && pieces[k - 1].end == p.start && !writer.replacement(pieces[k - 1]).empty()) {
      before_word = nubo_host::is_word_char(last_code_point(writer.replacement(pieces[k - 1])));
    } else if (p.start > 0) {
      before_word = word[p.start - 1] != 0;
    }
    bool after_word = false;
    if (k + 1 < pieces.size() && pieces[k + 1].start == p.end &&
        !writer.replacement(pieces[k + 1]).empty()) {
      after_word = nubo_host::is_word_char(first_code_point(writer.replacement(pieces[k + 1])));
    } else if (p.end < word.size()) {
      after_word = word[p.end] != 0;
    }
    if (!(before_word && nubo_host::is_word_char(first_code_point(replacement))) &&
        !(after_word && nubo_host::is_word_char(last_code_point(replacement)))) {
      continue;
    }
    // The value and the store's pair that gives its replacement.
    std::string type;
    std::string original;
    std::size_t pair = kNoPair;
    if (p.detected != npos) {
      const std::size_t i = detected.result[p.detected];
      const std::size_t call_pair = pairs.pairing.result_pair[i];
      pair = detected.pair[p.detected];
      if (call_pair != npos) {
        type = pairs.pairing.pairs[call_pair].entity_type;
        original = pairs.pairing.pairs[call_pair].original;
      } else {
        type = placed.results[i].entity_type;
        original = call.text.slice(placed.results[i].start, placed.results[i].end);
      }
      if (pair != kNoPair) {
        type = store.pairs()[pair].entity_type;
        original = store.pairs()[pair].original;
      }
    } else {
      const utils::detail::OriginalIndex::Entry& entry = originals.entry(p.entry);
      type = originals.type_of(entry);
      original = entry.original;
      pair = store.index_of(type, original);
    }
    if (pair != kNoPair && pair >= pairs.first_new &&
        store.renumber_as_placeholder(pair, pairs.in_use)) {
      indexes.reassigned(store, pair);
      continue;
    }
    writer.set_own(p, store.placeholder_for(type, original, pairs.in_use));
  }
}

std::string splice_pieces(const nubo_host::Text& text, const std::vector<Piece>& pieces,
                          const PieceWriter& writer) {
  std::vector<Span> spans;
  spans.reserve(pieces.size());
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    spans.push_back({pieces[k].start, pieces[k].end, static_cast<std::uint32_t>(k)});
  }
  return utils::detail::splice(text, spans, [&](const Span& s) -> const std::string& {
    return writer.replacement(pieces[s.entry]);
  });
}

}  // namespace

// What the anonymiser keeps besides its public state: the guard its fake-value operators share
// and the store's indexes.
struct TextAnonymizer::Internals {
  std::shared_ptr<FakeDrawGuard> fake_guard = std::make_shared<FakeDrawGuard>();
  utils::detail::StoreIndexes indexes;
};

std::string anonymize_with_mapping(const std::string& text,
                                   const utils::MappingDataType& anonymizer_mapping) {
  apply_package_logger_levels();
  utils::detail::OriginalIndex index;
  for (const auto& [entity_type, inner] : anonymizer_mapping) {
    for (const auto& [original, replacement] : inner) index.add(entity_type, original, replacement);
  }
  warn_blank(index.blank_count());
  const nubo_host::Text decoded(text);
  const std::u32string& cps = decoded.cps();
  const std::vector<Span> selected = index.select(cps, fold_case(cps), word_flags(cps));
  if (selected.empty()) return text;
  return utils::detail::splice(decoded, selected, [&](const Span& s) -> const std::string& {
    return index.entry(s.entry).replacement;
  });
}

TextAnonymizer::TextAnonymizer(std::shared_ptr<BaseTextAnalyzer> text_analyzer,
                               TextAnonymizerOptions options)
    : anonymizer(options.anonymizer_engine
                     ? std::move(options.anonymizer_engine)
                     : std::make_shared<presidio_anonymizer::AnonymizerEngine>()),
      skip_format_duplicates(options.skip_format_duplicates.value_or(options.operators != nullptr)),
      deanonymizer_mapping_(options.deanonymizer_mapping
                                ? std::move(options.deanonymizer_mapping)
                                : std::make_shared<utils::DeanonymizerMapping>(
                                      utils::MappingDataType{}, skip_format_duplicates)),
      analyzer_(std::move(text_analyzer)),
      internals_(std::make_unique<Internals>()) {
  if (!analyzer_) throw std::invalid_argument("The text analyzer must not be null.");
  apply_package_logger_levels();
  if (options.add_default_faker_operators) {
    operators = std::make_shared<OperatorTable>();
    for (auto& [entity_type, draw] : utils::get_pseudoanonymizer_mapping(options.faker_seed)) {
      presidio_anonymizer::CustomFunction fn =
          FakeDraw{std::move(draw), "<" + entity_type + ">", internals_->fake_guard};
      operators->emplace_back(entity_type,
                              presidio_anonymizer::OperatorConfig{"custom", {{"lambda", fn}}});
    }
  } else {
    operators = std::move(options.operators);
  }
}

TextAnonymizer::~TextAnonymizer() = default;

utils::MappingDataType TextAnonymizer::deanonymizer_mapping() const {
  return deanonymizer_mapping_->data();
}

utils::MappingDataType TextAnonymizer::anonymizer_mapping() const {
  utils::MappingDataType out;
  for (const auto& [entity_type, inner] : deanonymizer_mapping_->data()) {
    utils::StringMapping& inverted = out[entity_type];
    // A value with two replacements (a fake value, and the placeholder it took where it was
    // glued to a word) is offered with the first, which outputs use wherever the text allows.
    for (const auto& [replacement, original] : inner) {
      if (!inverted.contains(original)) inverted.insert_or_assign(original, replacement);
    }
  }
  return out;
}

std::string TextAnonymizer::anonymize(const AnonymizeOptions& options) {
  return utils::privacy_errors([&] { return anonymize_guarded(options); });
}

std::string TextAnonymizer::anonymize_guarded(const AnonymizeOptions& options) {
  auto [call, results] = analyze_text(*analyzer_, options);
  const nubo_host::Text& text = call.text;
  utils::DeanonymizerMapping& store = *deanonymizer_mapping_;
  utils::detail::StoreIndexes& indexes = internals_->indexes;
  // Text that restoring would take is replaced like a detected value of its type, so that every
  // output restores exactly for as long as its store lives.
  const std::vector<RecognizerResult> protected_spans =
      restorable_spans(call, results, store, indexes, operators.get());
  results.insert(results.end(), protected_spans.begin(), protected_spans.end());
  Placed placed = place_results(
      resolve_conflicts(*anonymizer, text, results, options.conflict_resolution), protected_spans);

  EngineResult engine_result;
  {
    const auto armed = internals_->fake_guard->arm(store, call.folded, call.word);
    static const OperatorTable kNoOperators;
    engine_result =
        anonymizer->anonymize_decoded(text, placed.results, operators ? *operators : kNoOperators);
  }
  check_replacements_are_text(engine_result);
  StoredPairs pairs;
  store_pairs(pairs, store, call, placed, engine_result, skip_format_duplicates);

  FakeTypes fake_types(operators.get());
  const Detected detected =
      detected_replacements(store, pairs, placed, engine_result, text, fake_types);
  const utils::detail::OriginalIndex& originals = indexes.originals(store);
  warn_blank(originals.blank_count());
  const std::vector<Span> matches = stored_matches(originals, call, detected.spans);
  std::vector<Piece> pieces = assemble_pieces(matches, originals, detected, text);
  PieceWriter writer(store, originals, detected);
  replace_glued_fakes(pieces, writer, detected, call, store, indexes, originals, pairs, placed,
                      fake_types);
  return splice_pieces(text, pieces, writer);
}

std::string TextAnonymizer::deanonymize(const std::string& text) {
  const utils::DeanonymizerMapping& store = *deanonymizer_mapping_;
  if (store.mapping().empty()) return text;
  const utils::detail::ReplacementIndex& replacements = internals_->indexes.replacements(store);
  const nubo_host::Text decoded(text);
  const std::u32string& cps = decoded.cps();
  const std::vector<Span> selected = replacements.select(fold_case(cps), word_flags(cps), store);
  if (selected.empty()) return text;
  return utils::detail::splice(decoded, selected, [&](const Span& s) -> const std::string& {
    return replacements.entry(s.entry).original;
  });
}

void TextAnonymizer::reset_deanonymizer_mapping() {
  deanonymizer_mapping_ = std::make_shared<utils::DeanonymizerMapping>();
}

void TextAnonymizer::add_operators(std::shared_ptr<OperatorTable> new_operators) {
  if (!operators || operators->empty()) {
    operators = std::move(new_operators);
    return;
  }
  if (!new_operators) return;
  for (const auto& [entity_type, config] : *new_operators) {
    auto it =
        std::find_if(operators->begin(), operators->end(),
                     [&type = entity_type](const auto& entry) { return entry.first == type; });
    if (it != operators->end()) {
      it->second = config;
    } else {
      operators->emplace_back(entity_type, config);
    }
  }
}

void TextAnonymizer::add_operators(OperatorTable new_operators) {
  add_operators(std::make_shared<OperatorTable>(std::move(new_operators)));
}

void TextAnonymizer::remove_all_operators() {
  if (operators && !operators->empty()) operators->clear();
}

}  // namespace nubo_privacy::pii_detector
