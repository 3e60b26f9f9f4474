/*
 * Turns recognizer results into the substrings they cover and checks tables of texts against the
 * substrings expected. matched_texts analyses a string and records an expectation failure for any
 * result of another type or score. It still returns the covered texts, so the caller's own
 * comparison runs as well.
 */
#include "testing/recognizer_matches.hpp"

#include <gtest/gtest.h>

namespace nubo_testing {

std::vector<std::string> texts_of(const nubo_host::Text& text,
                                  const std::vector<presidio_analyzer::RecognizerResult>& results) {
  std::vector<std::string> out;
  out.reserve(results.size());
  for (const auto& r : results) out.push_back(text.slice(r.start, r.end));
  return out;
}

std::vector<std::string> matched_texts(presidio_analyzer::PatternRecognizer& recognizer,
                                       const std::string& utf8, const std::string& entity,
                                       double score, const std::vector<std::string>& entities,
                                       int flags) {
  const nubo_host::Text text(utf8);
  const std::vector<presidio_analyzer::RecognizerResult> results =
      recognizer.analyze(text, entities, nullptr, flags);
  for (const auto& r : results) {
    EXPECT_EQ(r.entity_type, entity) << utf8;
    // Uses EXPECT rather than ASSERT, so each wrong result is reported and the texts are still
    // returned.
    EXPECT_DOUBLE_EQ(r.score, score) << utf8;
  }
  return texts_of(text, results);
}

void expect_matches(const std::function<std::vector<std::string>(const std::string&)>& find,
                    const std::vector<MatchCase>& cases) {
  for (const MatchCase& c : cases) {
    // Labels any mismatch with its input text, since EXPECT_EQ alone shows only the two lists.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(find(c.text), c.expected);
  }
}

}  // namespace nubo_testing
