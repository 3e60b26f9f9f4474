#include "platform/presidio_analyzer/pattern_recognizer.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/host/detail/large_buffers.hpp"
#include "platform/presidio_analyzer/detail/match_gate.hpp"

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

}  // namespace

PatternRecognizer::PatternRecognizer(PatternRecognizerOptions options)
    : EntityRecognizer(base_options(options)),
      patterns_(std::move(options.patterns)),
      deny_list_(std::move(options.deny_list)),
      global_regex_flags_(options.global_regex_flags),
      deny_list_score_(options.deny_list_score) {
  if (supported_entities.front().empty()) {
    throw std::invalid_argument("Pattern recognizer should be initialized with entity");
  }
  if (patterns_.empty() && deny_list_.empty()) {
    throw std::invalid_argument(
        "Pattern recognizer should be initialized with patterns or with deny list");
  }
  if (!deny_list_.empty()) {
    deny_list_pattern_.emplace("deny_list", deny_list_regex(deny_list_), deny_list_score_);
  }
}

std::vector<RecognizerResult> PatternRecognizer::analyze(const nubo_host::Text& text,
                                                         const std::vector<std::string>& entities,
                                                         const NlpArtifacts* nlp_artifacts) {
  return analyze(text, entities, nlp_artifacts, std::nullopt);
}

std::vector<RecognizerResult> PatternRecognizer::analyze(const nubo_host::Text& text,
                                                         const std::vector<std::string>& entities,
                                                         const NlpArtifacts* nlp_artifacts,
                                                         std::optional<int> regex_flags) {
  detail::MatchScope scope(text);
  return analyze_in(text, entities, nlp_artifacts, regex_flags, scope);
}

std::vector<RecognizerResult> PatternRecognizer::analyze_in(
    const nubo_host::Text& text, const std::vector<std::string>& entities,
    const NlpArtifacts* /*nlp_artifacts*/, std::optional<int> regex_flags,
    detail::MatchScope& scope) {
  std::vector<RecognizerResult> results;
  if (!entities.empty() &&
      std::none_of(supported_entities.begin(), supported_entities.end(), [&](const auto& e) {
        return std::find(entities.begin(), entities.end(), e) != entities.end();
      })) {
    return results;
  }
  const int flags = regex_flags.value_or(global_regex_flags_);
  for (const Pattern& pattern : patterns_) {
    match_pattern(text, pattern, flags, true, scope, results);
  }
  if (deny_list_pattern_) {
    match_pattern(text, *deny_list_pattern_, flags | nubo_host::IGNORECASE, false, scope, results);
  }
  return results;
}

void PatternRecognizer::for_each_match(
    const nubo_host::Text& text, const Pattern& pattern, const nubo_host::Regex& re,
    detail::MatchScope& scope, const std::function<void(std::size_t, std::size_t)>& fn) const {
  if (const std::size_t n = re.digit_word_length(); n != 0) {
    // A digit is a word character, so the matches are the text's words of n digits.
    for (const std::size_t start :
         scope.digit_words((re.flags() & nubo_host::ASCII) != 0).of_length(n)) {
      fn(start, start + n);
    }
    return;
  }
  const auto report = [&](const nubo_host::Match& m) {
    fn(m.start(), m.end());
    return true;
  };
  const PatternScan* scan = pattern.scan_for(re.flags());
  if (scan != nullptr && scan->fixed_score && scope.gate != nullptr &&
      !scope.gate->may_admit_within(0, text.size(), pattern.score)) {
    return;
  }
  if (scan == nullptr || scan->starts == nullptr) return re.for_each(text, report);
  const std::vector<std::size_t>& starts = scope.starts(scan->starts, re.flags());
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

void PatternRecognizer::match_pattern(const nubo_host::Text& text, const Pattern& pattern,
                                      int flags, bool validate, detail::MatchScope& scope,
                                      std::vector<RecognizerResult>& results) const {
  std::shared_ptr<const nubo_host::Regex> holder;
  const nubo_host::Regex* re = &pattern.compiled_for(flags, holder);
  // The matches that become results are found first, as small records, and the results made in
  // storage of their number: a text with many matches would otherwise grow its list of large
  // results step by step, copying them and touching fresh memory at each step.
  std::vector<Admitted> admitted;
  for_each_match(text, pattern, *re, scope, [&](std::size_t start, std::size_t end) {
    if (auto a = admit(text, pattern, validate, start, end, scope.gate)) {
      nubo_host::grow_large(admitted);
      admitted.push_back(*a);
    }
  });
  if (admitted.empty()) return;
  nubo_host::grow_large(results, admitted.size());
  // Every match of this pattern gets the same explanation but for the validation outcome and
  // the score, so it is built once, on the first result that needs one; results that agree on
  // both with the one before share its explanation.
  std::optional<AnalysisExplanation> explanation;
  std::shared_ptr<const AnalysisExplanation> last;
  for (const Admitted& a : admitted) {
    RecognizerResult& r = results.emplace_back();
    r.entity_type = supported_entities.front();
    r.start = a.start;
    r.end = a.end;
    r.score = a.score;
    if (a.settled) continue;
    if (!last || last->validation_result != a.validation || last->score != a.score) {
      if (!explanation) {
        explanation = build_regex_explanation(name, pattern.name, pattern.regex, pattern.score,
                                              std::nullopt, flags);
      }
      explanation->validation_result = a.validation;
      explanation->score = a.score;
      last = std::make_shared<const AnalysisExplanation>(*explanation);
    }
    r.analysis_explanation = last;
  }
  nubo_host::keep_for_reuse(admitted);
}

std::optional<PatternRecognizer::Admitted> PatternRecognizer::admit(
    const nubo_host::Text& text, const Pattern& pattern, bool validate, std::size_t start,
    std::size_t end, detail::MatchGate* gate) const {
  if (end <= start) return std::nullopt;
  Admitted a{start, end, pattern.score, std::nullopt, false};
  if (validate) {
    const std::u32string_view matched(text.cps().data() + start, end - start);
    a.validation = validate_result(matched);
    if (a.validation) {
      if (!*a.validation) return std::nullopt;
      a.score = MAX_SCORE;
    }
    if (invalidate_result(matched).value_or(false)) return std::nullopt;
  }
  if (gate != nullptr) {
    const std::optional<double> admitted = gate->admit(start, end, a.score);
    if (!admitted) return std::nullopt;
    if (gate->settles_scores()) {
      a.score = *admitted;
      a.settled = true;
    }
  }
  return a;
}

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
