#include "platform/presidio_analyzer/analyzer_engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/host/regex.hpp"
#include "platform/presidio_analyzer/pattern_recognizer.hpp"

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

// Records the producing recognizer in each result's metadata. Most results arrive without
// metadata; they share one object built per recognizer and call.
void stamp(std::vector<RecognizerResult>& results, const EntityRecognizer& recognizer) {
  if (results.empty()) return;
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object[RecognizerResult::RECOGNIZER_NAME_KEY] = recognizer.name;
  object[RecognizerResult::RECOGNIZER_IDENTIFIER_KEY] = recognizer.id();
  const RecognitionMetadata metadata = RecognitionMetadata::shared(std::move(object));
  for (RecognizerResult& result : results) {
    if (!result.recognition_metadata.is_object()) {
      result.recognition_metadata = metadata;
      continue;
    }
    result.recognition_metadata[RecognizerResult::RECOGNIZER_NAME_KEY] = recognizer.name;
    result.recognition_metadata[RecognizerResult::RECOGNIZER_IDENTIFIER_KEY] = recognizer.id();
  }
}

// Admits the matches whose result reaches `threshold` after enhancement.
class ThresholdGate final : public detail::MatchGate {
 public:
  ThresholdGate(double threshold, std::unique_ptr<ScoreForecast> forecast, bool settles)
      : threshold_(threshold), forecast_(std::move(forecast)), settles_(settles) {}

  std::optional<double> admit(std::size_t start, std::size_t end, double score) override {
    // A score at the threshold passes whatever the enhancer makes of it; its enhanced score is
    // only needed when it is settled here.
    if (score >= threshold_ && !settles_) return score;
    const double enhanced = forecast_->enhanced_score(start, end, score);
    if (!(enhanced >= threshold_)) return std::nullopt;  // NaN included
    return enhanced;
  }

  bool settles_scores() const override { return settles_; }

  bool may_admit_within(std::size_t begin, std::size_t end, double score) override {
    return score >= threshold_ ||
           forecast_->best_enhanced_score_within(begin, end, score) >= threshold_;
  }

 private:
  double threshold_;
  std::unique_ptr<ScoreForecast> forecast_;
  bool settles_;
};

