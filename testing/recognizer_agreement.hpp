// Helpers for tests that check a recognizer's fast path against its plain pattern matching:
// random texts built from look-alike pieces, the flag values to compare under, and a whole-result
// comparison.
//
//   std::mt19937 random(7);
//   const std::string utf8 = nubo_testing::random_text(random, pieces, 12);
//   for (const int flags : nubo_testing::agreement_flags()) {
//     ASSERT_TRUE(nubo_testing::same_results(fast(flags), plain(flags)));
//   }
//
// or any two ways of analysing one text, over given texts and flag values:
//
//   nubo_testing::expect_same_analysis(texts, nubo_testing::agreement_flags(), fast, plain);
//
// or, for a pattern recognizer's own fast path, all of it at once:
//
//   nubo_testing::expect_agrees_with_plain_matching(recognizer, pieces, 3000, 12, 7);
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/pattern_recognizer.hpp"
#include "platform/presidio_analyzer/recognizer_result.hpp"

namespace nubo_testing {

// Joins 1 to `max_pieces` pieces, each picked at random from `pieces`.
std::string random_text(std::mt19937& random, const std::vector<std::string>& pieces,
                        int max_pieces);

// The default flags, none, case-insensitive only, ASCII classes, and the default with ASCII
// classes.
const std::vector<int>& agreement_flags();

// A result as its type, span and score.
using Span = std::tuple<std::string, std::size_t, std::size_t, double>;

// Returns the type, span and score of each result, in order.
std::vector<Span> spans_of(const std::vector<presidio_analyzer::RecognizerResult>& results);

// Success when both lists hold the same results in the same order, compared whole (span, score,
// explanation and metadata, as to_dict() gives them).
::testing::AssertionResult same_results(const std::vector<presidio_analyzer::RecognizerResult>& a,
                                        const std::vector<presidio_analyzer::RecognizerResult>& b);

// One way of analysing a text under a flags value.
using Analysis = std::function<std::vector<presidio_analyzer::RecognizerResult>(
    const nubo_host::Text& text, int flags)>;

// What two analyses must share: whole results (same_results) or their type, span and score.
enum class Agreement { kWholeResults, kSpans };

// Checks, on each of `texts` under each of `flags`, that `fast` gives what `plain` gives, and
// stops at the first text and flags value on which they differ.
void expect_same_analysis(const std::vector<nubo_host::Text>& texts, const std::vector<int>& flags,
                          const Analysis& fast, const Analysis& plain,
                          Agreement agreement = Agreement::kWholeResults);

// Checks, on `texts` random texts of up to `max_pieces` of `pieces` (drawn with `seed`) and under
// every agreement flag value, that `recognizer.analyze` gives what PatternRecognizer::analyze
// gives for the same text and flags, after `adjust_plain` (when given) has changed the latter.
void expect_agrees_with_plain_matching(
    presidio_analyzer::PatternRecognizer& recognizer, const std::vector<std::string>& pieces,
    int texts, int max_pieces, unsigned seed,
    const std::function<void(const nubo_host::Text&,
                             std::vector<presidio_analyzer::RecognizerResult>&)>& adjust_plain =
        {});

}  // namespace nubo_testing
