/*
 * Checks that two Fakers with the same seed give the same company names while the types may
 * differ, since the types come from the unseeded process-wide source, and that every form turns
 * up.
 */
#include "nubo_privacy/pii_detector/utils/faker_provider/faker_company_provider.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/faker/faker.hpp"

namespace nubo_privacy::pii_detector::utils::faker_provider {
namespace {

// Strips the company type, leaving the name drawn from the seeded generator.
std::string name_of(const std::string& company) {
  // Drops the three-character prefix, "PT " or "CV "; the " Tbk" suffix is cut only after a "PT "
  // prefix, so "PT Abc Tbk" gives "Abc".
  std::string name = company.substr(3);
  if (company.rfind("PT ", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == " Tbk") {
    name.resize(name.size() - 4);
  }
  return name;
}

TEST(CompanyProvider, GivesTheThreeTypesAndSeededNames) {
  nubo_faker::Faker a(7);
  nubo_faker::Faker b(7);
  a.add_provider<CompanyProvider>();
  b.add_provider<CompanyProvider>();
  std::set<std::string> forms;
  for (int i = 0; i < 300; ++i) {
    const std::string x = a.call("custom_company");
    const std::string y = b.call("custom_company");
    ASSERT_TRUE(x.rfind("PT ", 0) == 0 || x.rfind("CV ", 0) == 0) << x;
    EXPECT_EQ(x.find("PT_Tbk"), std::string::npos) << x;
    // Only the names are compared, because a and b draw their types independently.
    EXPECT_EQ(name_of(x), name_of(y));
    const bool tbk = x.size() > 4 && x.substr(x.size() - 4) == " Tbk";
    // Records the form, e.g. "PT Abc Tbk" gives "PT Tbk"; with 300 draws at one in three each, all
    // three forms are all but certain to appear.
    forms.insert(x.substr(0, 2) + (tbk ? " Tbk" : ""));
  }
  EXPECT_EQ(forms, (std::set<std::string>{"PT", "CV", "PT Tbk"}));
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::utils::faker_provider
