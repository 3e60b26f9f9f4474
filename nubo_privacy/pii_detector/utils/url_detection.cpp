#include "nubo_privacy/pii_detector/utils/url_detection.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace nubo_privacy::pii_detector::utils {

const nubo_host::Regex& URL_PATTERN() {
  // Held for the whole process so the hot path never goes through the compile cache.
  static const std::shared_ptr<const nubo_host::Regex> compiled =
      nubo_host::Regex::compile(URL_PATTERN_SOURCE, URL_PATTERN_FLAGS);
  return *compiled;
}

std::vector<UrlSpan> find_url_spans(std::u32string_view text) {
  std::vector<UrlSpan> spans;
  URL_PATTERN().for_each(text, [&spans](const nubo_host::Match& m) {
    spans.push_back({m.start(), m.end()});
    return true;
  });
  return spans;
}

namespace {

// White space that URL_PATTERN never matches and that behaves like the end of the subject for it
// (no item of the pattern accepts it, and the pattern has no anchor or look-ahead). Restricted to
// ASCII so that it is white space under every definition.
bool is_url_stop(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r';
}

}  // namespace

std::vector<UrlSpan> find_url_spans_near(std::u32string_view text, std::vector<UrlSpan> spans) {
  std::sort(spans.begin(), spans.end(),
            [](const UrlSpan& a, const UrlSpan& b) { return a.start < b.start; });
  std::vector<UrlSpan> urls;
  // Everything before `covered` has been scanned; it is always 0, the text's end or the index of
  // a stop character, so a scan may resume there exactly as a scan of the whole text would.
  std::size_t covered = 0;
  for (const UrlSpan& span : spans) {
    const std::size_t end = std::min(span.end, text.size());
    if (end <= covered) continue;
    std::size_t window_start = std::max(std::min(span.start, end), covered);
    while (window_start > covered && !is_url_stop(text[window_start - 1])) --window_start;
    std::size_t window_end = end;
    while (window_end < text.size() && !is_url_stop(text[window_end])) ++window_end;
    // Every match holds a "." or a ":" (of "://", "www." or a domain's last dot), so a window
    // without either holds none and is passed over without a search.
    const std::u32string_view window = text.substr(window_start, window_end - window_start);
    if (window.find_first_of(U".:") == std::u32string_view::npos) {
      covered = window_end;
      continue;
    }
    // Cutting the subject at a stop character changes no match inside the window, and the
    // look-behinds (one code point each) still see the code point before the window. The
    // subject starts there: the regex layer reads a subject whole before searching it.
    const std::size_t from = window_start - std::min<std::size_t>(window_start, 1);
    URL_PATTERN().for_each(
        text.substr(from, window_end - from),
        [&urls, from](const nubo_host::Match& m) {
          urls.push_back({from + m.start(), from + m.end()});
          return true;
        },
        window_start - from);
    covered = window_end;
  }
  return urls;
}

bool overlaps_any_url_span(std::size_t start, std::size_t end, const std::vector<UrlSpan>& spans) {
  // Matches never overlap, so ends increase with starts: the first span ending after `start` is
  // the only candidate that can also begin before `end`.
  const auto it = std::upper_bound(spans.begin(), spans.end(), start,
                                   [](std::size_t pos, const UrlSpan& s) { return pos < s.end; });
  return it != spans.end() && it->start < end;
}

bool overlaps_url(std::size_t start, std::size_t end, std::u32string_view text) {
  return overlaps_any_url_span(start, end, find_url_spans_near(text, {{start, end}}));
}

void remove_url_overlaps(std::vector<presidio_analyzer::RecognizerResult>& results,
                         std::u32string_view text) {
  if (results.empty()) return;
  std::vector<UrlSpan> hits;
  hits.reserve(results.size());
  for (const auto& r : results) hits.push_back({r.start, r.end});
  const std::vector<UrlSpan> urls = find_url_spans_near(text, std::move(hits));
  std::erase_if(results, [&urls](const presidio_analyzer::RecognizerResult& r) {
    return overlaps_any_url_span(r.start, r.end, urls);
  });
}

}  // namespace nubo_privacy::pii_detector::utils
