#include "platform/host/detail/text_marks.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace nubo_host::detail {
namespace {

// The marks of `s` of one of `kinds`, by a look at every code point.
std::vector<std::pair<std::size_t, unsigned>> marks_by_hand(const std::u32string& s,
                                                            unsigned kinds) {
  std::vector<std::pair<std::size_t, unsigned>> out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char32_t c = s[i];
    unsigned kind = 0;
    if (c >= 0x80) {
      kind = TextMarks::kNonAscii;
    } else if (c >= U'0' && c <= U'9') {
      if (i == 0 || s[i - 1] < U'0' || s[i - 1] > U'9') kind = TextMarks::kDigits;
    } else if (c == U'-') {
      kind = TextMarks::kHyphen;
    } else if (c == U'.') {
      kind = TextMarks::kDot;
    } else if (c == U'/') {
      kind = TextMarks::kSlash;
    } else if (c == U':') {
      kind = TextMarks::kColon;
    } else if (c == U'@') {
      kind = TextMarks::kAt;
    } else if (c == U'+') {
      kind = TextMarks::kPlus;
    }
    if ((kind & kinds) != 0) out.emplace_back(i, kind);
  }
  return out;
}

// Every set of kinds, read whole or walked with skips, gives the marks a look at every code point
// finds, in text order, over texts of every length (the scan reads blocks of sixteen) mixing
// marks, near-marks (',', '*', '9' + 1, U+007F) and code points above 127.
TEST(TextMarksTest, EveryKindSetGivesTheMarksInTextOrder) {
  static const std::u32string alphabet =
      U"0123456789-./:@+,*;a Z\x7F\x80\u00E9\u0663\uFF10\U0001F600";
  std::mt19937 rng(5);
  for (int t = 0; t < 300; ++t) {
    std::u32string s;
    const std::size_t length = rng() % (t % 10 == 0 ? 200 : 40);
    for (std::size_t i = 0; i < length; ++i) s += alphabet[rng() % alphabet.size()];
    const TextMarks marks(s);
    EXPECT_EQ(marks.size(), marks_by_hand(s, 0xFF).size());
    for (unsigned kinds = 0; kinds < 256; ++kinds) {
      const auto expected = marks_by_hand(s, kinds);
      std::vector<std::pair<std::size_t, unsigned>> read;
      marks.for_each(kinds, [&](std::size_t p, unsigned kind) { read.emplace_back(p, kind); });
      ASSERT_EQ(read, expected) << "kinds " << kinds << ", text of " << s.size();
      // A walk that asks from a little past each mark it was given.
      TextMarks::Walk walk(marks, kinds);
      std::vector<std::size_t> walked;
      const std::size_t step = 1 + kinds % 3;
      for (std::size_t p = walk.next(0, s.size()); p < s.size();
           p = walk.next(p + step, s.size())) {
        walked.push_back(p);
      }
      std::vector<std::size_t> skipping;
      std::size_t from = 0;
      for (const auto& [p, kind] : expected) {
        if (p < from) continue;
        skipping.push_back(p);
        from = p + step;
      }
      ASSERT_EQ(walked, skipping) << "kinds " << kinds;
    }
  }
}

}  // namespace
}  // namespace nubo_host::detail
