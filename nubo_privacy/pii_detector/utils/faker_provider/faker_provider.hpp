// The Indonesian fake-value providers: company names (CompanyProvider) and KTP numbers
// (KTPProvider), added to a nubo_faker::Faker by the pseudonymisation table.
#pragma once

#include "nubo_privacy/pii_detector/utils/faker_provider/faker_company_provider.hpp"
#include "nubo_privacy/pii_detector/utils/faker_provider/faker_ktp_provider.hpp"
