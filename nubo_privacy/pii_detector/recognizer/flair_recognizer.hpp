// A recognizer that runs a Flair-style named-entity sequence tagger in the process and reports
// locations, persons and organisations.
//
//   auto recognizer = std::make_shared<FlairRecognizer>(FlairRecognizerOptions{.model = tagger});
//   TextAnalyzer analyzer({recognizer});
//
// Without a tagger of its own, the recognizer loads the one its language names in
// MODEL_LANGUAGES() (a local tagger directory; see nubo_flair::SequenceTagger::load), once per
// identifier for the whole process. Loading needs a build with libtorch; a passed tagger works
// in every build. A constructed recognizer may analyse from several threads at once as far as its
// tagger allows.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/flair/flair.hpp"
#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/entity_recognizer.hpp"
#include "platform/presidio_analyzer/nlp_artifacts.hpp"
#include "platform/presidio_analyzer/recognizer_result.hpp"

namespace nubo_privacy::pii_detector::recognizer {

// Which tagger labels count as which entity types: pairs of (entity types, labels).
using CheckLabelGroups = std::vector<std::pair<std::set<std::string>, std::set<std::string>>>;

struct FlairRecognizerOptions {
  std::string supported_language = "en";                // language code
  std::vector<std::string> supported_entities{};        // empty: ENTITIES()
  CheckLabelGroups check_label_groups{};                // empty: DEFAULT_CHECK_LABEL_GROUPS()
  std::shared_ptr<nubo_flair::SequenceTagger> model{};  // null: load the language's tagger
};

class FlairRecognizer : public presidio_analyzer::EntityRecognizer {
 public:
  static constexpr const char* DEFAULT_EXPLANATION =
      "Identified as {} by Flair's Named Entity Recognition";

  // Returns the default supported entities: LOCATION, PERSON, ORGANIZATION.
  static const std::vector<std::string>& ENTITIES();
  // Returns the default label groups: LOCATION for "LOC"/"LOCATION", PERSON for "PER"/"PERSON",
  // ORGANIZATION for "ORG".
  static const CheckLabelGroups& DEFAULT_CHECK_LABEL_GROUPS();
  // Returns the tagger identifier of each language ({"en", "id"} both name the English tagger by
  // default). Mutable and shared: point a language at a local tagger directory before
  // constructing recognizers; not synchronised.
  static std::vector<std::pair<std::string, std::string>>& MODEL_LANGUAGES();
  // Returns the entity type of a tagger tag ("PER" -> "PERSON", "LOC" -> "LOCATION",
  // "ORG" -> "ORGANIZATION"); other tags stay as they are.
  static const std::vector<std::pair<std::string, std::string>>& PRESIDIO_EQUIVALENCES();

  // Takes the given tagger, or loads the language's one through the process-wide cache. Throws
  // UnsupportedLanguageError for a language without a tagger identifier, MissingDependencyError
  // in a build that cannot load taggers and ModelLoadError when loading fails.
  explicit FlairRecognizer(FlairRecognizerOptions options = {});

  // Does nothing: the tagger is loaded by the constructor.
  void load() override {}

  // Returns the spans of the requested entities (empty: the supported ones), grouped by
  // requested entity in request order. Throws ModelInferenceError when tagging fails.
  std::vector<presidio_analyzer::RecognizerResult> analyze(
      const nubo_host::Text& text, const std::vector<std::string>& entities,
      const presidio_analyzer::NlpArtifacts* nlp_artifacts) override;

  std::vector<std::string> get_supported_entities() const override { return supported_entities; }

  // Returns the result for `entity` with `explanation` (whose score it takes).
  presidio_analyzer::RecognizerResult _convert_to_recognizer_result(
      const nubo_flair::Span& entity,
      const presidio_analyzer::AnalysisExplanation& explanation) const;
  // Returns the explanation of one result, naming this recognizer's class.
  presidio_analyzer::AnalysisExplanation build_flair_explanation(
      double original_score, const std::string& explanation) const;
  // Returns the tagger of `language`, loading it once per identifier.
  static std::shared_ptr<nubo_flair::SequenceTagger> _load_model(const std::string& language);
  // True when some group has `entity` among its types and `label` among its labels.
  static bool _check_label(const std::string& entity, const std::string& label,
                           const CheckLabelGroups& check_label_groups);

  CheckLabelGroups check_label_groups;
  std::shared_ptr<nubo_flair::SequenceTagger> model;

 protected:
  // For subclasses: `class_name` names the class in explanations.
  FlairRecognizer(FlairRecognizerOptions options, std::string class_name);

 private:
  std::string class_name_;
};

}  // namespace nubo_privacy::pii_detector::recognizer