std::string recognizer_name_of(const RecognizerResult& r) {
  if (r.recognition_metadata.is_object()) {
    const auto it = r.recognition_metadata.find(RecognizerResult::RECOGNIZER_NAME_KEY);
    if (it != r.recognition_metadata.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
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

std::vector<RecognizerResult> AnalyzerEngine::analyze(const nubo_host::Text& text,
                                                      const AnalyzeRequest& request) const {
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

  const NlpArtifacts nlp_artifacts = nlp_engine_->process_text(text, language);

  static const std::vector<std::string> kNoEntities;
  const std::vector<std::string>& entities = request.entities ? *request.entities : kNoEntities;
  const std::vector<std::shared_ptr<EntityRecognizer>> recognizers =
      registry_->get_recognizers(language, entities, entities.empty(), request.ad_hoc_recognizers);
  if (!entities.empty() && recognizers.empty()) {
    throw std::invalid_argument("No matching recognizers were found to serve the request.");
  }

  static const std::vector<std::string> kNoContext;
  const std::vector<std::string>& context = request.context ? *request.context : kNoContext;
  const double threshold = request.score_threshold.value_or(0.0);
  if (std::isnan(threshold)) throw std::invalid_argument("The score threshold is NaN");

  // Most raw matches score under the threshold and stay there (no context word near them). When
  // the enhancer can tell a result's final score before it is made, a recognizer whose results
  // are final as made skips those matches instead of making each into a result that is dropped
  // after enhancement: the survivors are the same.
  const bool gate_matches =
      threshold > 0.0 && context_aware_enhancer_->enhances_results_independently();

  // The scores are final after the context enhancer. Dropping results under the threshold and of
  // unrequested types before de-duplication leaves the same survivors (a result only ever gives
  // way to one of its own type with at least its score, which passes both filters whenever it
  // does) and leaves less to sort and move. Results arrive in runs of one type, so the last
  // type's verdict is reused (a copy: the filter moves the results it keeps).
  std::string last_type;
  bool last_known = false;
  bool last_requested = true;
  const auto dropped = [&](const RecognizerResult& r) {
    // A NaN score compares false with everything: it is dropped, never reported as found.
    if (!(r.score >= threshold)) return true;
    if (entities.empty()) return false;
    if (!last_known || last_type != r.entity_type) {
      last_type = r.entity_type;
      last_known = true;
      last_requested = std::find(entities.begin(), entities.end(), r.entity_type) != entities.end();
    }
    return !last_requested;
  };

  // Each recognizer improves its own results. No recognizer here reads the others' results, and
  // a copy of every raw result per analysis (a large, freshly touched allocation) costs more
  // than the matching, so the list of the others is passed empty. When the context enhancer
  // treats results independently, each recognizer's results are also enhanced and filtered as
  // soon as they are made, so only the survivors are ever held together: a long text's raw
  // results would otherwise all be in memory at once.
  static const std::vector<RecognizerResult> kNoOthers;
  const bool independent = context_aware_enhancer_->enhances_results_independently();

  // When only spans and scores are wanted, a pattern recognizer whose scores are final as made
  // gets them settled by the gate, enhancement included: its results need neither explanation
  // nor metadata, and the enhancer passes them over.
  std::vector<std::vector<RecognizerResult>> found(recognizers.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < recognizers.size(); ++i) {
    EntityRecognizer& recognizer = *recognizers[i];
    auto* pattern_recognizer = dynamic_cast<PatternRecognizer*>(&recognizer);
    std::optional<ThresholdGate> gate;
    std::optional<detail::ScopedMatchGate> installed;
    bool settled = false;
    if (gate_matches && recognizer.results_as_made()) {
      if (auto forecast =
              context_aware_enhancer_->forecast(recognizer, nlp_artifacts, recognizers, context)) {
        const bool settles =
            request.spans_only && pattern_recognizer != nullptr && recognizer.scores_as_made();
        installed.emplace(recognizer, gate.emplace(threshold, std::move(forecast), settles));
        settled = settles;
      }
    }
    std::vector<RecognizerResult>& own = found[i];
    if (pattern_recognizer != nullptr) {
      own = pattern_recognizer->analyze(text, entities, &nlp_artifacts, request.regex_flags);
    } else {
      own = recognizer.analyze(text, entities, &nlp_artifacts);
    }
    if (!settled) stamp(own, recognizer);
    installed.reset();
    if (own.empty()) continue;
    if (!settled) {
      own = recognizer.enhance_using_context(text, std::move(own), kNoOthers, &nlp_artifacts,
                                             context);
    }
    total += own.size();
    if (!independent || own.empty()) continue;
    if (!settled) {
      context_aware_enhancer_->enhance_in_place(text, own, nlp_artifacts, recognizers, context);
    }
    std::erase_if(own, dropped);
    own.shrink_to_fit();
  }

  std::vector<RecognizerResult> results;
  if (independent && total > 0) {
    // With no result at all the enhancer is still called once, below, as it always was.
    std::size_t kept = 0;
    for (const std::vector<RecognizerResult>& own : found) kept += own.size();
    results.reserve(kept);
    for (std::vector<RecognizerResult>& own : found) {
      std::move(own.begin(), own.end(), std::back_inserter(results));
      std::vector<RecognizerResult>().swap(own);
    }
    found.clear();
  } else {
    results.reserve(total);
    for (std::vector<RecognizerResult>& own : found) {
      std::move(own.begin(), own.end(), std::back_inserter(results));
      std::vector<RecognizerResult>().swap(own);
    }
    found.clear();
    context_aware_enhancer_->enhance_in_place(text, results, nlp_artifacts, recognizers, context);
    std::erase_if(results, dropped);
  }

  results = EntityRecognizer::remove_duplicates(std::move(results));

  if (request.allow_list && !request.allow_list->empty()) {
    const std::vector<std::string>& allow = *request.allow_list;
    if (match_mode == "exact") {
      std::vector<std::u32string> words;
      words.reserve(allow.size());
      for (const std::string& w : allow) words.push_back(nubo_host::utf8_to_utf32(w));
      std::erase_if(results, [&](const RecognizerResult& r) {
        const std::u32string_view span = text.slice32(r.start, r.end);
        return std::find(words.begin(), words.end(), span) != words.end();
      });
    } else {
      std::string alternatives;
      for (const std::string& w : allow) {
        if (!alternatives.empty()) alternatives += '|';
        alternatives += w;
      }
      const auto re =
          nubo_host::Regex::compile(alternatives, request.regex_flags.value_or(nubo_host::DEFAULT_FLAGS));
      std::erase_if(results, [&](const RecognizerResult& r) {
        return re->fullmatch(text.slice32(r.start, r.end)).has_value();
      });
    }
  }

  if (request.spans_only) return results;
  for (RecognizerResult& r : results) {
    if (!r.analysis_explanation) {
      r.analysis_explanation = AnalysisExplanation::make(recognizer_name_of(r), r.score);
    }
  }
  return results;
}

}  // namespace presidio_analyzer
