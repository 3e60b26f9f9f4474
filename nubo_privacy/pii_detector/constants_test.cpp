/*
 * Checks at compile time and at run time what the constants header promises: its type aliases, the
 * Entities members with their names, values and order, value-based lookup and hashing, and the
 * Prosa NER code map, default entities and request or response keys. The Entities tests cover
 * three members whose names differ from their values (KTP, NPWP, ORGANIZATION_NAME), since that is
 * where lookup by name and lookup by value part ways.
 */
#include "nubo_privacy/pii_detector/constants.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace nubo_privacy::pii_detector {
namespace {

// Both aliases must name the same result type, so results from either side can be mixed without
// conversion.
static_assert(std::is_same_v<RecognizerResult, presidio_analyzer::RecognizerResult>);
static_assert(std::is_same_v<PresidioRecognizerResult, presidio_analyzer::RecognizerResult>);
// decltype of these static members must be exactly const int and const double; declaring them with
// another arithmetic type fails here before any test runs.
static_assert(std::is_same_v<decltype(ProsaNERConstant::RESPONSE_TIMEOUT), const int>);
static_assert(std::is_same_v<decltype(ProsaNERConstant::DEFAULT_SCORE), const double>);

TEST(EntitiesTest, MembersInOrderWithTheirValues) {
  // Listed in declaration order as {member name, value}; ALL_ENTITIES must match this sequence
  // exactly, so adding or reordering members means editing this table.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"KTP", "ID_KTP"},
      {"NPWP", "ID_NPWP"},
      {"PROJECT", "PROJECT"},
      {"ORGANIZATION_NAME", "ORGANIZATION"},
      {"EMPLOYEE_ID", "EMPLOYEE_ID"},
      {"BRAND_NAME", "BRAND_NAME"},
      {"FAMILY_CARD_NUMBER", "FAMILY_CARD_NUMBER"},
      {"FACEBOOK_ACCOUNT", "FACEBOOK_ACCOUNT"},
      {"LINKEDIN_ACCOUNT", "LINKEDIN_ACCOUNT"},
      {"BANK_ACCOUNT", "BANK_ACCOUNT"},
      {"ID_BPJS_NUMBER", "ID_BPJS_NUMBER"},
      {"EMAIL_ADDRESS", "EMAIL_ADDRESS"},
      {"PERSON", "PERSON"},
      {"PHONE_NUMBER", "PHONE_NUMBER"},
      {"IBAN_CODE", "IBAN_CODE"},
      {"CREDIT_CARD", "CREDIT_CARD"},
      {"CRYPTO", "CRYPTO"},
      {"IP_ADDRESS", "IP_ADDRESS"},
      {"LOCATION", "LOCATION"},
      {"DATE_TIME", "DATE_TIME"},
      {"NRP", "NRP"},
      {"MEDICAL_LICENSE", "MEDICAL_LICENSE"},
      {"URL", "URL"},
      {"MONEY", "MONEY"},
      {"US_BANK_NUMBER", "US_BANK_NUMBER"},
      {"US_DRIVER_LICENSE", "US_DRIVER_LICENSE"},
      {"US_ITIN", "US_ITIN"},
      {"US_PASSPORT", "US_PASSPORT"},
      {"US_SSN", "US_SSN"},
      {"OTHER_NAME", "OTHER_NAME"},
      {"GOD", "GOD"},
      {"FACILITY", "FACILITY"},
      {"PRODUCT", "PRODUCT"},
      {"EVENT", "EVENT"},
      {"TIME", "TIME"},
      {"NUMBER", "NUMBER"},
      {"MEASUREMENT", "MEASUREMENT"},
  };
  // ASSERT rather than EXPECT, so a size mismatch stops the test before the loop indexes past
  // either list.
  ASSERT_EQ(ALL_ENTITIES.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Entities& e = ALL_ENTITIES[i];
    EXPECT_EQ(e.name(), expected[i].first);
    EXPECT_EQ(e.value(), expected[i].second);
    // Each member's index() must equal its position, and NUBO_PRIVACY_ENTITIES must hold the
    // values in the same order.
    EXPECT_EQ(e.index(), i);
    EXPECT_EQ(NUBO_PRIVACY_ENTITIES[i], expected[i].second);
    EXPECT_EQ(entities_from_value(expected[i].second), e);
  }
}

