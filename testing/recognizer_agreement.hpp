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
// or, for a recognizer's speed devices, all of it at once, against the same recognizer run with
// plain matching (no start scan, no skipping check, no digit-word index, no ASCII twin):
//
//   nubo_testing::expect_agrees_with_plain_matching(recognizer, pieces, 3000, 12, 7);
//
// PlainMatching turns plain matching on for a scope, for the whole analysis engine too (no match
// gate either); look_alike_pieces() are pieces of text every library recognizer nearly matches.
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

// Checks, on each of `texts` under each of `flags`, that `fast` gives the same whole results as
// `plain`, and stops at the first text and flags value on which they differ.
void expect_same_analysis(const std::vector<nubo_host::Text>& texts, const std::vector<int>& flags,
                          const Analysis& fast, const Analysis& plain);

// Turns plain matching (presidio_analyzer::detail::set_plain_matching) on while it lives. Not
// for tests that run in parallel threads.
class PlainMatching {
 public:
  PlainMatching() noexcept;
  ~PlainMatching();
  PlainMatching(const PlainMatching&) = delete;
  PlainMatching& operator=(const PlainMatching&) = delete;
};

// Checks, on `texts` random texts of up to `max_pieces` of `pieces` (every fifth of up to four
// times as many; drawn with `seed`) and under every agreement flag value, that
// `recognizer.analyze` gives the same whole results as it gives under PlainMatching.
void expect_agrees_with_plain_matching(presidio_analyzer::PatternRecognizer& recognizer,
                                       const std::vector<std::string>& pieces, int texts,
                                       int max_pieces, unsigned seed);

// Pieces that the library's recognizers nearly match, or match: digit runs of every length a
// pattern counts, separators, currency marks, phone prefixes, profile links, dates, addresses,
// cards, names of organisations and projects, Unicode digits, spaces and case partners, and the
// recognizers' context words.
const std::vector<std::string>& look_alike_pieces();

}  // namespace nubo_testing
