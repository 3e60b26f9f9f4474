#include "platform/presidio_analyzer/pattern_recognizer.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/host/detail/fast_path_switches.hpp"
#include "platform/host/detail/large_buffers.hpp"
#include "platform/presidio_analyzer/detail/match_gate.hpp"
#include "platform/presidio_analyzer/detail/pattern_matching.hpp"
#include "platform/presidio_analyzer/detail/predefined_scans.hpp"

namespace presidio_analyzer {

namespace {

EntityRecognizerOptions base_options(PatternRecognizerOptions& options) {
  EntityRecognizerOptions base;
  base.supported_entities = {options.supported_entity};
  base.name = options.name.empty() ? std::string("PatternRecognizer") : std::move(options.name);
  base.supported_language = std::move(options.supported_language);
  base.version = std::move(options.version);
  base.context = std::move(options.context);
  return base;
}

// Whole words only: no word character right before or after. Equivalent to requiring the text's
// edge or a non-word character on each side, and much cheaper to match.
std::string deny_list_regex(const std::vector<std::string>& words) {
  std::string alternatives;
  for (const std::string& w : words) {
    if (!alternatives.empty()) alternatives += '|';
    alternatives += nubo_host::escape(std::string_view(w));
  }
  return "(?<!\\w)(" + alternatives + ")(?!\\w)";
}

std::atomic<bool> plain_matching_on{false};

}  // namespace

namespace detail {

void set_plain_matching(bool plain) noexcept {
  plain_matching_on.store(plain, std::memory_order_relaxed);
  nubo_host::detail::set_ascii_fast_path(!plain);
  nubo_host::detail::set_digit_word_fast_path(!plain);
}

bool plain_matching() noexcept { return plain_matching_on.load(std::memory_order_relaxed); }

CompiledPattern::CompiledPattern(std::string source)
    : source_(std::move(source)),
      default_compiled_(nubo_host::Regex::compile(source_, nubo_host::DEFAULT_FLAGS)) {}

const nubo_host::Regex& CompiledPattern::get(int flags) const {
  if (flags == nubo_host::DEFAULT_FLAGS) return *default_compiled_;
  const bool slotted = flags >= 0 && flags < kSlots;
  if (slotted) {
    if (const nubo_host::Regex* r =
            slots_[static_cast<std::size_t>(flags)].load(std::memory_order_acquire)) {
      return *r;
    }
  }
  std::lock_guard lock(mutex_);
  for (const auto& entry : others_) {
    if (entry->flags() == flags) return *entry;
  }
  others_.push_back(nubo_host::Regex::compile(source_, flags));
  const nubo_host::Regex* r = others_.back().get();
  if (slotted) slots_[static_cast<std::size_t>(flags)].store(r, std::memory_order_release);
  return *r;
}

namespace {

// One analysis's matching of one recognizer's patterns over one text.
class Matcher {
 public:
  Matcher(const PatternRecognizer& recognizer, const RecognizerRun& run, double score_cap,
          std::size_t (*result_end)(const PatternRecognizer&, const nubo_host::Text&, std::size_t,
                                    std::size_t))
      : recognizer_(recognizer), run_(run), score_cap_(score_cap), result_end_(result_end) {}

  // Adds the results of the matches of `pattern` (compiled as `compiled`, whose row is taken
  // only when not null) under `flags`; `validate` for the patterns, not for the deny list.
  void match(const Pattern& pattern, const CompiledPattern* compiled, int flags, bool validate,
             nubo_host::ReusedBuffer<std::vector<RecognizerResult>>& results) const {
    std::shared_ptr<const nubo_host::Regex> holder;
    const nubo_host::Regex* re = nullptr;
    const PatternScan* scan = nullptr;
    if (compiled != nullptr && compiled->source() == pattern.regex) {
      re = &compiled->get(flags);
      if (!run_.plain && compiled->scan != nullptr && (flags & ~compiled->scan->flags) == 0) {
        scan = compiled->scan;
      }
    } else {
      holder = nubo_host::Regex::compile(pattern.regex, flags);
      re = holder.get();
    }
    // The matches that become results are found first, as small records, and the results made in
    // storage of their number: a text with many matches would otherwise grow its list of large
    // results step by step, copying them and touching fresh memory at each step.
    nubo_host::ReusedBuffer<std::vector<Admitted>> admitted;
    for_each_match(pattern, *re, scan, [&](std::size_t start, std::size_t end) {
      if (auto a = admit(pattern, validate, start, end)) admitted.push_back(*a);
    });
    if (admitted.empty()) return;
    results.make_room(admitted.size());
    // Every match of this pattern gets the same explanation but for the validation outcome and
    // the score, so it is built once, on the first result that needs one; results that agree on
    // both with the one before share its explanation.
    std::optional<AnalysisExplanation> explanation;
    std::shared_ptr<const AnalysisExplanation> last;
    for (const Admitted& a : admitted) {
      RecognizerResult& r = results.emplace_back();
      r.entity_type = recognizer_.supported_entities.front();
      r.start = a.start;
      r.end = a.end;
      r.score = a.score;
      if (a.settled) continue;
      if (!last || last->validation_result != a.validation || last->score != a.score) {
        if (!explanation) {
          explanation = PatternRecognizer::build_regex_explanation(
              recognizer_.name, pattern.name, pattern.regex, pattern.score, std::nullopt, flags);
        }
        explanation->validation_result = a.validation;
        explanation->score = a.score;
        last = std::make_shared<const AnalysisExplanation>(*explanation);
      }
      r.analysis_explanation = last;
    }
  }