TEST(EntitiesTest, MembersStandForTheirValues) {
  const std::string type = Entities::KTP;
  EXPECT_EQ(type, "ID_KTP");
  EXPECT_EQ(to_string(Entities::ORGANIZATION_NAME), "ORGANIZATION");
  EXPECT_TRUE(Entities::NPWP == std::string("ID_NPWP"));
  EXPECT_TRUE(std::string("ID_NPWP") == Entities::NPWP);
  // Members compare by value, so the member name "KTP" is not equal to Entities::KTP.
  EXPECT_FALSE(Entities::KTP == "KTP");
  EXPECT_NE(Entities::KTP, Entities::NPWP);

  std::unordered_set<std::string> by_value = {"ID_KTP"};
  EXPECT_TRUE(by_value.contains(Entities::KTP));
  std::unordered_set<Entities> by_member = {Entities::PERSON};
  EXPECT_TRUE(by_member.contains(*entities_from_value("PERSON")));
  // The set orders by value: "ID_KTP" < "ORGANIZATION" < "PERSON", which puts KTP first.
  const std::set<Entities> ordered = {Entities::PERSON, Entities::KTP, Entities::ORGANIZATION_NAME};
  EXPECT_EQ(*ordered.begin(), "ID_KTP");
  // "ORGANIZATION" is a proper prefix of "ORGANIZATION_NAME", so it sorts before it; this holds
  // only because the member compares by its value, not its name.
  EXPECT_TRUE(Entities::ORGANIZATION_NAME < "ORGANIZATION_NAME");
  // A member must hash like the string_view of its value, so value strings and members can share
  // hashed containers.
  EXPECT_EQ(std::hash<Entities>{}(Entities::PERSON), std::hash<std::string_view>{}("PERSON"));
}

TEST(EntitiesTest, LookupIsByValueNotName) {
  // Lookup is exact: names, a different case, the empty string and a trailing space all give
  // nullopt.
  for (const char* not_a_value : {"KTP", "NPWP", "ORGANIZATION_NAME", "id_ktp", "", "ID_KTP "}) {
    EXPECT_EQ(entities_from_value(not_a_value), std::nullopt) << not_a_value;
  }
  EXPECT_EQ(entities_from_value("ORGANIZATION"), Entities::ORGANIZATION_NAME);
}

TEST(ProsaConstantsTest, EntityMapAndDefaults) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"OTN", "OTHER_NAME"}, {"PER", "PERSON"},    {"GOD", "GOD"},     {"ORG", "ORGANIZATION"},
      {"LOC", "LOCATION"},   {"FAC", "FACILITY"},  {"PRO", "PRODUCT"}, {"EVT", "EVENT"},
      {"TME", "TIME"},       {"DTE", "DATE_TIME"}, {"NUM", "NUMBER"},  {"MEA", "MEASUREMENT"}};
  ASSERT_EQ(PROSA_ENTITY_MAP.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(PROSA_ENTITY_MAP[i].first, expected[i].first);
    EXPECT_EQ(PROSA_ENTITY_MAP[i].second, expected[i].second);
    // Each Prosa code must map to its paired entity value, and the map must keep this order.
    EXPECT_EQ(prosa_entity_from_code(expected[i].first), PROSA_ENTITY_MAP[i].second);
  }
  // Code lookup is case-sensitive, and an unlisted code gives nullopt.
  EXPECT_EQ(prosa_entity_from_code("org"), std::nullopt);
  EXPECT_EQ(prosa_entity_from_code("QTY"), std::nullopt);

  ASSERT_EQ(DEFAULT_PROSA_SUPPORTED_PII_ENTITIES.size(), 3u);
  EXPECT_EQ(DEFAULT_PROSA_SUPPORTED_PII_ENTITIES[0], "PERSON");
  EXPECT_EQ(DEFAULT_PROSA_SUPPORTED_PII_ENTITIES[1], "ORGANIZATION");
  EXPECT_EQ(DEFAULT_PROSA_SUPPORTED_PII_ENTITIES[2], "LOCATION");

  EXPECT_EQ(ProsaNERConstant::RESPONSE_TIMEOUT, 100);
  EXPECT_EQ(ProsaNERConstant::DEFAULT_SCORE, 0.5);
  using P = ProsaNERConstant;
  // The expected side is std::string, so EXPECT_EQ compares contents and not the const char*
  // pointers.
  const std::pair<const char*, std::string> strings[] = {
      {P::HEADER_CONTENT_TYPE_KEY, "Content-Type"},
      {P::HEADER_CONTENT_TYPE_VAL, "application/json"},
      {P::HEADER_X_API_KEY_KEY, "x-api-key"},
      {P::HEADER_USER_AGENT, "User-Agent"},
      {P::HEADER_USER_AGENT_VAL, "NUBO-Privacy"},
      {P::ID_LANGUAGE, "id"},
      {P::VERSION_CUSTOM_NER, "1.0"},
      {P::PAYLOAD_VERSION_KEY, "version"},
      {P::PAYLOAD_VERSION_VAL, "v2"},
      {P::PAYLOAD_TEXT_KEY, "text"},
      {P::ENTITY_TYPE_KEY, "entity_type"},
      {P::START_KEY, "start"},
      {P::START_IDX_KEY, "begin_offset"},
      {P::END_KEY, "end"},
      {P::LENGTH_KEY, "length"},
      {P::SCORE_KEY, "score"},
      {P::RECOGNITION_METADATA_KEY, "recognition_metadata"},
      {P::NAME_KEY, "name"},
      {P::ENTITY_KEY, "type"},
  };
  for (const auto& [actual, expected_value] : strings) {
    EXPECT_EQ(actual, expected_value);
  }
}

}  // namespace
}  // namespace nubo_privacy::pii_detector
