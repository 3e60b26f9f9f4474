#include "platform/presidio_analyzer/analyzer_engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/host/detail/large_buffers.hpp"
#include "platform/host/regex.hpp"
#include "platform/presidio_analyzer/detail/match_gate.hpp"
#include "platform/presidio_analyzer/detail/nlp_artifacts_access.hpp"
#include "platform/presidio_analyzer/detail/pattern_matching.hpp"
#include "platform/presidio_analyzer/pattern_recognizer.hpp"
#include "platform/presidio_analyzer/phone_recognizer.hpp"

namespace presidio_analyzer {

namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

}  // namespace

// Records the producing recognizer in each result's metadata. Results without metadata of their
// own share one object: the one the recognizer made at construction while its name is unchanged.
void AnalyzerEngine::stamp(std::vector<RecognizerResult>& results,
                           const EntityRecognizer& recognizer) {
  if (results.empty()) return;
  std::shared_ptr<const nlohmann::ordered_json> shared;
  if (recognizer.stamp_ &&
      recognizer.stamp_->at(RecognizerResult::RECOGNIZER_NAME_KEY).get_ref<const std::string&>() ==
          recognizer.name) {
    shared = recognizer.stamp_;
  }
  for (RecognizerResult& result : results) {
    if (result.recognition_metadata && result.recognition_metadata->is_object()) {
      auto own = std::make_shared<nlohmann::ordered_json>(*result.recognition_metadata);
      (*own)[RecognizerResult::RECOGNIZER_NAME_KEY] = recognizer.name;
      (*own)[RecognizerResult::RECOGNIZER_IDENTIFIER_KEY] = recognizer.id();
      result.recognition_metadata = std::move(own);
      continue;
    }
    if (!shared) {
      shared = std::make_shared<const nlohmann::ordered_json>(nlohmann::ordered_json::object(
          {{RecognizerResult::RECOGNIZER_NAME_KEY, recognizer.name},
           {RecognizerResult::RECOGNIZER_IDENTIFIER_KEY, recognizer.id()}}));
    }
    result.recognition_metadata = shared;
  }
}

namespace {

// Admits the matches whose result reaches `threshold` after enhancement. The enhancer's forecast
// is asked for on the first match that needs it: most recognizers find nothing to ask about in
// most texts. Without a forecast (the enhancer cannot tell) every match is admitted and no score
// is settled, as with no gate at all.
class ThresholdGate final : public detail::MatchGate {
 public:
  using MakeForecast = std::unique_ptr<ScoreForecast> (*)(const void*);

  ThresholdGate(double threshold, MakeForecast make, const void* context, bool settles)
      : threshold_(threshold), make_(make), context_(context), settles_(settles) {}

  std::optional<double> admit(std::size_t start, std::size_t end, double score) override {
    // A score at the threshold passes whatever the enhancer makes of it; its enhanced score is
    // only needed when it is settled here.
    if (score >= threshold_ && !settles_) return score;
    ScoreForecast* const forecast = this->forecast();
    if (forecast == nullptr) return score;
    const double enhanced = forecast->enhanced_score(start, end, score);
    if (!(enhanced >= threshold_)) return std::nullopt;  // NaN included
    return enhanced;
  }

  bool settles_scores() const override { return settles_; }

  bool may_admit_within(std::size_t begin, std::size_t end, double score) override {
    if (score >= threshold_) return true;
    ScoreForecast* const forecast = this->forecast();
    return forecast == nullptr ||
           forecast->best_enhanced_score_within(begin, end, score) >= threshold_;
  }

 private:
  ScoreForecast* forecast() {
    if (!asked_) {
      asked_ = true;
      forecast_ = make_(context_);
      if (!forecast_) settles_ = false;
    }
    return forecast_.get();
  }

  double threshold_;
  MakeForecast make_;
  const void* context_;
  bool settles_;
  bool asked_ = false;
  std::unique_ptr<ScoreForecast> forecast_;
};

std::string recognizer_name_of(const RecognizerResult& r) {
  const nlohmann::ordered_json* name = r.metadata(RecognizerResult::RECOGNIZER_NAME_KEY);
  return name != nullptr && name->is_string() ? name->get<std::string>() : std::string();
}

// Drops the results under the score threshold and those of unrequested types. The scores are
// final after the context enhancer. Filtering before de-duplication leaves the same survivors (a
// result only ever gives way to one of its own type with at least its score, which passes both
// filters whenever it does) and leaves less to sort and move.
class ResultFilter {
 public:
  ResultFilter(double threshold, const std::vector<std::string>& entities)
      : threshold_(threshold), entities_(entities) {}

