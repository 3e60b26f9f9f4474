// The entity-type vocabulary the detectors and the anonymizer speak, the detection record the
// package hands out, and the fixed values of the Prosa NER integration.
//
// `Entities` behaves like a string enumeration: each member is a constant whose value is the
// entity-type string that reaches results, mappings and placeholders. A member converts to
// std::string and std::string_view and compares equal to its value:
//
//   std::string type = Entities::KTP;           // "ID_KTP"
//   result.entity_type == Entities::ORGANIZATION_NAME   // compares with "ORGANIZATION"
//   entities_from_value("ID_KTP")               // Entities::KTP; "KTP" gives nullopt
//
// Everything here is a compile-time constant: safe to read from any thread.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "platform/presidio_analyzer/recognizer_result.hpp"

namespace nubo_privacy::pii_detector {

using PresidioRecognizerResult = presidio_analyzer::RecognizerResult;
// The detection record: the analysis library's own type, not a wrapper.
using RecognizerResult = PresidioRecognizerResult;

// Supported entities for PII detection. The 37 members are the only values; there is no default
// value. Copyable, comparable with each other and with strings (by value), hashable like their
// value.
class Entities {
 public:
  static const Entities KTP;
  static const Entities NPWP;
  static const Entities PROJECT;
  static const Entities ORGANIZATION_NAME;
  static const Entities EMPLOYEE_ID;
  static const Entities BRAND_NAME;
  static const Entities FAMILY_CARD_NUMBER;
  static const Entities FACEBOOK_ACCOUNT;
  static const Entities LINKEDIN_ACCOUNT;
  static const Entities BANK_ACCOUNT;
  static const Entities ID_BPJS_NUMBER;
  static const Entities EMAIL_ADDRESS;
  static const Entities PERSON;
  static const Entities PHONE_NUMBER;
  static const Entities IBAN_CODE;
  static const Entities CREDIT_CARD;
  static const Entities CRYPTO;
  static const Entities IP_ADDRESS;
  static const Entities LOCATION;
  static const Entities DATE_TIME;
  static const Entities NRP;
  static const Entities MEDICAL_LICENSE;
  static const Entities URL;
  static const Entities MONEY;
  static const Entities US_BANK_NUMBER;
  static const Entities US_DRIVER_LICENSE;
  static const Entities US_ITIN;
  static const Entities US_PASSPORT;
  static const Entities US_SSN;
  static const Entities OTHER_NAME;
  static const Entities GOD;
  static const Entities FACILITY;
  static const Entities PRODUCT;
  static const Entities EVENT;
  static const Entities TIME;
  static const Entities NUMBER;
  static const Entities MEASUREMENT;

  // Returns the entity-type string.
  constexpr std::string_view value() const noexcept { return value_; }
  // Returns the member name ("KTP" for the value "ID_KTP").
  constexpr std::string_view name() const noexcept { return name_; }
  // Returns the position of the member in declaration order, 0 to 36.
  constexpr std::size_t index() const noexcept { return index_; }

  operator std::string() const { return std::string(value_); }
  constexpr operator std::string_view() const noexcept { return value_; }

  friend constexpr bool operator==(const Entities& a, const Entities& b) noexcept {
    return a.index_ == b.index_;
  }
  friend constexpr bool operator==(const Entities& a, std::string_view b) noexcept {
    return a.value_ == b;
  }
  // Orders members as their values order, so they can key ordered containers beside strings.
  friend constexpr std::strong_ordering operator<=>(const Entities& a, const Entities& b) noexcept {
    return a.value_ <=> b.value_;
  }
  friend constexpr std::strong_ordering operator<=>(const Entities& a,
                                                    std::string_view b) noexcept {
    return a.value_ <=> b;
  }
  friend std::ostream& operator<<(std::ostream& os, const Entities& e) { return os << e.value_; }

 private:
  constexpr Entities(std::string_view name, std::string_view value, std::size_t index) noexcept
      : name_(name), value_(value), index_(index) {}

