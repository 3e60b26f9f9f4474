/*
 * Checks the screen against libphonenumber's matcher itself, run with the same VALID leniency and
 * try limit. Both fixed and random windows are used, and whenever the screen turns a window away
 * for a region, the matcher must find nothing in it for that region. screen_allows analyses the
 * UTF-32 text and then asks may_find with the region's index, so a region index of -1 is always
 * answered yes. The random test also counts refusals, so a screen that only ever answers yes fails
 * as well.
 */
#include "platform/presidio_analyzer/phone_number_screen.hpp"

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

// Gathers the raw text of every match in order, stopping early if Next fails even though HasNext
// reported more.
std::vector<std::string> matcher_finds(const std::string& text, const std::string& region) {
  PhoneNumberMatcher matcher(*PhoneNumberUtil::GetInstance(), text, region,
                             PhoneNumberMatcher::VALID, 65535);
  std::vector<std::string> found;
  while (matcher.HasNext()) {
    PhoneNumberMatch match;
    if (!matcher.Next(&match)) break;
    found.push_back(match.raw_string());
  }
  return found;
}

bool screen_allows(const std::string& text, const std::string& region) {
  const PhoneNumberScreen& screen = PhoneNumberScreen::instance();
  return screen.may_find(PhoneNumberScreen::analyze_window(host::utf8_to_utf32(text)),
                         screen.region_index(region));
}

TEST(PhoneNumberScreenTest, KnownShapes) {
  struct Case {
    const char* text;
    const char* region;
    bool allowed;
  };
  const Case cases[] = {
      // Phone numbers reach the matcher.
      {"ll 0813 7454 1765 or", "ID", true},
      {"l (021) 5350 2107 or", "ID", true},
      {"ng 0812-3456-7890.", "ID", true},
      {"ll 2125550123 or", "US", true},
      {"ll 020 7946 0958 or", "GB", true},
      {"ll 030 1234567 or", "DE", true},
      // Shapes it does not model always do.
      {"l +62 812-1509-7257 or", "ID", true},
      {"ll 0813\xC2\xA0"
       "7454 1765",
       "ID", true},
      {"ll 12x34567 or", "ID", true},
      {"t. 0813 7454 1765 ext. 12", "ID", true},
      // Dates, tax and identity numbers, amounts do not, where the matcher finds nothing.
      {"on 28/07/2022. K", "ID", false},
      {"on 3/7/22 at", "US", false},
      {"is 93.741.655.3-812.203. T", "ID", false},
      {"is 93.741.655.3-812.203. T", "US", false},
      {"is 93.741.655.3-812.203. T", "GB", false},
      {"ya 1041285402264605.", "ID", false},
      {"ya 1041285402264605.", "US", false},
      {"ng 12345", "ID", false},
      {"", "ID", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(screen_allows(c.text, c.region), c.allowed) << c.text << " / " << c.region;
    // Only refusals are held against the matcher. An allowed window may still hold nothing, since
    // the screen answers yes whenever it cannot be sure.
    if (!c.allowed) {
      EXPECT_TRUE(matcher_finds(c.text, c.region).empty()) << c.text;
    }
  }
  // Unknown regions and regions whose parsing rules rewrite digits are not screened.
  EXPECT_EQ(PhoneNumberScreen::instance().region_index("XX"), -1);
  // AR's parsing rules rewrite digits, so it gets no index, and the window turned away for ID, US
  // and GB is then allowed for it.
  EXPECT_EQ(PhoneNumberScreen::instance().region_index("AR"), -1);
  EXPECT_TRUE(screen_allows("is 93.741.655.3-812.203. T", "AR"));
}

// Random windows of digit blocks, separators and margins: whenever the screen turns a window
// away for a region, libphonenumber's matcher must find nothing in it for that region.
TEST(PhoneNumberScreenTest, NeverHidesWhatTheMatcherFinds) {
  // A fixed seed gives the same windows on every run, so a failure can be reproduced.
  std::mt19937_64 rng(20261215);
  auto below = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::vector<std::string> leads = {"", "is ", "Rp ", "l (", ": ", "ke ", "(", "[", "no "};
  const std::vector<std::string> joiners = {" ",  "-", ".", "/",  "(",   ")",  " - ", "  ", ". ",
                                            ") ", "[", "]", "-.", " / ", "..", "- ",  " -"};
  const std::vector<std::string> breakers = {", ", ":", "\t", "     ", "; ", "\n", "=", "*"};
  const std::vector<std::string> tails = {"", " or", ". T", ")", "/", ".", " is", ", "};
  const std::vector<std::string> starts = {"0",  "08", "62", "0062", "001",  "0081", "1",
                                           "44", "49", "91", "011",  "00",   "021",  "2",
                                           "7",  "9",  "3",  "01",   "1800", "0800"};
  const std::vector<std::string> regions = {"ID", "US", "GB", "DE", "IN", "FR", "SG", "CA", "JP"};
  auto digits = [&](std::size_t n) {
    std::string s;
    // One block in three starts with a prefix or calling code. A start longer than n is kept
    // whole, so a block may exceed the asked length, e.g. n = 1 with "0081" gives four digits.
    if (below(3) == 0) s = starts[below(starts.size())];
    while (s.size() < n) s += static_cast<char>('0' + below(10));
    return s;
  };
  std::size_t turned_away = 0;
  std::size_t found_by_matcher = 0;
  constexpr int kCases = 12000;
  for (int i = 0; i < kCases; ++i) {
    std::string text = leads[below(leads.size())];
    const std::size_t blocks = 1 + below(6);
    for (std::size_t b = 0; b < blocks; ++b) {
      if (b > 0) {
        // Breakers come one time in six; characters such as tab, ":" or "=" are not joiners, so
        // they end a candidate and split the window into separate candidates.
        text += below(6) == 0 ? breakers[below(breakers.size())] : joiners[below(joiners.size())];
      }
      // Half the blocks have 1 to 16 digits and the rest 1 to 5, which exercises both long runs
      // and short clusters.
      text += digits(1 + below(below(2) == 0 ? 16 : 5));
    }
    text += tails[below(tails.size())];
    for (const std::string& region : regions) {
      const bool allowed = screen_allows(text, region);
      // The matcher runs on only one case in sixteen of the allowed windows, and only to count
      // found_by_matcher.
      if (allowed && i % 16 != 0) continue;  // most allowed windows need no matcher run
      const std::vector<std::string> found = matcher_finds(text, region);
      if (allowed) {
        found_by_matcher += found.empty() ? 0 : 1;
        continue;
      }
      ++turned_away;
      // The message is built only when the assertion fails, and found then holds at least one
      // match to show.
      ASSERT_TRUE(found.empty()) << "screen hid \"" << found.front() << "\" in \"" << text
                                 << "\" for " << region;
    }
  }
  // The screen must do its job: a good share of these windows hold nothing for a region.
  EXPECT_GT(turned_away, kCases * regions.size() / 4);
  // Requires that some sampled allowed window really holds a number, so the generated text does
  // reach phone shapes.
  EXPECT_GT(found_by_matcher, 0u);
}

}  // namespace
}  // namespace presidio_analyzer::detail
