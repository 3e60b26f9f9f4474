#include "platform/presidio_analyzer/phone_recognizer.hpp"

#include <gtest/gtest.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/presidio_analyzer/detail/phone_region_rules.hpp"

namespace presidio_analyzer {
namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberMatch;
using i18n::phonenumbers::PhoneNumberMatcher;
using i18n::phonenumbers::PhoneNumberUtil;

bool matcher_finds(const std::string& text, const std::string& region) {
  PhoneNumberMatcher matcher(*PhoneNumberUtil::GetInstance(), text, region,
                             PhoneNumberMatcher::VALID, 65535);
  return matcher.HasNext();
}

// The region rules only let the recognizer skip digit clusters that cannot hold a number, so each
// one must admit every number the linked libphonenumber accepts; an upgrade that makes a rule too
// tight fails here instead of silently losing numbers. The library is asked through its own
// answers: the lengths it calls possible, the numbers it calls valid, what its matcher finds.
TEST(PhoneRecognizerTest, RegionRulesAdmitEveryNumberLibphonenumberAccepts) {
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  for (const std::string& region : PhoneRecognizer::default_supported_regions()) {
    SCOPED_TRACE(region);
    const detail::PhoneRegionRules rules = detail::phone_region_rules(region);
    ASSERT_EQ(rules.region, region);
    const int code = util.GetCountryCodeForRegion(region);
    EXPECT_EQ(rules.country_code, std::to_string(code));

    // National significant numbers of each length, as the library judges lengths alone.
    std::set<std::size_t> lengths;
    for (std::size_t length = 1; length <= 17; ++length) {
      PhoneNumber number;
      number.set_country_code(code);
      std::uint64_t national = 2;
      for (std::size_t k = 1; k < length; ++k) national *= 10;
      number.set_national_number(national);
      if (util.IsPossibleNumberWithReason(number) == PhoneNumberUtil::IS_POSSIBLE) {
        lengths.insert(length);
      }
    }
    ASSERT_FALSE(lengths.empty());
    EXPECT_LE(rules.min_digits, *lengths.begin());
    EXPECT_GE(rules.max_national, *lengths.rbegin());

    // The matcher finds no number shorter than `min_plain_digits` written as a bare run that
    // starts with "2" to "9" (other than the calling code): every such run of a possible length
    // is tried (the valid ones, since the matcher finds no other).
    const std::string cc = std::to_string(code);
    for (const std::size_t length : lengths) {
      if (length >= rules.min_plain_digits) break;
      std::uint64_t low = 2;
      for (std::size_t k = 1; k < length; ++k) low *= 10;
      for (std::uint64_t national = low; national < low * 5; ++national) {
        const std::string digits = std::to_string(national);
        if (digits.compare(0, cc.size(), cc) == 0) continue;
        PhoneNumber number;
        number.set_country_code(code);
        number.set_national_number(national);
        if (!util.IsValidNumberForRegion(number, region)) continue;
        ASSERT_FALSE(matcher_finds("nomor " + digits + " ini", region)) << digits;
      }
    }

    // Where the trunk prefix is required, the matcher finds no number of any type written
    // without it, and finds each written with it.
    if (rules.prefix_required) {
      std::set<PhoneNumberUtil::PhoneNumberType> types;
      util.GetSupportedTypesForRegion(region, &types);
      ASSERT_FALSE(types.empty());
      for (const PhoneNumberUtil::PhoneNumberType type : types) {
        PhoneNumber example;
        if (!util.GetExampleNumberForType(region, type, &example)) continue;
        std::string national;
        util.GetNationalSignificantNumber(example, &national);
        EXPECT_FALSE(matcher_finds("nomor " + national + " ini", region)) << national;
        EXPECT_TRUE(matcher_finds("nomor 0" + national + " ini", region)) << national;
      }
    }
  }
}

}  // namespace
}  // namespace presidio_analyzer
