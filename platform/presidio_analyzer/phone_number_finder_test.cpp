/*
 * Checks that PhoneNumberFinder finds exactly the phone-number spans libphonenumber's
 * PhoneNumberMatcher finds, measured in code points. Hand-picked cases fix the expected strings
 * and the windows the finder must decline, seeded random windows are compared across nine regions
 * in parallel slices, and long windows check that the finder keeps going after each number the way
 * the matcher does. A finder answer of nullopt means it declined the window, so only answered
 * windows are compared with the matcher.
 */
#include "platform/presidio_analyzer/detail/phone_number_finder.hpp"

#include <gtest/gtest.h>
#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/host/text.hpp"

namespace presidio_analyzer::detail {
namespace {

using i18n::phonenumbers::PhoneNumberMatch;
using i18n::phonenumbers::PhoneNumberMatcher;
using i18n::phonenumbers::PhoneNumberUtil;
using Found = PhoneNumberFinder::Found;

// kSliceSize is kWindows / kSlices, so kWindows should divide evenly: 6000 / 6 gives 1000 windows
// per slice, and any remainder would never be checked.
constexpr int kWindows = 6000;
constexpr int kSlices = 6;

// Counts code points in the byte range [from, to) by skipping UTF-8 continuation bytes (10xxxxxx);
// the no-break space, bytes C2 A0, counts as 1.
std::size_t code_points_in(const std::string& utf8, std::size_t from, std::size_t to) {
  std::size_t count = 0;
  for (std::size_t i = from; i < to; ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// What libphonenumber's matcher finds, as code-point spans.
std::vector<Found> matcher_finds(const std::string& text, const std::string& region) {
  // The match start and length are byte offsets into the UTF-8 text; they are turned into
  // code-point spans so they compare directly with the finder's output.
  PhoneNumberMatcher matcher(*PhoneNumberUtil::GetInstance(), text, region,
                             PhoneNumberMatcher::VALID, 65535);
  std::vector<Found> found;
  while (matcher.HasNext()) {
    PhoneNumberMatch match;
    if (!matcher.Next(&match)) break;
    const auto start = static_cast<std::size_t>(match.start());
    const auto end = start + static_cast<std::size_t>(match.length());
    // Found holds a start and a length: the start is the code points before the match, and the
    // length is the code points inside it.
    found.push_back({code_points_in(text, 0, start), code_points_in(text, start, end)});
  }
  return found;
}

// Returns nullopt when find reports false, meaning the finder declined; an empty vector instead
// means it answered and found nothing.
std::optional<std::vector<Found>> finder_finds(const std::string& text, const std::string& region) {
  const PhoneNumberFinder& finder = PhoneNumberFinder::instance();
  std::vector<Found> found;
  if (!finder.find(nubo_host::utf8_to_utf32(text), finder.region_index(region), found)) {
    return std::nullopt;
  }
  return found;
}

// Renders each span in brackets for failure messages, or "nothing" when there are none.
std::string describe(const std::string& text, const std::vector<Found>& found) {
  std::string out;
  for (const Found& f : found)
    out += "[" + nubo_host::utf8_slice(text, f.start, f.start + f.length) + "] ";
  return out.empty() ? "nothing" : out;
}

TEST(PhoneNumberFinderTest, KnownShapes) {
  struct Case {
    const char* text;
    const char* region;
    std::vector<std::string> numbers;  // empty: nothing found
  };
  const std::vector<Case> cases = {
      {"ll 0813 7454 1765 or", "ID", {"0813 7454 1765"}},
      {"l (021) 5350 2107 or", "ID", {"(021) 5350 2107"}},
      {"ng 0812-3456-7890.", "ID", {"0812-3456-7890"}},
      {"i +62 812-1509-7257 at", "ID", {"+62 812-1509-7257"}},
      {"l +1 212-555-0123 or", "ID", {"+1 212-555-0123"}},
      {"ll 2125550123 or", "US", {"2125550123"}},
      {"ll 020 7946 0958 or", "GB", {"020 7946 0958"}},
      {"ll 030 1234567 or", "DE", {"030 1234567"}},
      // The matcher's punctuation outside ASCII: no-break space, en dash, full-width hyphen.
      {"ll 0813\u00A07454\u20131765 or", "ID", {"0813\u00A07454\u20131765"}},
      {"l 021\uFF0D5350\uFF0D2107 \u2013 ", "ID", {"021\uFF0D5350\uFF0D2107"}},
      // Dates, tax numbers and letters touching the digits give nothing.
      {"on 28/07/2022. K", "ID", {}},
      {"is 93.741.655.3-812.203. T", "US", {}},
      {"ab08123456789", "ID", {}},
      {"", "ID", {}},
  };
  for (const Case& c : cases) {
    const auto found = finder_finds(c.text, c.region);
    // Every listed case must be answered; an unanswered one stops the test, since its spans cannot
    // be checked.
    ASSERT_TRUE(found.has_value()) << c.text;
    std::vector<std::string> numbers;
    for (const Found& f : *found) {
      numbers.push_back(nubo_host::utf8_slice(c.text, f.start, f.start + f.length));
    }
    EXPECT_EQ(numbers, c.numbers) << c.text << " / " << c.region;
    // Also compares with the matcher, so the hand-written expectations cannot drift from
    // libphonenumber itself.
    EXPECT_EQ(*found, matcher_finds(c.text, c.region)) << c.text << " / " << c.region;
  }
  // Windows and regions it does not reproduce are left to the matcher.
  for (const char* text : {"ll 0813\u20247454 1765", "ll 0813 \uFF17\uFF14\uFF15\uFF14 1765",
                           "ll 12x34567 or", "t 0813 7454 ext 12", "ll 0813#7454"}) {
    // Declining must show as nullopt, not as an empty result.
    EXPECT_FALSE(finder_finds(text, "ID").has_value()) << text;
  }
  // region_index gives -1 both for an unknown code and for a real region the finder does not
  // cover, and find then declines.
  EXPECT_EQ(PhoneNumberFinder::instance().region_index("XX"), -1);
  EXPECT_EQ(PhoneNumberFinder::instance().region_index("AR"), -1);
  EXPECT_FALSE(finder_finds("ll 0813 7454 1765 or", "AR").has_value());
}

// Random windows of digit blocks, separators and margins, the same ones on every run.
std::vector<std::string> random_windows() {
  // A fixed seed makes every run build the same windows, so a failing window can be reproduced.
  std::mt19937_64 rng(20261215);
  auto below = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::vector<std::string> leads = {"",    "is ", "Rp ", "l (", ": ", "ke ",        "(", "[",
                                          "no ", "+",   " +",  "(+",  "+(", "$",          "%", "a",
                                          "++",  "[+",  "( ",  "-",   "/",  "2023-01-15 "};
  const std::vector<std::string> joiners = {
      " ", "-", ".", "/", "(", ")", " - ", "  ", ". ", ") ", "[", "]", "-.", " / ", "..", "- ",
      " -", "()",
      // the matcher's punctuation outside ASCII
      "\u2013", " \u2013 ", "\u2012", "\u2014 ", "\u2015", "\u2010", "\u2011", "\u2212", "\u30FC",
      "\uFF0D", "\uFF0E", "\uFF0F", "\u2053", "\u223C", "\u00A0", "\u00AD", "\u200B", "\u2060",
      "\u3000", "\u00A0-\u00A0", ".\u3000", "\u00A0\u00A0"};
  const std::vector<std::string> breakers = {", ", ":", "\t", "     ", "\n", "=", "*", "+"};
  const std::vector<std::string> tails = {"",    " or", ". T",    ")",          "/", ".",
                                          " is", ", ",  "%",      "$",          "a", ":30",
                                          " (1", "-",   "/12/20", " 28/07/2022"};
  const std::vector<std::string> starts = {
      "0",    "08",   "62",   "0062", "001", "0081", "1",   "44",  "49",   "91",
      "011",  "00",   "021",  "2",    "7",   "9",    "3",   "01",  "1800", "0800",
      "0812", "0813", "0044", "0049", "800", "212",  "020", "030", "1212", "6281"};
  // Two blocks in three begin with a start prefix and are padded with random digits up to n; a
  // prefix longer than n is kept whole, so n 2 with "0081" gives "0081".
  auto digits = [&](std::size_t n) {
    std::string s;
    if (below(3) != 0) s = starts[below(starts.size())];
    while (s.size() < n) s += static_cast<char>('0' + below(10));
    return s;
  };
  std::vector<std::string> windows;
  for (int i = 0; i < kWindows; ++i) {
    std::string text = leads[below(leads.size())];
    // Each window has 1 to 5 digit blocks.
    const std::size_t blocks = 1 + below(5);
    for (std::size_t b = 0; b < blocks; ++b) {
      if (b > 0) {
        // About one join in six uses a breaker; the rest use the matcher's separators.
        text += below(6) == 0 ? breakers[below(breakers.size())] : joiners[below(joiners.size())];
      }
      // Half the blocks are 1 to 14 digits long and the other half 1 to 5, so short blocks are
      // more common.
      text += digits(1 + below(below(2) == 0 ? 14 : 5));
    }
    text += tails[below(tails.size())];
    windows.push_back(std::move(text));
  }
  return windows;
}

// The random windows are checked in slices, each its own test case, so that the cases can run
// side by side.
class PhoneNumberFinderAgreementTest : public testing::TestWithParam<int> {};

// Wherever the finder answers, it finds exactly what libphonenumber's matcher finds, for every
// region.
TEST_P(PhoneNumberFinderAgreementTest, FindsWhatTheMatcherFinds) {
  // Static, so the windows are built once per process and shared by every slice that runs there.
  static const std::vector<std::string> windows = random_windows();
  const std::vector<std::string> regions = {"ID", "US", "GB", "DE", "IN", "FR", "SG", "CA", "JP"};
  const auto slice = static_cast<std::size_t>(GetParam());
  constexpr std::size_t kSliceSize = kWindows / kSlices;
  std::size_t answered = 0;
  std::size_t asked = 0;
  std::size_t with_numbers = 0;
  // Slice 2, for example, covers windows 2000 to 2999.
  for (std::size_t i = slice * kSliceSize; i < (slice + 1) * kSliceSize; ++i) {
    const std::string& text = windows[i];
    for (const std::string& region : regions) {
      ++asked;
      const auto found = finder_finds(text, region);
      // Declined pairs still count as asked, which keeps the answered-ratio check meaningful.
      if (!found) continue;
      ++answered;
      const std::vector<Found> expected = matcher_finds(text, region);
      with_numbers += expected.empty() ? 0 : 1;
      // The first disagreement stops the slice, and the message shows both sides' spans.
      ASSERT_EQ(*found, expected) << "\"" << text << "\" for " << region << ": finder "
                                  << describe(text, *found) << ", matcher "
                                  << describe(text, expected);
    }
  }
  // The finder must do its job: it answers for most windows, many of which hold numbers.
  EXPECT_GT(answered, asked * 3 / 4);
  // Besides more than three quarters of the pairs being answered, more than one answered pair in
  // twenty must hold a number, so agreement cannot come only from windows where both sides find
  // nothing.
  EXPECT_GT(with_numbers, answered / 20);
}

// Gives parameters 0 to kSlices - 1, one test case per slice.
INSTANTIATE_TEST_SUITE_P(Slices, PhoneNumberFinderAgreementTest, testing::Range(0, kSlices));

// Long windows of numbers and amounts: the matcher goes on inside a candidate after each number
// that ends there, and the finder must follow it to the window's end.
TEST(PhoneNumberFinderTest, FollowsTheMatcherThroughLongWindows) {
  std::mt19937_64 rng(7);
  const std::vector<std::string> blocks = {
      "0812", "3456", "7890", "021", "555", "1234", "62",  "1",       "000",   "192",
      "168",  "0",    "09",   "860", "095", "4",    "485", "+62 812", "(021)", "4930901820"};
  const std::vector<std::string> joiners = {" ", "-", ".", "  ", " - ", ". ", "/"};
  std::size_t with_numbers = 0;
  for (int i = 0; i < 80; ++i) {
    std::string text = "no ";
    // Each window has 20 to 99 blocks, wrapped between "no " and " ok".
    const std::size_t count = 20 + rng() % 80;
    for (std::size_t b = 0; b < count; ++b) {
      if (b > 0) text += joiners[rng() % joiners.size()];
      text += blocks[rng() % blocks.size()];
    }
    text += " ok";
    for (const std::string region : {"ID", "US", "DE"}) {
      const auto found = finder_finds(text, region);
      if (!found) continue;
      const std::vector<Found> expected = matcher_finds(text, region);
      // Counts only answered pairs where the matcher found more than one number, since those show
      // it continuing after a match.
      with_numbers += expected.size() > 1 ? 1 : 0;
      ASSERT_EQ(*found, expected) << "\"" << text << "\" for " << region;
    }
  }
  // More than 30 of the up to 240 window-region pairs must show several numbers.
  EXPECT_GT(with_numbers, 30u);
}

}  // namespace
}  // namespace presidio_analyzer::detail
