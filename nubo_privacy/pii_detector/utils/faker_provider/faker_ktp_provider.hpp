// A fake-value provider of KTP numbers, the 16-digit number of the Indonesian identity card:
// province/city/sub-district code (6 digits, never starting with 0), day of birth (01-31 for men,
// 41-71 for women), month (01-12), two-digit year and a sequence number (0001-9999).
//
//   nubo_faker::Faker fake;
//   fake.add_provider<KTPProvider>();
//   fake.call("ktp");            // "3174052708950042"
//   fake.call("ktp", {"female"});  // day of birth 41..71
//
// The digits come from the process-wide random source, not from the Faker's seeded one, so a
// seed does not reproduce them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/faker/providers.hpp"

namespace nubo_privacy::pii_detector::utils::faker_provider {

// Adds the generator "ktp" (optional argument: gender, default "male"). Stateless; shares the
// thread-safety of its Faker.
class KTPProvider : public nubo_faker::BaseProvider {
 public:
  // Returns a KTP number; every `gender` other than exactly "male" gives the women's day range.
  std::string ktp(const std::string& gender = "male") const;

  nubo_faker::NamedGenerators generators() override;
};

namespace detail {

// Returns a uniform integer in [low, high], both included, from the process-wide random source
// (one generator behind a mutex, seeded from std::random_device). Safe from any thread.
std::int64_t process_randint(std::int64_t low, std::int64_t high);

}  // namespace detail

}  // namespace nubo_privacy::pii_detector::utils::faker_provider
