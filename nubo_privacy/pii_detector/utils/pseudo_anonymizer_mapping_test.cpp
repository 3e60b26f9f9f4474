/*
 * Checks the pseudonymisation table's size, key order and absent keys. It checks the shape of 23
 * kinds of fake value against regexes. It also checks that two tables with one seed give one
 * sequence until a call on one table advances its shared generator.
 */
#include "nubo_privacy/pii_detector/utils/pseudo_anonymizer_mapping.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector::utils {
namespace {

// Gives lookup by entity type; the table's keys are distinct, so no entry is lost.
std::map<std::string, FakeValueFn> by_key(const PseudoAnonymizerMapping& table) {
  return {table.begin(), table.end()};
}

TEST(PseudoAnonymizerMapping, HasTheTableKeysInOrder) {
  const auto table = get_pseudoanonymizer_mapping(42);
  // All 35 entries must be present, with fixed positions at the front, 14, 15 and back.
  ASSERT_EQ(table.size(), 35u);
  EXPECT_EQ(table.front().first, "PERSON");
  EXPECT_EQ(table[14].first, "ORGANIZATION");
  EXPECT_EQ(table[15].first, "ID_KTP");
  EXPECT_EQ(table.back().first, "AU_MEDICARE");
  const auto keys = by_key(table);
  // These types must stay out of the table.
  for (const char* absent : {"MONEY", "PROJECT", "BANK_ACCOUNT"}) EXPECT_EQ(keys.count(absent), 0u);
}

TEST(PseudoAnonymizerMapping, ValuesHaveTheirShapes) {
  const auto table = by_key(get_pseudoanonymizer_mapping(42));
  const std::map<std::string, std::string> shapes = {
      {"CRYPTO", "bc1[a-z0-9]{26}"},
      {"NRP", "[1-9][0-9]{7}"},
      {"MEDICAL_LICENSE", "[A-Z]{2}[0-9]{6}"},
      {"NIK", "[1-9][0-9]{15}"},
      {"ID_NPWP", R"([0-9]{2}\.[0-9]{3}\.[0-9]{3}\.[0-9]-[0-9]{3}\.[0-9]{3})"},
      {"ORGANIZATION", "(PT|CV) .+"},
      {"ID_KTP", "[1-9][0-9]{5}(0[1-9]|[12][0-9]|3[01])[0-9]{8}"},
      {"EMPLOYEE_ID", "[1-9][0-9]{7}"},
      {"US_DRIVER_LICENSE", "[1-9][0-9]{8}"},
      {"US_ITIN", "9[0-9]{2}-7[0-9]-[0-9]{4}"},
      {"US_PASSPORT", "[0-9]{5}[A-Z]{2}"},
      {"UK_NHS", "[1-9][0-9]{9}"},
      {"ES_NIF", "[0-9]{8}[A-Z]"},
      {"IT_FISCAL_CODE", "[A-Z]{6}[0-9]{2}[A-Z][0-9]{2}[A-Z][0-9]{3}[A-Z]"},
      {"IT_DRIVER_LICENSE", "[A-Z]A[0-9]{7}[A-Z]"},
      {"IT_VAT_CODE", "IT[A-Za-z]{11}"},
      {"IT_PASSPORT", "[1-9][0-9]{8}"},
      {"IT_IDENTITY_CARD", "[1-9][0-9]{6}"},
      {"SG_NRIC_FIN", "[A-Z]{4}[0-9]{4}[A-Z]"},
      {"AU_ABN", "[1-9][0-9]{10}"},
      {"AU_MEDICARE", "[1-9][0-9]{9}"},
      {"EMAIL_ADDRESS", "[^@\\s]+@[^@\\s]+\\.[a-z]+"},
      {"IP_ADDRESS", R"(\d{1,3}(\.\d{1,3}){3})"},
  };
  // Each shape is tried on 50 values, and each value must match the whole regex.
  for (const auto& [key, shape] : shapes) {
    const auto re = nubo_host::Regex::compile(shape);
    for (int i = 0; i < 50; ++i) {
      // The argument alternates between "Budi" and "", so the shapes must hold whatever detected
      // text is passed.
      const std::string value = table.at(key)(i % 2 ? "" : "Budi");
      // Values are widened to UTF-32 because the regex matches code points.
      EXPECT_TRUE(re->fullmatch(nubo_host::utf8_to_utf32(value))) << key << ": " << value;
    }
  }
}

// Two tables seeded with 42 start in step: the first five names agree.
TEST(PseudoAnonymizerMapping, OneSeedGivesOneSequenceAcrossTheSharedGenerator) {
  const auto a = by_key(get_pseudoanonymizer_mapping(42));
  const auto b = by_key(get_pseudoanonymizer_mapping(42));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.at("PERSON")(""), b.at("PERSON")(""));
  a.at("EMAIL_ADDRESS")("");  // advances only a's generator
  std::string next_a, next_b;
  // After the extra e-mail draw on `a`, both tables draw five more names from generators that are
  // no longer in step.
  for (int i = 0; i < 5; ++i) {
    next_a += a.at("PERSON")("") + "|";
    next_b += b.at("PERSON")("") + "|";
  }
  // The name sequences now differ, which shows that the e-mail entry and the name entry share one
  // generator.
  EXPECT_NE(next_a, next_b);
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::utils
