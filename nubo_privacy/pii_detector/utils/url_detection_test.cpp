/*
 * Tests URL detection against fixed expectations and against itself. A table checks which
 * substrings find_url_spans reports, and a strict-overlap table checks overlaps_url and
 * overlaps_any_url_span. Two sweeps, one exhaustive over every query span and one over random
 * texts, check two things about find_url_spans_near: its windowed scans give the same overlap
 * answers as a whole-text scan, and every span it reports is one that scan also reports. Offsets
 * are code points of nubo_host::Text, and slice maps them back to UTF-8.
 */
#include "nubo_privacy/pii_detector/utils/url_detection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector::utils {
namespace {

// Turns each span back into its UTF-8 substring, so the expectations below can be written as text
// rather than offsets.
std::vector<std::string> url_matches(const std::string& utf8) {
  const nubo_host::Text text(utf8);
  std::vector<std::string> out;
  for (const UrlSpan& s : find_url_spans(text.cps())) out.push_back(text.slice(s.start, s.end));
  return out;
}

struct UrlCase {
  const char* text;
  std::vector<std::string> expected;
};

TEST(UrlPatternTest, FindsUrlSpans) {
  const UrlCase cases[] = {
      {"lihat (https://example.com/a).", {"https://example.com/a"}},
      {"buka https://example.com!", {"https://example.com"}},
      {"situs www.example.co.id, lalu", {"www.example.co.id"}},
      {"https://", {}},
      {"www.", {}},
      {"john.doe@example.com", {"john.doe"}},
      {"john@example.com", {}},
      {"kirim final.pdf sekarang", {"final.pdf"}},
      {"pt.maju", {"pt.maju"}},
      {"final.pdf2", {"final.pdf"}},
      {"versi 1.2.3 dan e.g. ini", {}},
      {"example.com:8", {"example.com"}},
      {"example.com:8080/path?q=1", {"example.com:8080/path?q=1"}},
      {"example.com/", {"example.com"}},
      {"example.com/x/", {"example.com/x/"}},
      {"ftp://files.example.org/a", {"files.example.org/a"}},
      {"HTTPS://WWW.EXAMPLE.COM/Path", {"HTTPS://WWW.EXAMPLE.COM/Path"}},
      {"a.b.c.d.abcdefghijklmnopqrstuvwxyz", {"a.b.c.d.abcdefghijklmnopqrstuvwx"}},
      {"xhttp://example.com", {"example.com"}},
      {"satu.com dan dua.org", {"satu.com", "dua.org"}},
      {"kata.\u00e9t\u00e9", {}},
  };
  for (const UrlCase& c : cases) {
    EXPECT_EQ(url_matches(c.text), c.expected) << c.text;
  }
}

// Any change to the pattern's length or flags fails here, so an edit to URL_PATTERN_SOURCE shows
// up and the tables above must be rechecked.
TEST(UrlPatternTest, SourceAndFlagsAreFixed) {
  EXPECT_EQ(URL_PATTERN_SOURCE.size(), 199u);
  EXPECT_EQ(URL_PATTERN().flags(), nubo_host::IGNORECASE);
}

TEST(OverlapsUrlTest, OverlapIsStrict) {
  // "go to example.com now": the URL spans [6, 17).
  const nubo_host::Text text("go to example.com now");
  // Overlap means start < u.end && u.start < end. So the empty span {8, 8} overlaps [6, 17) (8 <
  // 17 and 6 < 8), while {6, 6} does not (6 < 6 fails), and {0, 6} only touches.
  struct {
    std::size_t start, end;
    bool overlaps;
  } cases[] = {
      {0, 6, false}, {17, 21, false}, {5, 7, true},  {16, 18, true},  {0, 21, true},
      {8, 8, true},  {6, 6, false},   {0, 2, false}, {50, 60, false},
  };
  const std::vector<UrlSpan> spans = find_url_spans(text.cps());
  // Pins the whole-text result first, so a failure below points at the overlap test rather than
  // the scan.
  ASSERT_EQ(spans, (std::vector<UrlSpan>{{6, 17}}));
  for (const auto& c : cases) {
    EXPECT_EQ(overlaps_url(c.start, c.end, text.cps()), c.overlaps) << c.start << "," << c.end;
    EXPECT_EQ(overlaps_any_url_span(c.start, c.end, spans), c.overlaps) << c.start << "," << c.end;
  }
}

TEST(OverlapsUrlTest, WindowedScansAgreeWithWholeTextScan) {
  // Texts with tabs, blank lines, an address after '@', upper case under IGNORECASE, punctuation
  // after URLs and a URL ending at the text's end.
  const nubo_host::Text texts[] = {
      nubo_host::Text("a.com b c https://x.org/p). d www.e.net, f g.id:80/h i"),
      nubo_host::Text("x@a.b.co\tPT.Maju,www.q.id\n\nhttps://z.io/a_b!  c.d e"),
      nubo_host::Text("tail.org"),
  };
  for (const nubo_host::Text& text : texts) {
    const std::vector<UrlSpan> all = find_url_spans(text.cps());
    ASSERT_FALSE(all.empty()) << text.utf8();
    std::vector<UrlSpan> queries;
    for (std::size_t start = 0; start <= text.size(); ++start) {
      // end runs one past the text's size to cover query spans that end beyond the text.
      for (std::size_t end = start; end <= text.size() + 1; ++end) {
        // Brute-force reference: any whole-text URL that overlaps the query under the strict rule.
        const bool expected = std::any_of(all.begin(), all.end(), [&](const UrlSpan& u) {
          return start < u.end && u.start < end;
        });
        ASSERT_EQ(overlaps_url(start, end, text.cps()), expected) << start << "," << end;
        ASSERT_EQ(overlaps_any_url_span(start, end, all), expected) << start << "," << end;
        // A single-span scan must settle the same answer as the whole text does.
        const auto near = find_url_spans_near(text.cps(), {{start, end}});
        ASSERT_EQ(overlaps_any_url_span(start, end, near), expected) << start << "," << end;
        // Keeps a spread of about a fifth of the pairs for the batched call below.
        if ((start * 7 + end) % 5 == 0) queries.push_back({start, end});
      }
    }
    // Many queries at once, out of order: every URL found is one of the whole-text scan's.
    std::reverse(queries.begin(), queries.end());
    const auto near = find_url_spans_near(text.cps(), queries);
    for (const UrlSpan& q : queries) {
      ASSERT_EQ(overlaps_any_url_span(q.start, q.end, near),
                overlaps_url(q.start, q.end, text.cps()))
          << q.start << "," << q.end;
    }
    // Windowed scans may add nearby URLs, but each must be a span the whole-text scan reports.
    for (const UrlSpan& u : near) EXPECT_NE(std::find(all.begin(), all.end(), u), all.end());
  }
  // Empty inputs: no spans give no overlap, and no queries give no scan and no URLs.
  EXPECT_FALSE(overlaps_any_url_span(0, 5, {}));
  EXPECT_TRUE(find_url_spans_near(U"see a.com", {}).empty());
}

// The same over generated texts of URL pieces, where many windows hold no "." or ":" and some
// URLs hold only one of them ("https://x").
TEST(OverlapsUrlTest, WindowedScansAgreeWithWholeTextScanOverGeneratedTexts) {
  // Pieces that form URLs with only "." or only ":", pieces with neither, and a closing bracket
  // that cannot end a URL.
  const std::vector<std::string> pieces = {"https://", "http:", "www.", "x",  "a.co", ".",
                                           ":",        "/",     "b",    "id", "-",    ")"};
  // The two empty gaps join pieces without a stop character, so many windows run across several
  // pieces.
  const std::vector<std::string> gaps = {"", "", " ", "\n", ", "};
  // A fixed seed gives the same texts on every run, so a failure can be reproduced.
  std::mt19937 random(4242);
  for (int round = 0; round < 500; ++round) {
    std::string written;
    // Between 0 and 11 pieces, so the empty text is covered too.
    for (std::size_t k = random() % 12; k > 0; --k) {
      written += gaps[random() % gaps.size()] + pieces[random() % pieces.size()];
    }
    const nubo_host::Text text(written);
    const std::vector<UrlSpan> all = find_url_spans(text.cps());
    std::vector<UrlSpan> queries;
    for (int q = 0; q < 6; ++q) {
      const std::size_t start = random() % (text.size() + 1);
      // start lies in [0, size] and the span is 0 to 3 code points long, so it may end past the
      // text.
      queries.push_back({start, start + random() % 4});
    }
    const std::vector<UrlSpan> near = find_url_spans_near(text.cps(), queries);
    for (const UrlSpan& q : queries) {
      ASSERT_EQ(overlaps_any_url_span(q.start, q.end, near),
                overlaps_any_url_span(q.start, q.end, all))
          << written << " " << q.start << "," << q.end;
    }
    for (const UrlSpan& u : near) {
      ASSERT_NE(std::find(all.begin(), all.end(), u), all.end()) << written;
    }
  }
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::utils