  void apply(std::vector<RecognizerResult>& results) {
    std::erase_if(results, [this](const RecognizerResult& r) { return drops(r); });
  }

 private:
  bool drops(const RecognizerResult& r) {
    // A NaN score compares false with everything: it is dropped, never reported as found.
    if (!(r.score >= threshold_)) return true;
    if (entities_.empty()) return false;
    // Results arrive in runs of one type, so the last type's verdict is reused (a copy: the
    // filter moves the results it keeps).
    if (!last_known_ || last_type_ != r.entity_type) {
      last_type_ = r.entity_type;
      last_known_ = true;
      last_requested_ =
          std::find(entities_.begin(), entities_.end(), r.entity_type) != entities_.end();
    }
    return !last_requested_;
  }

  double threshold_;
  const std::vector<std::string>& entities_;
  std::string last_type_;
  bool last_known_ = false;
  bool last_requested_ = true;
};

void apply_allow_list(const nubo_host::Text& text, const AnalyzeRequest& request,
                      std::vector<RecognizerResult>& results) {
  if (!request.allow_list || request.allow_list->empty()) return;
  const std::vector<std::string>& allow = *request.allow_list;
  if (request.allow_list_match.value_or("exact") == "exact") {
    std::vector<std::u32string> words;
    words.reserve(allow.size());
    for (const std::string& w : allow) words.push_back(nubo_host::utf8_to_utf32(w));
    std::erase_if(results, [&](const RecognizerResult& r) {
      const std::u32string_view span = text.slice32(r.start, r.end);
      return std::find(words.begin(), words.end(), span) != words.end();
    });
    return;
  }
  std::string alternatives;
  for (const std::string& w : allow) {
    if (!alternatives.empty()) alternatives += '|';
    alternatives += w;
  }
  const auto re = nubo_host::Regex::compile(alternatives,
                                            request.regex_flags.value_or(nubo_host::DEFAULT_FLAGS));
  std::erase_if(results, [&](const RecognizerResult& r) {
    return re->fullmatch(text.slice32(r.start, r.end)).has_value();
  });
}

// Gives every result an explanation; results of recognizers that make none get a plain one.
void add_missing_explanations(std::vector<RecognizerResult>& results) {
  for (RecognizerResult& r : results) {
    if (!r.analysis_explanation) {
      r.set_explanation(AnalysisExplanation::make(recognizer_name_of(r), r.score));
    }
  }
}

}  // namespace

AnalyzerEngine::AnalyzerEngine(AnalyzerEngineOptions options)
    : registry_(std::move(options.registry)),
      nlp_engine_(std::move(options.nlp_engine)),
      supported_languages_(std::move(options.supported_languages)),
      context_aware_enhancer_(std::move(options.context_aware_enhancer)) {
  if (!nlp_engine_) throw std::invalid_argument("AnalyzerEngine needs an NLP engine");
  if (!registry_) {
    registry_ = std::make_shared<RecognizerRegistry>();
    registry_->supported_languages = supported_languages_;
    registry_->load_predefined_recognizers(supported_languages_);
  }
  if (!context_aware_enhancer_) {
    context_aware_enhancer_ = std::make_shared<LemmaContextAwareEnhancer>();
  }
}

// The state of one call of `analyze`.
struct AnalyzerEngine::Analysis {
  const nubo_host::Text& text;
  const AnalyzeRequest& request;
  NlpArtifacts& nlp_artifacts;  // released once no step reads it (see run_recognizers)
  const std::vector<std::string>& entities;
  const std::vector<std::string>& context;
  std::vector<std::shared_ptr<EntityRecognizer>> recognizers;
  double threshold;
  // True when the context enhancer treats results independently: each recognizer's results are
  // then enhanced and filtered as soon as they are made, so only the survivors are ever held
  // together (a long text's raw results would otherwise all be in memory at once).
  bool independent;
  ResultFilter filter;
  // True for plain matching (see detail::set_plain_matching): no match gate, no start scan.
  bool plain;
  detail::TextIndexes indexes;  // shared by the recognizers whose `analyze` is the library's
  std::size_t made = 0;         // results made, after each recognizer's own enhancement
};