 private:
  // A match that becomes a result: its span, its score (the one the gate settled, when it did)
  // and the outcome of its validation.
  struct Admitted {
    std::size_t start;
    std::size_t end;
    double score;
    std::optional<bool> validation;
    bool settled;
  };

  // Calls fn(start, end) for every match of `pattern` (compiled as `re`) over the text, in
  // finditer order, through the row `scan` when not null.
  template <class Fn>
  void for_each_match(const Pattern& pattern, const nubo_host::Regex& re, const PatternScan* scan,
                      Fn&& fn) const {
    const nubo_host::Text& text = run_.text;
    if (const std::size_t n = re.digit_word_length(); n != 0) {
      // A digit is a word character, so the matches are the text's words of n digits.
      for (const std::size_t start :
           run_.indexes.digit_words((re.flags() & nubo_host::ASCII) != 0).of_length(n)) {
        fn(start, start + n);
      }
      return;
    }
    const auto report = [&](const nubo_host::Match& m) {
      fn(m.start(), m.end());
      return true;
    };
    // A pattern whose matches all score alike is not tried where none of them could be admitted
    // (no context word anywhere near), nor where it has no start; the starts are asked for first
    // when they decide alone, as they usually do for a short text.
    const auto refused = [&] {
      return scan != nullptr && scan->fixed_score && run_.gate != nullptr &&
             !run_.gate->may_admit_within(0, text.size(), std::min(pattern.score, score_cap_));
    };
    if (scan == nullptr || scan->starts == nullptr) {
      if (refused()) return;
      return re.for_each(text, report);
    }
    const std::vector<std::size_t>& starts = run_.indexes.starts(scan->starts, re.flags());
    if (starts.empty() || refused()) return;
    if (scan->window_end == nullptr) return re.for_each_at(text, starts, report);
    // When the attempts' windows would add up to several times the text (text that the scan
    // cannot narrow down), the rest is left to a plain search, so that no text costs more than a
    // few passes.
    const std::u32string_view s = text.cps();
    std::size_t budget = 4 * s.size() + 4096;
    std::size_t cut = 0;
    for (; cut < starts.size(); ++cut) {
      const std::size_t p = starts[cut];
      const std::size_t cost = std::min(s.size(), scan->window_end(s, p)) - (p == 0 ? 0 : p - 1);
      if (cost > budget) break;
      budget -= cost;
    }
    if (cut == starts.size()) return re.for_each_at(text, starts, report);
    std::size_t resume = 0;
    const auto reported = [&](const nubo_host::Match& m) {
      fn(m.start(), m.end());
      resume = m.end();
      return true;
    };
    re.for_each_at(
        text,
        std::vector<std::size_t>(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(cut)),
        reported);
    re.for_each(text, report, std::max(resume, starts[cut]));
  }

  // What the match [start, end) of `pattern` becomes: nothing when empty, rejected by
  // `validate_result` or `invalidate_result` (with `validate`), or turned away by the gate.
  std::optional<Admitted> admit(const Pattern& pattern, bool validate, std::size_t start,
                                std::size_t end) const {
    if (validate) end = result_end_(recognizer_, run_.text, start, end);
    if (end <= start) return std::nullopt;
    Admitted a{start, end, pattern.score, std::nullopt, false};
    if (validate) {
      const std::u32string_view matched(run_.text.cps().data() + start, end - start);
      a.validation = recognizer_.validate_result(matched);
      if (a.validation) {
        if (!*a.validation) return std::nullopt;
        a.score = PatternRecognizer::MAX_SCORE;
      }
      if (recognizer_.invalidate_result(matched).value_or(false)) return std::nullopt;
    }
    a.score = std::min(a.score, score_cap_);
    if (run_.gate != nullptr) {
      const std::optional<double> admitted = run_.gate->admit(start, end, a.score);
      if (!admitted) return std::nullopt;
      if (run_.gate->settles_scores()) {
        a.score = *admitted;
        a.settled = true;
      }
    }
    return a;
  }

