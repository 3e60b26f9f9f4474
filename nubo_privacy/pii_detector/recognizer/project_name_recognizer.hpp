// Recognizes names of projects and products ("PROJECT"): the generic form "Project" followed by
// a capitalised word or the configured letter ("Project Alpha", "Project V"), the maker's default
// project names, and names the caller adds. Hits that overlap a web address are dropped, since a
// product name often stands in the host name of its site.
//
//   ProjectNameRecognizer recognizer("id", {"Garuda Ops", "Sistem Rantai"});
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/presidio_analyzer/pattern_recognizer.hpp"

namespace nubo_privacy::pii_detector::recognizer {

// Read-only after construction; one instance may serve concurrent analyses.
class ProjectNameRecognizer : public presidio_analyzer::PatternRecognizer {
 public:
  // Builds the recognizer for `supported_language` (default "id"; not validated). Each entry of
  // `additional_project_names` is a regex fragment, used unescaped as a further alternative after
  // the default names (so "A.B" also matches "AxB"); a fragment that is not valid regex makes
  // construction throw nubo_host::RegexError. Additional names enter the pattern only: the deny
  // list always holds the default names alone.
  explicit ProjectNameRecognizer(std::string supported_language = "id",
                                 std::vector<std::string> additional_project_names = {});

  // Returns the default project names, in the order of their regex alternatives.
  static const std::vector<std::string>& default_project_names();

 protected:
  // False for a text without the leading word of any default name, while the recognizer still
  // has only its default pattern.
  bool may_match(const nubo_host::Text& text) const override;
  // Drops project-name matches (pattern and deny-list hits alike) that share at least one
  // character with a URL span. The URL spans are found at most once per call.
  void drop_results(const nubo_host::Text& text,
                    std::vector<presidio_analyzer::RecognizerResult>& results) const override;

 private:
  static std::vector<presidio_analyzer::Pattern> _generate_patterns(
      const std::vector<std::string>& additional_project_names);
  // Returns the pattern of a recognizer built without additional names.
  static const presidio_analyzer::Pattern& default_pattern();

  // Built without additional names: every possible match starts with a known word, so texts
  // without one are not matched at all.
  bool default_names_only_;
};

}  // namespace nubo_privacy::pii_detector::recognizer
