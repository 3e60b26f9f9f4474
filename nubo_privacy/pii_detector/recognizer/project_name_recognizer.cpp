#include "nubo_privacy/pii_detector/recognizer/project_name_recognizer.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>
#include <utility>

#include "nubo_privacy/pii_detector/constants.hpp"
#include "nubo_privacy/pii_detector/utils/url_detection.hpp"
#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector::recognizer {

using presidio_analyzer::Pattern;
using presidio_analyzer::RecognizerResult;

namespace {

// The generic form: its leading word, then a capitalised word or "V", the letter of the default
// name "Project V". It matches case-sensitively whatever the request's flags, so that the
// ordinary word "project" followed by any word ("the project was late") is no project name.
constexpr std::string_view kGenericLeadingWord = "Project";

std::string generic_project_form() {
  return "(?-i:" + std::string(kGenericLeadingWord) + R"re(\s(?:V|[A-Z][a-z]+)))re";
}

// The maker's default project names, in the order of their regex alternatives.
constexpr std::string_view kDefaultProjectNames[] = {
    "Project V", "Velmora Nexus",   "Nubo Privacy", "Nubo Core",
    "Kepso",     "Velmora Insight", "Lintasdata",   "Merakpay",
};

// Each default name is plain letters and single spaces, so as a regex fragment it matches only
// itself (caselessly under IGNORECASE, and without its spaces under VERBOSE), and as a match it
// starts with its first word.
constexpr bool names_are_plain_words() noexcept {
  for (const std::string_view name : kDefaultProjectNames) {
    if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      const char c = name[i];
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!letter && !(c == ' ' && name[i - 1] != ' ')) return false;
    }
  }
  return true;
}
static_assert(names_are_plain_words());

// Every alternative of the default pattern and of the deny list starts with the leading word of
// the generic form or the first word of a default name; so a text holding none of them, compared
// without regard to case, holds no match whatever the request's flags.
const nubo_host::CandidateScan& leading_word_scan() {
  static const nubo_host::CandidateScan scan = [] {
    std::vector<std::u32string> words{nubo_host::utf8_to_utf32(kGenericLeadingWord)};
    for (const std::string_view name : kDefaultProjectNames) {
      std::u32string word = nubo_host::utf8_to_utf32(name.substr(0, name.find(' ')));
      if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
    }
    return nubo_host::CandidateScan::literals(words, true);
  }();
  return scan;
}

const std::vector<std::string>& project_context() {
  static const std::vector<std::string> context = {"Project", "project", "proyek"};
  return context;
}

}  // namespace

const std::vector<std::string>& ProjectNameRecognizer::default_project_names() {
  static const std::vector<std::string> names(std::begin(kDefaultProjectNames),
                                              std::end(kDefaultProjectNames));
  return names;
}

const Pattern& ProjectNameRecognizer::default_pattern() {
  static const Pattern pattern = _generate_patterns({}).front();
  return pattern;
}

std::vector<Pattern> ProjectNameRecognizer::_generate_patterns(
    const std::vector<std::string>& additional_project_names) {
  std::string regex = R"re(\b()re";
  regex += generic_project_form();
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
      }),
      default_names_only_(additional_project_names.empty()) {}

bool ProjectNameRecognizer::may_match(const nubo_host::Text& text) const {
  // Most texts name no project: one plain scan spares them both regex passes. Only while the
  // pattern is still the default one (no additional names, and not changed since).
  return !default_names_only_ || patterns().size() != 1 ||
         patterns().front().regex != default_pattern().regex || leading_word_scan().any(text.cps());
}

void ProjectNameRecognizer::drop_results(const nubo_host::Text& text,
                                         std::vector<RecognizerResult>& results) const {
  utils::remove_url_overlaps(results, text.cps());
}

}  // namespace nubo_privacy::pii_detector::recognizer
