/*
 * Builds an Indonesian company name from a type drawn from the process-wide random source and a
 * name from the Faker's own generator, and registers it as the generator "custom_company".
 */
#include "nubo_privacy/pii_detector/utils/faker_provider/faker_company_provider.hpp"

#include <array>

#include "nubo_privacy/pii_detector/utils/faker_provider/faker_ktp_provider.hpp"
#include "platform/faker/faker.hpp"

namespace nubo_privacy::pii_detector::utils::faker_provider {

std::string CompanyProvider::custom_company() const {
  static constexpr std::array<const char*, 3> kTypes = {"PT", "CV", "PT_Tbk"};
  // The draw is 0..2 inclusive, so each type has a one in three chance; "PT_Tbk" is only a tag and
  // never appears in the output.
  const std::string company_type = kTypes[static_cast<std::size_t>(detail::process_randint(0, 2))];
  const std::string company_name = generator().company();
  if (company_type == "CV") return "CV " + company_name;
  if (company_type == "PT_Tbk") return "PT " + company_name + " Tbk";
  return "PT " + company_name;
}

nubo_faker::NamedGenerators CompanyProvider::generators() {
  return {{"custom_company", [this](const nubo_faker::Args&) { return custom_company(); }}};
}

}  // namespace nubo_privacy::pii_detector::utils::faker_provider
