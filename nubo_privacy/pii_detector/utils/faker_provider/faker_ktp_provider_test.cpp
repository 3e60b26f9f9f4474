/*
 * Checks the shape of 300 KTP numbers for each argument case: 16 digits, no leading zero, the
 * gender's day range, a month of 1..12 and a sequence other than 0000.
 */
#include "nubo_privacy/pii_detector/utils/faker_provider/faker_ktp_provider.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/faker/faker.hpp"

namespace nubo_privacy::pii_detector::utils::faker_provider {
namespace {

// Parses a fixed-width field; a leading zero, as in "07", reads as 7.
int field(const std::string& ktp, std::size_t pos, std::size_t len) {
  return std::stoi(ktp.substr(pos, len));
}

TEST(KTPProvider, GivesSixteenDigitsWithTheDayRangeOfTheGender) {
  nubo_faker::Faker fake(1);
  fake.add_provider<KTPProvider>();
  struct Case {
    nubo_faker::Args args;
    int day_min, day_max;
  };
  // The "Male" case shows the match is case-sensitive: anything but exactly "male" gets 41..71,
  // while empty args fall back to the default "male".
  const Case cases[] = {{{}, 1, 31}, {{"male"}, 1, 31}, {{"female"}, 41, 71}, {{"Male"}, 41, 71}};
  for (const Case& c : cases) {
    for (int i = 0; i < 300; ++i) {
      const std::string ktp = fake.call("ktp", c.args);
      ASSERT_EQ(ktp.size(), 16u) << ktp;
      ASSERT_EQ(ktp.find_first_not_of("0123456789"), std::string::npos) << ktp;
      EXPECT_NE(ktp[0], '0') << ktp;
      EXPECT_GE(field(ktp, 6, 2), c.day_min) << ktp;
      EXPECT_LE(field(ktp, 6, 2), c.day_max) << ktp;
      EXPECT_GE(field(ktp, 8, 2), 1) << ktp;
      EXPECT_LE(field(ktp, 8, 2), 12) << ktp;
      EXPECT_NE(ktp.substr(12), "0000") << ktp;
    }
  }
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::utils::faker_provider
