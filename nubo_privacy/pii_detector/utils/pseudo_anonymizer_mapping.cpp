/*
 * Builds the pseudonymisation table from one Faker extended with two providers and then seeded.
 * Each entry is a closure built by one of a few small factories. Each closure holds a shared
 * pointer to that one generator, so every entry draws from the same random sequence. A call to one
 * entry therefore changes what every later call of any entry returns.
 */
#include "nubo_privacy/pii_detector/utils/pseudo_anonymizer_mapping.hpp"

#include <memory>

#include "nubo_privacy/pii_detector/utils/faker_provider/faker_provider.hpp"
#include "platform/faker/faker.hpp"
#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector::utils {

namespace {

// The characters a fake Bech32-style crypto address has after its "bc1" prefix.
constexpr std::size_t kCryptoAddressTail = 26;

}  // namespace

PseudoAnonymizerMapping get_pseudoanonymizer_mapping(std::optional<std::int64_t> seed) {
  // Shared ownership keeps the generator alive for as long as any returned callable exists.
  auto fake = std::make_shared<nubo_faker::Faker>();
  fake->add_provider<faker_provider::CompanyProvider>();
  fake->add_provider<faker_provider::KTPProvider>();
  // Seeding comes after the providers are added.
  fake->seed_instance(seed);

  // Produces a callable that runs the Faker method named by `name`, such as "name" or "iban".
  auto named = [fake](const char* name) {
    return [fake, name](const std::string&) { return fake->call(name); };
  };
  // fix_len asks for exactly `digits` digits. The test expects number(8) to fit [1-9][0-9]{7}.
  auto number = [fake](int digits) {
    return [fake, digits](const std::string&) {
      return std::to_string(fake->random_number({.digits = digits, .fix_len = true}));
    };
  };
  auto pattern = [fake](const char* text, bool upper) {
    return [fake, text, upper](const std::string&) {
      std::string value = fake->bothify(text);
      return upper ? nubo_host::upper(value) : value;
    };
  };
  // A "bc1" prefix plus 26 characters drawn from lowercase letters and digits gives 29 characters
  // in all.
  auto crypto = [fake](const std::string&) {
    return "bc1" + fake->random_choices(
                       std::string(nubo_faker::ASCII_LOWERCASE) + std::string(nubo_faker::DIGITS),
                       kCryptoAddressTail);
  };

  // The vector keeps this order; the test checks the positions of PERSON, ORGANIZATION, ID_KTP and
  // AU_MEDICARE. NRP and EMPLOYEE_ID use separate closures over the same generator, so their
  // values differ from call to call.
  return {
      {"PERSON", named("name")},
      {"EMAIL_ADDRESS", named("email")},
      {"PHONE_NUMBER", named("phone_number")},
      {"IBAN_CODE", named("iban")},
      {"CREDIT_CARD", named("credit_card_number")},
      {"CRYPTO", crypto},
      {"IP_ADDRESS", named("ipv4_public")},
      {"LOCATION", named("city")},
      {"DATE_TIME", named("date")},
      {"NRP", number(8)},
      {"MEDICAL_LICENSE", pattern("??######", true)},
      {"URL", named("url")},
      {"NIK", number(16)},
      {"ID_NPWP", pattern("##.###.###.#-###.###", false)},
      {"ORGANIZATION", named("custom_company")},
      {"ID_KTP", named("ktp")},
      {"EMPLOYEE_ID", number(8)},
      {"BRAND_NAME", named("company")},
      {"US_BANK_NUMBER", named("bban")},
      {"US_DRIVER_LICENSE", number(9)},
      {"US_ITIN", pattern("9##-7#-####", false)},
      {"US_PASSPORT", pattern("#####??", true)},
      {"US_SSN", named("ssn")},
      {"UK_NHS", number(10)},
      {"ES_NIF", pattern("########?", true)},
      {"IT_FISCAL_CODE", pattern("??????##?##?###?", true)},
      {"IT_DRIVER_LICENSE", pattern("?A#######?", true)},
      {"IT_VAT_CODE", pattern("IT???????????", false)},
      {"IT_PASSPORT", number(9)},
      {"IT_IDENTITY_CARD", number(7)},
      {"SG_NRIC_FIN", pattern("????####?", true)},
      {"AU_ABN", number(11)},
      {"AU_ACN", number(9)},
      {"AU_TFN", number(9)},
      {"AU_MEDICARE", number(10)},
  };
}

}  // namespace nubo_privacy::pii_detector::utils
