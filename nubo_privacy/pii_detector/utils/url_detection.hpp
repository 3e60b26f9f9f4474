// Utilities for detecting URL spans in text.
//
// `URL_PATTERN()` finds URL-like spans (with a scheme, with "www.", or bare host names such as
// "example.co.id/path"); `overlaps_url` tells whether a span of a text touches one of them. Callers
// that test many spans of one text find the relevant URL spans once and test each against them:
//
//   const std::vector<UrlSpan> urls = find_url_spans_near(text.cps(), hits);
//   if (overlaps_any_url_span(hit.start, hit.end, urls)) { ... }
//
// Everything here is immutable after first use and safe to call from any thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/host/regex.hpp"
#include "platform/presidio_analyzer/recognizer_result.hpp"

namespace nubo_privacy::pii_detector::utils {

namespace detail {

// One character that may end a URL: anything but whitespace, closing brackets, quotes and
// sentence punctuation.
inline constexpr std::string_view TRAILING_SAFE = R"re([^\s)\]}>\"',.;:!?])re";
// One host label: 1 to 63 of a-z, 0-9 and '-', not starting or ending with '-'.
inline constexpr std::string_view HOST_LABEL = R"re([a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)re";

}  // namespace detail

// The source text of the URL regex.
inline constexpr std::string_view URL_PATTERN_SOURCE =
    R"re((?<![@\w.-])(?:https?://|www\.)\S*[^\s)\]}>\"',.;:!?]|(?<![@\w.-])[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?(?:\.[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)*\.[a-z]{2,24}(?::\d{2,5})?(?:/\S*[^\s)\]}>\"',.;:!?])?)re";

// The flags URL_PATTERN is compiled with: case-insensitive only.
inline constexpr int URL_PATTERN_FLAGS = nubo_host::IGNORECASE;

// Returns the compiled URL regex (compiled once per process). Iterate its matches with
// `finditer` over the whole text.
const nubo_host::Regex& URL_PATTERN();

// A URL match: code-point offsets [start, end).
struct UrlSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const UrlSpan&) const = default;
};

// Returns every URL span of `text`, left to right, non-overlapping (so sorted by start and end).
std::vector<UrlSpan> find_url_spans(std::u32string_view text);

// Returns the URL spans of `text` that can overlap one of `spans`: every URL span that overlaps
// any of them is included (nearby ones may be too), sorted and non-overlapping, each exactly as
// find_url_spans reports it. Since a URL never contains ASCII white space, only the stretches of
// non-blank text around the given spans are scanned, each code point at most once.
std::vector<UrlSpan> find_url_spans_near(std::u32string_view text, std::vector<UrlSpan> spans);

// Returns true when [start, end) overlaps one of `spans` (sorted, non-overlapping, as
// find_url_spans returns them). Spans that only touch do not overlap. Costs O(log n).
bool overlaps_any_url_span(std::size_t start, std::size_t end, const std::vector<UrlSpan>& spans);

// Removes the results whose span overlaps a URL of `text`. URLs are looked for only around the
// results, once per call, so a text without results is never scanned for them.
void remove_url_overlaps(std::vector<presidio_analyzer::RecognizerResult>& results,
                         std::u32string_view text);

// Checks whether a text span overlaps any URL span (spans that only touch do not overlap). Scans
// only the non-blank stretch of `text` around the span; callers with many spans of one text
// should call find_url_spans_near once instead.
bool overlaps_url(std::size_t start, std::size_t end, std::u32string_view text);

}  // namespace nubo_privacy::pii_detector::utils
