#include "nubo_privacy/pii_detector/recognizer/project_name_recognizer.hpp"

#include <utility>

#include "nubo_privacy/pii_detector/constants.hpp"
#include "nubo_privacy/pii_detector/utils/url_detection.hpp"

namespace nubo_privacy::pii_detector::recognizer {

using presidio_analyzer::Pattern;
using presidio_analyzer::RecognizerResult;

namespace {

// The generic form. It matches case-sensitively whatever the request's flags, so that the
// ordinary word "project" followed by any word ("the project was late") is no project name. "V"
// is the letter of the default name "Project V".
constexpr const char* kGenericProjectForm = R"re((?-i:Project\s(?:V|[A-Z][a-z]+)))re";

const std::vector<std::string>& project_context() {
  static const std::vector<std::string> context = {"Project", "project", "proyek"};
  return context;
}

}  // namespace

const std::vector<std::string>& ProjectNameRecognizer::default_project_names() {
  static const std::vector<std::string> names = {
      "Project V", "Velmora Nexus",   "Nubo Privacy", "Nubo Core",
      "Kepso",     "Velmora Insight", "Lintasdata",   "Merakpay",
  };
  return names;
}

std::vector<Pattern> ProjectNameRecognizer::_generate_patterns(
    const std::vector<std::string>& additional_project_names) {
  std::string regex = R"re(\b()re";
  regex += kGenericProjectForm;
  for (const std::string& name : default_project_names()) (regex += '|') += name;
  for (const std::string& name : additional_project_names) (regex += '|') += name;
  regex += R"re()\b)re";
  return {Pattern("Project (medium)", std::move(regex), 0.5)};
}

ProjectNameRecognizer::ProjectNameRecognizer(std::string language,
                                             std::vector<std::string> additional_project_names)
    : PatternRecognizer({
          .supported_entity = std::string(Entities::PROJECT.value()),
          .patterns = _generate_patterns(additional_project_names),
          .supported_language = std::move(language),
          .context = project_context(),
          .deny_list = default_project_names(),
          .name = "ProjectNameRecognizer",
      }) {}

std::vector<RecognizerResult> ProjectNameRecognizer::analyze(
    const host::Text& text, const std::vector<std::string>& entities,
    const presidio_analyzer::NlpArtifacts* nlp_artifacts, std::optional<int> regex_flags) {
  std::vector<RecognizerResult> results =
      PatternRecognizer::analyze(text, entities, nlp_artifacts, regex_flags);
  utils::remove_url_overlaps(results, text.cps());
  return results;
}

}  // namespace nubo_privacy::pii_detector::recognizer