  std::string_view name_;
  std::string_view value_;
  std::size_t index_;
};

inline constexpr Entities Entities::KTP{"KTP", "ID_KTP", 0};
inline constexpr Entities Entities::NPWP{"NPWP", "ID_NPWP", 1};
inline constexpr Entities Entities::PROJECT{"PROJECT", "PROJECT", 2};
inline constexpr Entities Entities::ORGANIZATION_NAME{"ORGANIZATION_NAME", "ORGANIZATION", 3};
inline constexpr Entities Entities::EMPLOYEE_ID{"EMPLOYEE_ID", "EMPLOYEE_ID", 4};
inline constexpr Entities Entities::BRAND_NAME{"BRAND_NAME", "BRAND_NAME", 5};
inline constexpr Entities Entities::FAMILY_CARD_NUMBER{"FAMILY_CARD_NUMBER", "FAMILY_CARD_NUMBER",
                                                       6};
inline constexpr Entities Entities::FACEBOOK_ACCOUNT{"FACEBOOK_ACCOUNT", "FACEBOOK_ACCOUNT", 7};
inline constexpr Entities Entities::LINKEDIN_ACCOUNT{"LINKEDIN_ACCOUNT", "LINKEDIN_ACCOUNT", 8};
inline constexpr Entities Entities::BANK_ACCOUNT{"BANK_ACCOUNT", "BANK_ACCOUNT", 9};
inline constexpr Entities Entities::ID_BPJS_NUMBER{"ID_BPJS_NUMBER", "ID_BPJS_NUMBER", 10};
inline constexpr Entities Entities::EMAIL_ADDRESS{"EMAIL_ADDRESS", "EMAIL_ADDRESS", 11};
inline constexpr Entities Entities::PERSON{"PERSON", "PERSON", 12};
inline constexpr Entities Entities::PHONE_NUMBER{"PHONE_NUMBER", "PHONE_NUMBER", 13};
inline constexpr Entities Entities::IBAN_CODE{"IBAN_CODE", "IBAN_CODE", 14};
inline constexpr Entities Entities::CREDIT_CARD{"CREDIT_CARD", "CREDIT_CARD", 15};
inline constexpr Entities Entities::CRYPTO{"CRYPTO", "CRYPTO", 16};
inline constexpr Entities Entities::IP_ADDRESS{"IP_ADDRESS", "IP_ADDRESS", 17};
inline constexpr Entities Entities::LOCATION{"LOCATION", "LOCATION", 18};
inline constexpr Entities Entities::DATE_TIME{"DATE_TIME", "DATE_TIME", 19};
inline constexpr Entities Entities::NRP{"NRP", "NRP", 20};
inline constexpr Entities Entities::MEDICAL_LICENSE{"MEDICAL_LICENSE", "MEDICAL_LICENSE", 21};
inline constexpr Entities Entities::URL{"URL", "URL", 22};
inline constexpr Entities Entities::MONEY{"MONEY", "MONEY", 23};
inline constexpr Entities Entities::US_BANK_NUMBER{"US_BANK_NUMBER", "US_BANK_NUMBER", 24};
inline constexpr Entities Entities::US_DRIVER_LICENSE{"US_DRIVER_LICENSE", "US_DRIVER_LICENSE", 25};
inline constexpr Entities Entities::US_ITIN{"US_ITIN", "US_ITIN", 26};
inline constexpr Entities Entities::US_PASSPORT{"US_PASSPORT", "US_PASSPORT", 27};
inline constexpr Entities Entities::US_SSN{"US_SSN", "US_SSN", 28};
inline constexpr Entities Entities::OTHER_NAME{"OTHER_NAME", "OTHER_NAME", 29};
inline constexpr Entities Entities::GOD{"GOD", "GOD", 30};
inline constexpr Entities Entities::FACILITY{"FACILITY", "FACILITY", 31};
inline constexpr Entities Entities::PRODUCT{"PRODUCT", "PRODUCT", 32};
inline constexpr Entities Entities::EVENT{"EVENT", "EVENT", 33};
inline constexpr Entities Entities::TIME{"TIME", "TIME", 34};
inline constexpr Entities Entities::NUMBER{"NUMBER", "NUMBER", 35};
inline constexpr Entities Entities::MEASUREMENT{"MEASUREMENT", "MEASUREMENT", 36};

// Every member, in declaration order.
inline constexpr std::array ALL_ENTITIES = {Entities::KTP,
                                            Entities::NPWP,
                                            Entities::PROJECT,
                                            Entities::ORGANIZATION_NAME,
                                            Entities::EMPLOYEE_ID,
                                            Entities::BRAND_NAME,
                                            Entities::FAMILY_CARD_NUMBER,
                                            Entities::FACEBOOK_ACCOUNT,
                                            Entities::LINKEDIN_ACCOUNT,
                                            Entities::BANK_ACCOUNT,
                                            Entities::ID_BPJS_NUMBER,
                                            Entities::EMAIL_ADDRESS,
                                            Entities::PERSON,
                                            Entities::PHONE_NUMBER,
                                            Entities::IBAN_CODE,
                                            Entities::CREDIT_CARD,
                                            Entities::CRYPTO,
                                            Entities::IP_ADDRESS,
                                            Entities::LOCATION,
                                            Entities::DATE_TIME,
                                            Entities::NRP,
                                            Entities::MEDICAL_LICENSE,
                                            Entities::URL,
                                            Entities::MONEY,
                                            Entities::US_BANK_NUMBER,
                                            Entities::US_DRIVER_LICENSE,
                                            Entities::US_ITIN,
                                            Entities::US_PASSPORT,
                                            Entities::US_SSN,
                                            Entities::OTHER_NAME,
                                            Entities::GOD,
                                            Entities::FACILITY,
                                            Entities::PRODUCT,
                                            Entities::EVENT,
                                            Entities::TIME,
                                            Entities::NUMBER,
                                            Entities::MEASUREMENT};

// Returns the entity-type string of `e`.
inline std::string to_string(const Entities& e) { return std::string(e.value()); }

// Returns the member whose value is `value`, or nullopt ("ID_KTP" gives KTP, "KTP" nothing).
std::optional<Entities> entities_from_value(std::string_view value) noexcept;

// The values of every member, in member order: the default supported entities of the
// recognizers that call the in-house NER web service.
inline constexpr std::array<std::string_view, ALL_ENTITIES.size()> NUBO_PRIVACY_ENTITIES = [] {
  std::array<std::string_view, ALL_ENTITIES.size()> values{};
  for (std::size_t i = 0; i < ALL_ENTITIES.size(); ++i) values[i] = ALL_ENTITIES[i].value();
  return values;
}();

// The fixed values of the Prosa NER integration. Never instantiated.
struct ProsaNERConstant {
  static constexpr const char* HEADER_CONTENT_TYPE_KEY = "Content-Type";
  static constexpr const char* HEADER_CONTENT_TYPE_VAL = "application/json";
  static constexpr const char* HEADER_X_API_KEY_KEY = "x-api-key";
  static constexpr const char* HEADER_USER_AGENT = "User-Agent";
  static constexpr const char* HEADER_USER_AGENT_VAL = "NUBO-Privacy";
  static constexpr const char* ID_LANGUAGE = "id";
  static constexpr const char* VERSION_CUSTOM_NER = "1.0";
  static constexpr const char* PAYLOAD_VERSION_KEY = "version";
  static constexpr const char* PAYLOAD_VERSION_VAL = "v2";
  static constexpr const char* PAYLOAD_TEXT_KEY = "text";
  static constexpr int RESPONSE_TIMEOUT = 100;  // whole seconds
  static constexpr const char* ENTITY_TYPE_KEY = "entity_type";
  static constexpr const char* START_KEY = "start";
  static constexpr const char* START_IDX_KEY = "begin_offset";
  static constexpr const char* END_KEY = "end";
  static constexpr const char* LENGTH_KEY = "length";
  static constexpr const char* SCORE_KEY = "score";
  static constexpr double DEFAULT_SCORE = 0.5;
  static constexpr const char* RECOGNITION_METADATA_KEY = "recognition_metadata";
  static constexpr const char* NAME_KEY = "name";
  static constexpr const char* ENTITY_KEY = "type";

