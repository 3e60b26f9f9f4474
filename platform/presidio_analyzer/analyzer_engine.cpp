#include "platform/presidio_analyzer/analyzer_engine.hpp"

#include <algorithm>
#include <iterator>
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

void stamp(RecognizerResult& result, const EntityRecognizer& recognizer) {
  if (!result.recognition_metadata.is_object()) {
    result.recognition_metadata = nlohmann::ordered_json::object();
  }
  result.recognition_metadata[RecognizerResult::RECOGNIZER_NAME_KEY] = recognizer.name;
  result.recognition_metadata[RecognizerResult::RECOGNIZER_IDENTIFIER_KEY] = recognizer.id();
}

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

std::vector<RecognizerResult> AnalyzerEngine::analyze(const host::Text& text,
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

  std::vector<std::vector<RecognizerResult>> found(recognizers.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < recognizers.size(); ++i) {
    EntityRecognizer& recognizer = *recognizers[i];
    if (auto* pattern_recognizer = dynamic_cast<PatternRecognizer*>(&recognizer)) {
      found[i] = pattern_recognizer->analyze(text, entities, &nlp_artifacts, request.regex_flags);
    } else {
      found[i] = recognizer.analyze(text, entities, &nlp_artifacts);
    }
    for (RecognizerResult& r : found[i]) stamp(r, recognizer);
    total += found[i].size();
  }

  static const std::vector<std::string> kNoContext;
  const std::vector<std::string>& context = request.context ? *request.context : kNoContext;

  // Each recognizer improves its own results. No recognizer here reads the others' results, and
  // a copy of every raw result per analysis (a large, freshly touched allocation) costs more
  // than the matching, so the list of the others is passed empty.
  static const std::vector<RecognizerResult> kNoOthers;
  std::vector<RecognizerResult> enhanced;
  enhanced.reserve(total);
  for (std::size_t i = 0; i < recognizers.size(); ++i) {
    if (found[i].empty()) continue;
    std::vector<RecognizerResult> own = recognizers[i]->enhance_using_context(
        text, std::move(found[i]), kNoOthers, &nlp_artifacts, context);
    std::move(own.begin(), own.end(), std::back_inserter(enhanced));
  }
  found.clear();
  std::vector<RecognizerResult> results = context_aware_enhancer_->enhance_using_context(
      text, enhanced, nlp_artifacts, recognizers, context);
  enhanced = {};

  results = EntityRecognizer::remove_duplicates(std::move(results));

  const double threshold = request.score_threshold.value_or(0.0);
  std::erase_if(results, [&](const RecognizerResult& r) { return r.score < threshold; });

  if (request.allow_list && !request.allow_list->empty()) {
    const std::vector<std::string>& allow = *request.allow_list;
    if (match_mode == "exact") {
      std::vector<std::u32string> words;
      words.reserve(allow.size());
      for (const std::string& w : allow) words.push_back(host::utf8_to_utf32(w));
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
          host::Regex::compile(alternatives, request.regex_flags.value_or(host::DEFAULT_FLAGS));
      std::erase_if(results, [&](const RecognizerResult& r) {
        return re->fullmatch(text.slice32(r.start, r.end)).has_value();
      });
    }
  }

  if (!entities.empty()) {
    std::erase_if(results, [&](const RecognizerResult& r) {
      return std::find(entities.begin(), entities.end(), r.entity_type) == entities.end();
    });
  }

  for (RecognizerResult& r : results) {
    if (!r.analysis_explanation) {
      r.analysis_explanation = AnalysisExplanation::make(recognizer_name_of(r), r.score);
    }
  }
  return results;
}

}  // namespace presidio_analyzer
