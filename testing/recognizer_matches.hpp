// Helpers for tests that compare what a recognizer found with the texts they expect:
//
//   const nubo_host::Text text("NIK 3171010101900001");
//   EXPECT_EQ(nubo_testing::texts_of(text, recognizer.analyze(text, {}, nullptr)), expected);
//
// or, where every result must also be of one type at one score, over a table of cases:
//
//   const auto matches = [&](const std::string& text) {
//     return nubo_testing::matched_texts(recognizer, text, "ID_KTP", 0.5);
//   };
//   nubo_testing::expect_matches(matches, {{"NIK 3171010101900001", {"3171010101900001"}},
//                                          {"NIK 317101", {}}});
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/pattern_recognizer.hpp"
#include "platform/presidio_analyzer/recognizer_result.hpp"

namespace nubo_testing {

// Returns the text each result covers in `text`, in order.
std::vector<std::string> texts_of(const nubo_host::Text& text,
                                  const std::vector<presidio_analyzer::RecognizerResult>& results);

// Runs `recognizer` over `utf8` for `entities` under `flags`, checks (as a test expectation) that
// every result is of `entity` at `score`, and returns the texts the results cover, in order.
std::vector<std::string> matched_texts(presidio_analyzer::PatternRecognizer& recognizer,
                                       const std::string& utf8, const std::string& entity,
                                       double score, const std::vector<std::string>& entities,
                                       int flags = nubo_host::DEFAULT_FLAGS);

// The same for a request of `entity` alone.
inline std::vector<std::string> matched_texts(presidio_analyzer::PatternRecognizer& recognizer,
                                              const std::string& utf8, const std::string& entity,
                                              double score) {
  return matched_texts(recognizer, utf8, entity, score, {entity});
}

// One text and the texts a recognizer must find in it, in order.
struct MatchCase {
  std::string text;
  std::vector<std::string> expected;
};

// Checks, case by case, that `find` returns the expected texts.
void expect_matches(const std::function<std::vector<std::string>(const std::string&)>& find,
                    const std::vector<MatchCase>& cases);

}  // namespace nubo_testing