  ProsaNERConstant() = delete;
};

// The Prosa API's entity-type codes and the members they map to, in this order.
inline constexpr std::array<std::pair<std::string_view, Entities>, 12> PROSA_ENTITY_MAP = {{
    {"OTN", Entities::OTHER_NAME},
    {"PER", Entities::PERSON},
    {"GOD", Entities::GOD},
    {"ORG", Entities::ORGANIZATION_NAME},
    {"LOC", Entities::LOCATION},
    {"FAC", Entities::FACILITY},
    {"PRO", Entities::PRODUCT},
    {"EVT", Entities::EVENT},
    {"TME", Entities::TIME},
    {"DTE", Entities::DATE_TIME},
    {"NUM", Entities::NUMBER},
    {"MEA", Entities::MEASUREMENT},
}};

// Returns the member a Prosa entity-type code maps to, or nullopt for a code outside the map.
std::optional<Entities> prosa_entity_from_code(std::string_view code) noexcept;

// The Prosa recognizer's default supported entities.
inline constexpr std::array<Entities, 3> DEFAULT_PROSA_SUPPORTED_PII_ENTITIES = {
    Entities::PERSON, Entities::ORGANIZATION_NAME, Entities::LOCATION};

}  // namespace nubo_privacy::pii_detector

// Hashes a member like its value, so members and values are interchangeable as keys.
template <>
struct std::hash<nubo_privacy::pii_detector::Entities> {
  std::size_t operator()(const nubo_privacy::pii_detector::Entities& e) const noexcept {
    return std::hash<std::string_view>{}(e.value());
  }
};
