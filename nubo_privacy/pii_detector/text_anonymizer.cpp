#include "nubo_privacy/pii_detector/text_anonymizer.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/utils/error_boundary.hpp"
#include "nubo_privacy/pii_detector/utils/pseudo_anonymizer_mapping.hpp"
#include "nubo_privacy/pii_detector/utils/replacement_index.hpp"
#include "nubo_privacy/pii_detector/utils/result_pairing.hpp"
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

// True when `folded_value` (a case-folded replacement) occurs in `folded_text` where restoring
// would take it: no word character touches one of its word-character edges.
bool occurs_restorably(const std::u32string& folded_text, const std::vector<char>& word,
                       std::u32string_view folded_value) {
  if (folded_value.empty()) return false;
  const bool word_first = nubo_host::is_word_char(folded_value.front());
  const bool word_last = nubo_host::is_word_char(folded_value.back());
  const std::u32string_view text(folded_text);
  for (std::size_t p = text.find(folded_value); p != std::u32string_view::npos;
       p = text.find(folded_value, p + 1)) {
    const std::size_t end = p + folded_value.size();
    if (word_first && p > 0 && word[p - 1]) continue;
    if (word_last && end < text.size() && word[end]) continue;
    return true;
  }
  return false;
}

// The case-folded runs from a "<" to the next ">" with no "<" between them in `folded_text`:
// every placeholder that occurs in the text is one of them, since a placeholder holds no
// bracket inside. The runs are disjoint, so finding them costs one pass.
std::unordered_set<std::u32string> bracketed_runs(const std::u32string& folded_text) {
  std::unordered_set<std::u32string> runs;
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

  bool taken(const std::string& value) const {
    const std::u32string folded = fold_case(value);
    if (drawn.count(folded) != 0) return true;
    if (store != nullptr && store->contains_replacement(value)) return true;
    return folded_text != nullptr && occurs_restorably(*folded_text, *word, folded);
  }

  // Arms the guard for one call; the returned object disarms it when the call ends.
  auto arm(const utils::DeanonymizerMapping& current, const std::u32string& folded,
           const std::vector<char>& flags) {
    store = &current;
    folded_text = &folded;
    word = &flags;
    drawn.clear();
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
// with the results. A text that is not UTF-8 goes to the analyzer as it is, which decides what
// becomes of it.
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
  }
  std::vector<RecognizerResult> results = decoded
                                              ? analyzer.analyze_spans(analyze_options, *decoded)
                                              : analyzer.analyze(analyze_options);
  // Only a result's type, span and score are read from here on; without the rest the copies that
  // conflict removal and merging make stay cheap.
  for (RecognizerResult& r : results) {
    r.analysis_explanation.reset();
    r.recognition_metadata = nullptr;
  }
  if (!decoded) decoded.emplace(options.text);  // fails as it always did
  CallText call{std::move(*decoded), {}, {}};
  call.folded = fold_case(call.text.cps());
  call.word = word_flags(call.text.cps());
  return {std::move(call), std::move(results)};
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

// Per result: whether it is replaced. Results whose spans still intersect (two types over one
// stretch of text) are all stored as detected, but only a disjoint set of them is replaced: the
// untrimmed first, then the longer, the higher-scored, the earlier. The others stay partly as
// written.
std::vector<char> choose_placed(const Resolved& resolved) {
  const std::vector<RecognizerResult>& merged = resolved.merged;
  std::vector<char> placed(merged.size(), 1);
  bool overlapping = false;
  std::size_t covered = 0;
  for (const RecognizerResult& r : merged) {
    if (r.start < covered) overlapping = true;
    covered = std::max(covered, r.end);
  }
  if (!overlapping) return placed;
  const std::vector<char>& trimmed = resolved.trimmed;
  const std::vector<std::size_t> order =
      sorted_order(merged.size(), [&](std::size_t a, std::size_t b) {
        const RecognizerResult& x = merged[a];
        const RecognizerResult& y = merged[b];
        if (trimmed[a] != trimmed[b]) return trimmed[a] < trimmed[b];
        if (x.end - x.start != y.end - y.start) return x.end - x.start > y.end - y.start;
        return x.score > y.score;
      });
  utils::detail::ClaimedSpans claimed;
  for (std::size_t i : order) {
    if (claimed.overlaps(merged[i].start, merged[i].end)) {
      placed[i] = 0;
    } else {
      claimed.claim(merged[i].start, merged[i].end);
    }
  }
  return placed;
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

// The pairs of a call and, per pair, the replacement the store now keeps for its original.
struct StoredPairs {
  utils::detail::CallPairing pairing;
  std::vector<std::optional<std::string>> stored;
  // The placeholders already written in the input, which numbering passes over so that
  // restoring never turns them into a value.
  std::unordered_set<std::u32string> bracketed;
  utils::DeanonymizerMapping::KeyInUse in_use;
};

// StoredPairs holds a predicate over its own member, so it is built in place and never moved.
void store_pairs(StoredPairs& out, utils::DeanonymizerMapping& store, const CallText& call,
                 std::vector<RecognizerResult>& merged, EngineResult& engine_result,
                 bool skip_format_duplicates) {
  out.pairing =
      utils::detail::pair_results(call.text, merged, engine_result, skip_format_duplicates);
  out.bracketed = bracketed_runs(call.folded);
  if (!out.bracketed.empty()) {
    out.in_use = [&bracketed = out.bracketed](std::u32string_view key) {
      return bracketed.count(std::u32string(key)) != 0;
    };
  }
  out.stored = store.update_pairs(out.pairing.pairs, out.in_use);
}

// The numbered placeholder of a result's value, for where its fake value cannot serve.
std::string placeholder_of(utils::DeanonymizerMapping& store, const StoredPairs& pairs,
                           const std::vector<RecognizerResult>& merged, const nubo_host::Text& text,
                           std::size_t i) {
  const std::size_t pair = pairs.pairing.result_pair[i];
  if (pair == npos) {
    return store.placeholder_for(merged[i].entity_type, text.slice(merged[i].start, merged[i].end),
                                 pairs.in_use);
  }
  const utils::MappingPair& p = pairs.pairing.pairs[pair];
  return store.placeholder_for(p.entity_type, p.original, pairs.in_use);
}

// The detected spans to replace, in start order, with their replacements.
struct Detected {
  std::vector<Span> spans;  // entry: index into `replacements`
  std::vector<std::string> replacements;
  std::vector<std::size_t> result;  // per span: the merged result
  std::vector<char> fake;           // per span: the replacement is a fake value
};

// Each placed span gets the replacement now stored for its value. An ambiguous one keeps what
// its operator wrote, unless that was a fake value: then it gets a numbered placeholder. Values
// of the URL-preserved types inside a URL stay as written, as the stored-mapping rewrite leaves
// them.
Detected detected_replacements(utils::DeanonymizerMapping& store, const StoredPairs& pairs,
                               const std::vector<RecognizerResult>& merged,
                               const std::vector<char>& placed, const EngineResult& engine_result,
                               const nubo_host::Text& text, FakeTypes& fake_types) {
  Detected out;
  std::vector<UrlSpan> preserved;
  for (std::size_t i = 0; i < merged.size(); ++i) {
    const RecognizerResult& r = merged[i];
    if (!placed[i] || r.start >= r.end) continue;
    const std::size_t pair = pairs.pairing.result_pair[i];
    const bool fake = fake_types.draws_fakes(r.entity_type);
    std::string replacement;
    if (pair != npos && pairs.stored[pair]) {
      replacement = *pairs.stored[pair];
    } else if (fake) {
      replacement = placeholder_of(store, pairs, merged, text, i);
    } else if (i < engine_result.items.size()) {
      replacement = engine_result.items[i].text;
    } else {
      replacement = "<" + r.entity_type + ">";
    }
    if (is_url_preserved(r.entity_type)) preserved.push_back({r.start, r.end});
    out.spans.push_back({r.start, r.end, static_cast<std::uint32_t>(out.replacements.size())});
    out.replacements.push_back(std::move(replacement));
    out.result.push_back(i);
    out.fake.push_back(fake ? 1 : 0);
  }
  if (!preserved.empty()) {
    const std::vector<UrlSpan> urls = utils::find_url_spans_near(text.cps(), std::move(preserved));
    for (std::size_t f = 0; f < out.spans.size(); ++f) {
      const RecognizerResult& r = merged[out.result[f]];
      if (is_url_preserved(r.entity_type) && utils::overlaps_any_url_span(r.start, r.end, urls)) {
        out.replacements[f] = text.slice(r.start, r.end);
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
  std::size_t start;
  std::size_t end;
  const std::string* replacement;
  std::size_t detected;  // index into Detected::spans, or npos for a stored match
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
    pieces.push_back({m.start, m.end, &originals.entry(m.entry).replacement, npos});
  }
  for (std::size_t g = 0; g < spans.size(); ++g) {
    if (!absorbed[g]) pieces.push_back({spans[g].start, spans[g].end, nullptr, g});
  }
  std::sort(pieces.begin(), pieces.end(),
            [](const Piece& a, const Piece& b) { return a.start < b.start; });
  for (Piece& p : pieces) {
    if (p.detected != npos) p.replacement = &detected.replacements[p.detected];
  }
  return pieces;
}

// A fake value that touches a word character at one of its word-character edges (of the text
// beside it or of the replacement next to it) could not be found again: that occurrence gets the
// value's numbered placeholder.
template <class PlaceholderOf>
void replace_glued_fakes(std::vector<Piece>& pieces, Detected& detected, const CallText& call,
                         PlaceholderOf&& placeholder_of_result) {
  const std::vector<char>& word = call.word;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    Piece& p = pieces[k];
    if (p.detected == npos || !detected.fake[p.detected] || p.replacement->empty()) continue;
    bool before_word = false;
    if (k > 0 && pieces[k - 1].end == p.start && !pieces[k - 1].replacement->empty()) {
      before_word = nubo_host::is_word_char(last_code_point(*pieces[k - 1].replacement));
    } else if (p.start > 0) {
      before_word = word[p.start - 1] != 0;
    }
    bool after_word = false;
    if (k + 1 < pieces.size() && pieces[k + 1].start == p.end &&
        !pieces[k + 1].replacement->empty()) {
      after_word = nubo_host::is_word_char(first_code_point(*pieces[k + 1].replacement));
    } else if (p.end < word.size()) {
      after_word = word[p.end] != 0;
    }
    if ((before_word && nubo_host::is_word_char(first_code_point(*p.replacement))) ||
        (after_word && nubo_host::is_word_char(last_code_point(*p.replacement)))) {
      detected.replacements[p.detected] = placeholder_of_result(detected.result[p.detected]);
    }
  }
}

std::string splice_pieces(const nubo_host::Text& text, const std::vector<Piece>& pieces) {
  std::vector<Span> spans;
  spans.reserve(pieces.size());
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    spans.push_back({pieces[k].start, pieces[k].end, static_cast<std::uint32_t>(k)});
  }
  return utils::detail::splice(text, spans, [&](const Span& s) -> const std::string& {
    return *pieces[s.entry].replacement;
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
    for (const auto& [replacement, original] : inner)
      inverted.insert_or_assign(original, replacement);
  }
  return out;
}

std::string TextAnonymizer::anonymize(const AnonymizeOptions& options) {
  return utils::privacy_errors([&] { return anonymize_guarded(options); });
}

std::string TextAnonymizer::anonymize_guarded(const AnonymizeOptions& options) {
  auto [call, results] = analyze_text(*analyzer_, options);
  const nubo_host::Text& text = call.text;
  Resolved resolved = resolve_conflicts(*anonymizer, text, results, options.conflict_resolution);
  std::vector<RecognizerResult>& merged = resolved.merged;
  const std::vector<char> placed = choose_placed(resolved);

  utils::DeanonymizerMapping& store = *deanonymizer_mapping_;
  EngineResult engine_result;
  {
    const auto armed = internals_->fake_guard->arm(store, call.folded, call.word);
    static const OperatorTable kNoOperators;
    engine_result =
        anonymizer->anonymize_decoded(text, merged, operators ? *operators : kNoOperators);
  }
  check_replacements_are_text(engine_result);
  StoredPairs pairs;
  store_pairs(pairs, store, call, merged, engine_result, skip_format_duplicates);

  FakeTypes fake_types(operators.get());
  Detected detected =
      detected_replacements(store, pairs, merged, placed, engine_result, text, fake_types);
  const utils::detail::OriginalIndex& originals = internals_->indexes.originals(store);
  warn_blank(originals.blank_count());
  const std::vector<Span> matches = stored_matches(originals, call, detected.spans);
  std::vector<Piece> pieces = assemble_pieces(matches, originals, detected, text);
  replace_glued_fakes(pieces, detected, call, [&](std::size_t result) {
    return placeholder_of(store, pairs, merged, text, result);
  });
  return splice_pieces(text, pieces);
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