std::vector<RecognizerResult> AnalyzerEngine::analyze(const nubo_host::Text& text,
                                                      const AnalyzeRequest& request) const {
  validate(request);
  static const std::vector<std::string> kNone;
  const std::vector<std::string>& entities = request.entities ? *request.entities : kNone;
  std::vector<std::shared_ptr<EntityRecognizer>> recognizers =
      select_recognizers(request, entities);
  // The record may be lean (see NlpArtifactsAccess::lean) when only the library reads it: the
  // enhancer is one that reads lean records, and every recognizer is one the library runs its
  // own way, which reads no tokens (see run_recognizer); any other recognizer's `analyze` or
  // `enhance_using_context` may read every list. Plain matching reads the full record, sharing
  // nothing with the lean one.
  const auto only_library_reads = [&] {
    if (detail::plain_matching()) return false;
    if (!detail::NlpArtifactsAccess::reads_lean_records(typeid(*context_aware_enhancer_))) {
      return false;
    }
    return std::all_of(recognizers.begin(), recognizers.end(),
                       [](const std::shared_ptr<EntityRecognizer>& r) {
                         return r->made_by_library_ || typeid(*r) == typeid(PatternRecognizer);
                       });
  };
  NlpArtifacts nlp_artifacts = [&] {
    const detail::NlpArtifactsAccess::LeanRequest lean(only_library_reads());
    return nlp_engine_->process_text(text, request.language);
  }();
  const double threshold = score_threshold(request);
  const bool independent = context_aware_enhancer_->enhances_results_independently();
  Analysis analysis{text,
                    request,
                    nlp_artifacts,
                    entities,
                    request.context ? *request.context : kNone,
                    std::move(recognizers),
                    threshold,
                    independent,
                    ResultFilter(threshold, entities),
                    detail::plain_matching(),
                    detail::TextIndexes(text)};

  std::vector<RecognizerResult> results = run_recognizers(analysis);
  // Results enhanced one recognizer at a time are already filtered. With no result at all the
  // enhancer is still called once, as it always was.
  if (!analysis.independent || analysis.made == 0) enhance_and_filter(analysis, results);
  results = EntityRecognizer::remove_duplicates(std::move(results));
  apply_allow_list(text, request, results);
  if (!request.spans_only) add_missing_explanations(results);
  detail::NlpArtifactsAccess::release(nlp_artifacts);
  return results;
}

void AnalyzerEngine::validate(const AnalyzeRequest& request) const {
  const std::string& language = request.language;
  if (std::find(supported_languages_.begin(), supported_languages_.end(), language) ==
      supported_languages_.end()) {
    throw std::invalid_argument(
        "Language '" + language +
        "' is not supported by the analyzer; supported languages: " + joined(supported_languages_));
  }
  const std::string match_mode = request.allow_list_match.value_or("exact");
  if (match_mode != "exact" && match_mode != "regex") {
    throw std::invalid_argument("Unknown allow list match mode '" + match_mode +
                                "'; use \"exact\" or \"regex\"");
  }
}

std::vector<std::shared_ptr<EntityRecognizer>> AnalyzerEngine::select_recognizers(
    const AnalyzeRequest& request, const std::vector<std::string>& entities) const {
  std::vector<std::shared_ptr<EntityRecognizer>> recognizers = registry_->get_recognizers(
      request.language, entities, entities.empty(), request.ad_hoc_recognizers);
  if (!entities.empty() && recognizers.empty()) {
    throw std::invalid_argument("No matching recognizers were found to serve the request.");
  }
  return recognizers;
}

double AnalyzerEngine::score_threshold(const AnalyzeRequest& request) {
  const double threshold = request.score_threshold.value_or(0.0);
  if (std::isnan(threshold)) throw std::invalid_argument("The score threshold is NaN");
  return threshold;
}

