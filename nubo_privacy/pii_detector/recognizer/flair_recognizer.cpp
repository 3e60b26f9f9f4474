/*
 * Wraps a Flair sequence tagger as an entity recognizer. Construction picks the tagger for the
 * language from MODEL_LANGUAGES and shares loaded taggers through a process-wide cache keyed by
 * model identifier. analyze tags the whole text once, then keeps each span whose first label fits
 * a requested, supported entity under the check-label groups. Each kept span becomes a result
 * whose type comes from PRESIDIO_EQUIVALENCES, whose score is the span's rounded score, and whose
 * explanation carries the recognizer's class name.
 */
#include "nubo_privacy/pii_detector/recognizer/flair_recognizer.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/constants.hpp"
#include "nubo_privacy/pii_detector/recognizer/transformers_recognizer.hpp"
#include "nubo_privacy/pii_detector/utils/debug_info.hpp"
#include "nubo_privacy/pii_detector/utils/error_boundary.hpp"

namespace nubo_privacy::pii_detector::recognizer {

namespace {

using presidio_analyzer::AnalysisExplanation;
using presidio_analyzer::RecognizerResult;
using utils::build_debug_info;

// Maps each model identifier to its loaded tagger; the mutex is held only for lookups and stores,
// never while loading.
struct TaggerCache {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<nubo_flair::SequenceTagger>> taggers;
};

TaggerCache& tagger_cache() {
  static TaggerCache cache;
  return cache;
}

// The explanation text with the label in place of its "{}".
std::string explanation_for(const std::string& label) {
  // Only the first "{}" is replaced; text with none is returned unchanged.
  std::string text = FlairRecognizer::DEFAULT_EXPLANATION;
  const std::size_t at = text.find("{}");
  if (at != std::string::npos) text.replace(at, 2, label);
  return text;
}

std::vector<std::string> entities_or_default(std::vector<std::string> given) {
  // An empty list means the three defaults: location, person and organisation name.
  return given.empty() ? FlairRecognizer::ENTITIES() : std::move(given);
}

}  // namespace

const std::vector<std::string>& FlairRecognizer::ENTITIES() {
  static const std::vector<std::string> entities = {std::string(Entities::LOCATION),
                                                    std::string(Entities::PERSON),
                                                    std::string(Entities::ORGANIZATION_NAME)};
  return entities;
}

const CheckLabelGroups& FlairRecognizer::DEFAULT_CHECK_LABEL_GROUPS() {
  static const CheckLabelGroups groups = {
      {{std::string(Entities::LOCATION)}, {"LOC", "LOCATION"}},
      {{std::string(Entities::PERSON)}, {"PER", "PERSON"}},
      {{std::string(Entities::ORGANIZATION_NAME)}, {"ORG"}},
  };
  return groups;
}

std::vector<std::pair<std::string, std::string>>& FlairRecognizer::MODEL_LANGUAGES() {
  // Mutable and shared, so a change affects later constructions; both codes map to the same
  // identifier and therefore share one cached tagger.
  static std::vector<std::pair<std::string, std::string>> languages = {
      {"en", "flair/ner-english-large"}, {"id", "flair/ner-english-large"}};
  return languages;
}

const std::vector<std::pair<std::string, std::string>>& FlairRecognizer::PRESIDIO_EQUIVALENCES() {
  static const std::vector<std::pair<std::string, std::string>> equivalences = {
      {"PER", std::string(Entities::PERSON)},
      {"LOC", std::string(Entities::LOCATION)},
      {"ORG", std::string(Entities::ORGANIZATION_NAME)}};
  return equivalences;
}

// The one-argument form names explanations "FlairRecognizer"; the two-argument form lets a caller
// set another class name.
FlairRecognizer::FlairRecognizer(FlairRecognizerOptions options)
    : FlairRecognizer(std::move(options), "FlairRecognizer") {}

FlairRecognizer::FlairRecognizer(FlairRecognizerOptions options, std::string class_name)
    : EntityRecognizer({.supported_entities = entities_or_default(options.supported_entities),
                        .name = "Flair Recognizer",
                        .supported_language = options.supported_language}),
      check_label_groups(options.check_label_groups.empty() ? DEFAULT_CHECK_LABEL_GROUPS()
                                                            : options.check_label_groups),
      model(options.model ? options.model : _load_model(options.supported_language)),
      class_name_(std::move(class_name)) {}

std::shared_ptr<nubo_flair::SequenceTagger> FlairRecognizer::_load_model(
    const std::string& language) {
  std::string identifier;
  // The first pair with a matching code wins, and an empty identifier counts as unsupported, the
  // same as a missing code.
  for (const auto& [code, id] : MODEL_LANGUAGES()) {
    if (code == language) {
      identifier = id;
      break;
    }
  }
  if (identifier.empty()) {
    std::string codes;
    // Lists the codes comma-separated in table order, for example "en, id".
    for (const auto& [code, id] : MODEL_LANGUAGES()) codes += (codes.empty() ? "" : ", ") + code;
    throw UnsupportedLanguageError(
        "The requested language is not supported. Use one of " + codes + ", then try again.",
        build_debug_info<UnsupportedLanguageError>({.language = language}));
  }
  {
    TaggerCache& cache = tagger_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto it = cache.taggers.find(identifier);
    // A cached tagger is returned without loading, so every recognizer built for one identifier
    // shares the same tagger.
    if (it != cache.taggers.end()) return it->second;
  }
  // Loading runs outside the cache lock: two constructions may both load, and the later store
  // wins; each keeps the tagger it loaded.
  std::shared_ptr<nubo_flair::SequenceTagger> tagger = utils::privacy_errors<ModelLoadError>([&] {
    // A missing Flair library becomes a MissingDependencyError, and a tagger that cannot be found
    // becomes a ModelLoadError asking for a local directory; both keep the caught exception as
    // suppressed context.
    try {
      return nubo_flair::SequenceTagger::load(identifier);
    } catch (const nubo_flair::LibraryUnavailableError& e) {
      MissingDependencyError error(build_debug_info<MissingDependencyError>(e));
      error.set_suppressed_context(std::current_exception());
      throw error;
    } catch (const nubo_flair::TaggerNotFoundError& e) {
      ModelLoadError error(
          "The Flair tagger could not be loaded: taggers are loaded from a local directory, "
          "not downloaded. Point the language at a local tagger directory, then try again.",
          build_debug_info<ModelLoadError>(e));
      error.set_suppressed_context(std::current_exception());
      throw error;
    }
  });
  TaggerCache& cache = tagger_cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.taggers[identifier] = tagger;
  return tagger;
}

std::vector<RecognizerResult> FlairRecognizer::analyze(const nubo_host::Text& text,
                                                       const std::vector<std::string>& entities,
                                                       const presidio_analyzer::NlpArtifacts*) {
  std::vector<RecognizerResult> results;
  // The whole text goes to the tagger as one UTF-8 sentence, and faults during tagging are
  // reported as ModelInferenceError.
  const nubo_flair::Sentence sentence = utils::privacy_errors<ModelInferenceError>([&] {
    nubo_flair::Sentence s{std::string(text.utf8())};
    model->predict(s);
    return s;
  });
  // An empty request means every supported entity; requested entities the recognizer does not
  // support are skipped, not rejected.
  const std::vector<std::string>& requested = entities.empty() ? supported_entities : entities;
  const std::vector<nubo_flair::Span> spans = sentence.get_spans("ner");
  for (const std::string& entity : requested) {
    if (std::find(supported_entities.begin(), supported_entities.end(), entity) ==
        supported_entities.end()) {
      continue;
    }
    // Each span is tested against every requested entity, so an entity listed twice, or a label
    // accepted for two entities, yields the same span more than once.
    for (const nubo_flair::Span& span : spans) {
      // Only the span's first label is checked, and `at` throws std::out_of_range for a span that
      // has no labels.
      const std::string& label = span.labels.at(0).value;
      if (!_check_label(entity, label, check_label_groups)) continue;
      const double score = detail::round_two_decimals(span.score());
      results.push_back(_convert_to_recognizer_result(
          span, build_flair_explanation(score, explanation_for(label))));
    }
  }
  return results;
}

RecognizerResult FlairRecognizer::_convert_to_recognizer_result(
    const nubo_flair::Span& entity, const AnalysisExplanation& explanation) const {
  // The type comes from the span's tag, not from the requested entity: a tag found in
  // PRESIDIO_EQUIVALENCES is renamed, and any other tag is used as it stands.
  std::string type = entity.tag();
  for (const auto& [tag, equivalent] : PRESIDIO_EQUIVALENCES()) {
    if (tag == entity.tag()) {
      type = equivalent;
      break;
    }
  }
  // The result's score is the rounded score carried in the explanation, and the result shares its
  // own copy of that explanation.
  return RecognizerResult{
      .entity_type = type,
      .start = entity.start_position,
      .end = entity.end_position,
      .score = explanation.original_score,
      .analysis_explanation = std::make_shared<const AnalysisExplanation>(explanation)};
}

AnalysisExplanation FlairRecognizer::build_flair_explanation(double original_score,
                                                             const std::string& explanation) const {
  return AnalysisExplanation::make(class_name_, original_score, explanation);
}

bool FlairRecognizer::_check_label(const std::string& entity, const std::string& label,
                                   const CheckLabelGroups& groups) {
  // True when a single group holds both the entity and the label. For example, PERSON with "PER"
  // matches the second default group, while ORGANIZATION_NAME with "ORGANIZATION" matches none.
  return std::any_of(groups.begin(), groups.end(), [&](const auto& group) {
    return group.first.count(entity) > 0 && group.second.count(label) > 0;
  });
}

}  // namespace nubo_privacy::pii_detector::recognizer
