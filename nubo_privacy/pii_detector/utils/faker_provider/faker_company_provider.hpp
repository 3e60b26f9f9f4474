// A fake-value provider of Indonesian company names: "PT <name>", "CV <name>" or
// "PT <name> Tbk", the name drawn from the Faker's own `company` generator.
//
//   nubo_faker::Faker fake;
//   fake.add_provider<CompanyProvider>();
//   fake.call("custom_company");  // "PT Whitfield Inc Tbk"
//
// The company type comes from the process-wide random source, the name from the Faker's seeded
// source: a seed reproduces the names, not the types.
#pragma once

#include <string>

#include "platform/faker/providers.hpp"

namespace nubo_privacy::pii_detector::utils::faker_provider {

// Adds the generator "custom_company". Stateless; shares the thread-safety of its Faker.
class CompanyProvider : public nubo_faker::BaseProvider {
 public:
  // Returns a company name with one of the three company types, each equally likely.
  std::string custom_company() const;

  nubo_faker::NamedGenerators generators() override;
};

}  // namespace nubo_privacy::pii_detector::utils::faker_provider