std::vector<RecognizerResult> AnalyzerEngine::run_recognizers(Analysis& analysis) const {
  // The first recognizer with results lends its buffer to the joined list, so results of one
  // recognizer alone are not copied at all. The others' results wait in one list of their own,
  // in recognizer order, and each one's buffer is kept for the next recognizer: one buffer serves
  // them in turn, where a buffer each, all held until the join, would each be freshly mapped.
  nubo_host::ReusedBuffer<std::vector<RecognizerResult>> results;
  nubo_host::ReusedBuffer<nubo_host::LargeVector<RecognizerResult>> later;
  for (const std::shared_ptr<EntityRecognizer>& entry : analysis.recognizers) {
    EntityRecognizer& recognizer = *entry;
    nubo_host::ReusedBuffer<std::vector<RecognizerResult>> own;
    const bool settled = run_recognizer(analysis, recognizer, *own);
    if (own.empty()) continue;
    // Each recognizer improves its own results. No recognizer here reads the others' results,
    // and a copy of every raw result per analysis (a large, freshly touched allocation) costs
    // more than the matching, so the list of the others is passed empty.
    static const std::vector<RecognizerResult> kNoOthers;
    if (!settled) {
      *own = recognizer.enhance_using_context(analysis.text, own.release(), kNoOthers,
                                              &analysis.nlp_artifacts, analysis.context);
    }
    analysis.made += own.size();
    if (analysis.independent && !own.empty()) enhance_and_filter(analysis, *own, settled);
    if (own.empty()) continue;
    if (results.empty()) {
      own.fit();  // most results may have been dropped
      results.swap(own);
    } else {
      later.append_moved(*own);
    }
  }
  // Results enhanced one recognizer at a time need the tokens no more: a long text's tokens and
  // lemmas are given back before its results are joined, when the most memory is held.
  if (analysis.independent && analysis.made > 0) {
    detail::NlpArtifactsAccess::release(analysis.nlp_artifacts);
  }
  if (!later.empty()) {
    results.reserve(results.size() + later.size());
    results.append_moved(*later);
  }
  return results.release();
}

bool AnalyzerEngine::run_recognizer(Analysis& analysis, EntityRecognizer& recognizer,
                                    std::vector<RecognizerResult>& results) const {
  PatternRecognizer* const pattern_recognizer = recognizer.as_pattern_;
  // A recognizer made elsewhere may be of a subclass whose `analyze` is its own: that one counts.
  // A plain PatternRecognizer's `analyze` is the library's wherever it was made.
  if (!recognizer.made_by_library_ && typeid(recognizer) != typeid(PatternRecognizer)) {
    if (pattern_recognizer != nullptr) {
      results = pattern_recognizer->analyze(analysis.text, analysis.entities,
                                            &analysis.nlp_artifacts, analysis.request.regex_flags);
    } else {
      results = recognizer.analyze(analysis.text, analysis.entities, &analysis.nlp_artifacts);
    }
    stamp(results, recognizer);
    return false;
  }
  // Most raw matches score under the threshold and stay there (no context word near them). When
  // the enhancer can tell a result's final score before it is made, the recognizer is given a
  // gate and skips those matches instead of making each into a result that is dropped after
  // enhancement: the survivors are the same. When only spans and scores are wanted, a pattern
  // recognizer gets its scores settled by the gate, enhancement included: its results need
  // neither explanation nor metadata, and the enhancer passes them over.
  struct ForecastArguments {
    const ContextAwareEnhancer& enhancer;
    const EntityRecognizer& recognizer;
    const Analysis& analysis;
  } const arguments{*context_aware_enhancer_, recognizer, analysis};
  std::optional<ThresholdGate> gate;
  if (analysis.threshold > 0.0 && analysis.independent && !analysis.plain) {
    gate.emplace(
        analysis.threshold,
        [](const void* context) {
          const auto& a = *static_cast<const ForecastArguments*>(context);
          return a.enhancer.forecast(a.recognizer, a.analysis.nlp_artifacts, a.analysis.recognizers,
                                     a.analysis.context);
        },
        &arguments, analysis.request.spans_only && pattern_recognizer != nullptr);
  }
  detail::MatchGate* const admitting = gate ? &*gate : nullptr;
  if (pattern_recognizer != nullptr) {
    results = detail::PatternRecognizerAccess::analyze(
        *pattern_recognizer, {analysis.text, analysis.entities, analysis.request.regex_flags,
                              admitting, analysis.indexes, analysis.plain});
  } else if (PhoneRecognizer* const phone = recognizer.as_phone_) {
    results = phone->find(analysis.text, analysis.entities, admitting,
                          analysis.plain ? nullptr : &analysis.indexes);
  } else {
    results = recognizer.analyze(analysis.text, analysis.entities, &analysis.nlp_artifacts);
  }
  const bool settled = gate && gate->settles_scores();
  if (!settled) stamp(results, recognizer);
  return settled;
}

void AnalyzerEngine::enhance_and_filter(Analysis& analysis, std::vector<RecognizerResult>& results,
                                        bool settled) const {
  if (!settled) {
    context_aware_enhancer_->enhance_in_place(analysis.text, results, analysis.nlp_artifacts,
                                              analysis.recognizers, analysis.context);
  }
  analysis.filter.apply(results);
}

}  // namespace presidio_analyzer