  const PatternRecognizer& recognizer_;
  const RecognizerRun& run_;
  double score_cap_;
  std::size_t (*result_end_)(const PatternRecognizer&, const nubo_host::Text&, std::size_t,
                             std::size_t);
};

}  // namespace

void PatternRecognizerAccess::take_scans(PatternRecognizer& recognizer,
                                         std::initializer_list<const PatternScan*> scans) {
  for (CompiledPattern& compiled : recognizer.table_->patterns) {
    for (const PatternScan* scan : scans) {
      if (scan->regex == compiled.source()) compiled.scan = scan;
    }
  }
}

const PatternScan* PatternRecognizerAccess::scan_of(const PatternRecognizer& recognizer,
                                                    std::size_t index, int flags) {
  const std::deque<CompiledPattern>& table = recognizer.table_->patterns;
  if (index >= table.size() || index >= recognizer.patterns_.size()) return nullptr;
  const CompiledPattern& compiled = table[index];
  if (compiled.source() != recognizer.patterns_[index].regex || compiled.scan == nullptr ||
      (flags & ~compiled.scan->flags) != 0) {
    return nullptr;
  }
  return compiled.scan;
}

std::vector<RecognizerResult> PatternRecognizerAccess::analyze(PatternRecognizer& recognizer,
                                                               const RecognizerRun& run) {
  if (!requested(recognizer, run.entities)) return {};
  if (!run.plain && !recognizer.may_match(run.text)) return {};
  const int flags = run.regex_flags.value_or(recognizer.global_regex_flags_);
  const Matcher matcher(
      recognizer, run, recognizer.score_cap_,
      [](const PatternRecognizer& r, const nubo_host::Text& text, std::size_t start,
         std::size_t end) { return std::min(end, r.result_end(text, start, end)); });
  nubo_host::ReusedBuffer<std::vector<RecognizerResult>> results;
  const PatternTable& table = *recognizer.table_;
  for (std::size_t i = 0; i < recognizer.patterns_.size(); ++i) {
    matcher.match(recognizer.patterns_[i], i < table.patterns.size() ? &table.patterns[i] : nullptr,
                  flags, true, results);
  }
  if (table.deny_list) {
    matcher.match(*table.deny_list_pattern, &*table.deny_list, flags | nubo_host::IGNORECASE, false,
                  results);
  }
  if (!results.empty()) recognizer.drop_results(run.text, *results);
  return results.release();
}

}  // namespace detail

PatternRecognizer::PatternRecognizer(PatternRecognizerOptions options)
    : EntityRecognizer(base_options(options)),
      patterns_(std::move(options.patterns)),
      deny_list_(std::move(options.deny_list)),
      global_regex_flags_(options.global_regex_flags),
      deny_list_score_(options.deny_list_score),
      score_cap_(std::numeric_limits<double>::infinity()),
      table_(std::make_unique<detail::PatternTable>()) {
  as_pattern_ = this;
  if (supported_entities.front().empty()) {
    throw std::invalid_argument("Pattern recognizer should be initialized with entity");
  }
  if (patterns_.empty() && deny_list_.empty()) {
    throw std::invalid_argument(
        "Pattern recognizer should be initialized with patterns or with deny list");
  }
  for (const Pattern& pattern : patterns_) table_->patterns.emplace_back(pattern.regex);
  if (!deny_list_.empty()) {
    table_->deny_list_pattern.emplace("deny_list", deny_list_regex(deny_list_), deny_list_score_);
    table_->deny_list.emplace(table_->deny_list_pattern->regex);
  }
}

PatternRecognizer::~PatternRecognizer() = default;

std::vector<RecognizerResult> PatternRecognizer::analyze(const nubo_host::Text& text,
                                                         const std::vector<std::string>& entities,
                                                         const NlpArtifacts* nlp_artifacts) {
  return analyze(text, entities, nlp_artifacts, std::nullopt);
}

std::vector<RecognizerResult> PatternRecognizer::analyze(const nubo_host::Text& text,
                                                         const std::vector<std::string>& entities,
                                                         const NlpArtifacts* /*nlp_artifacts*/,
                                                         std::optional<int> regex_flags) {
  detail::TextIndexes indexes(text);
  return detail::PatternRecognizerAccess::analyze(
      *this, {text, entities, regex_flags, nullptr, indexes, detail::plain_matching()});
}

bool PatternRecognizer::may_match(const nubo_host::Text& /*text*/) const { return true; }

std::size_t PatternRecognizer::result_end(const nubo_host::Text& /*text*/, std::size_t /*start*/,
                                          std::size_t end) const {
  return end;
}

void PatternRecognizer::drop_results(const nubo_host::Text& /*text*/,
                                     std::vector<RecognizerResult>& /*results*/) const {}

std::optional<bool> PatternRecognizer::validate_result(std::u32string_view /*pattern_text*/) const {
  return std::nullopt;
}

std::optional<bool> PatternRecognizer::invalidate_result(
    std::u32string_view /*pattern_text*/) const {
  return std::nullopt;
}

AnalysisExplanation PatternRecognizer::build_regex_explanation(
    const std::string& recognizer_name, const std::string& pattern_name, const std::string& pattern,
    double original_score, std::optional<bool> validation_result, int regex_flags) {
  std::string textual;
  textual.reserve(32 + recognizer_name.size() + pattern_name.size());
  textual += "Detected by `";
  textual += recognizer_name;
  textual += "` using pattern `";
  textual += pattern_name;
  textual += '`';
  return AnalysisExplanation::make(recognizer_name, original_score, std::move(textual),
                                   pattern_name, pattern, validation_result, regex_flags);
}

}  // namespace presidio_analyzer
