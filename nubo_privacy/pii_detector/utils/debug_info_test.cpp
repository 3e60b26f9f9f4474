/*
 * Tests build_debug_info, which builds a PrivacyDebugInfo for the error class given as template
 * argument, optionally from a caught exception and a set of named fields. The checks cover four
 * things: the JSON holds the class name and the caught exception's type name but never its
 * message; keys come out in one fixed order; some fields are kept exactly as given; and language,
 * upstream error code and upstream request id are kept only when valid. Each validation test runs
 * a table of ValidationCase rows through the builder and compares has_value with the expected
 * outcome.
 */
#include "nubo_privacy/pii_detector/utils/debug_info.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace nubo_privacy::pii_detector::utils {
namespace {

// With no caught error and no fields, only the class_name key is written; unset keys are absent
// from the JSON, not written as null.
TEST(BuildDebugInfoTest, ClassAloneGivesOnlyClassName) {
  EXPECT_EQ(build_debug_info<InvalidInputError>().to_json().dump(),
            R"({"class_name":"InvalidInputError"})");
  EXPECT_EQ(build_debug_info<RemoteRecognizerTLSError>().class_name, "RemoteRecognizerTLSError");
}

// error_type is the caught exception's unqualified type name, for a standard exception and for one
// of the project's own error classes alike; the message text appears nowhere in the output.
TEST(BuildDebugInfoTest, CaughtErrorGivesItsTypeNameButNeverItsMessage) {
  const std::invalid_argument caught("Nomor KTP 3171234567890123 milik Budi");
  const PrivacyDebugInfo info = build_debug_info<ModelLoadError>(caught);
  EXPECT_EQ(info.to_json().dump(),
            R"({"class_name":"ModelLoadError","error_type":"invalid_argument"})");
  EXPECT_EQ(build_debug_info<ModelLoadError>(InvalidConfigError()).error_type,
            "InvalidConfigError");
}

// ordered_json keeps insertion order, so iterating items() reveals the order to_json writes keys
// in; the recognizer enum value is written as its class name.
TEST(BuildDebugInfoTest, AllKeysComeInFixedOrder) {
  const PrivacyDebugInfo info = build_debug_info<RemoteRecognizerServerError>(
      std::runtime_error("x"), {.parameter = "text",
                                .language = "id",
                                .recognizer = RecognizerName::VELMORA_NER_API,
                                .status_code = 503,
                                .upstream_error_code = "INVALID_ENTITY_TYPE",
                                .upstream_request_id = "0123456789abcdef0123456789ABCDEF",
                                .reason = "Fixed reason."});
  std::vector<std::string> keys;
  const nlohmann::ordered_json json = info.to_json();
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"class_name", "error_type", "parameter", "language",
                                            "recognizer", "status_code", "upstream_error_code",
                                            "upstream_request_id", "reason"}));
  EXPECT_EQ(info.error_type, "runtime_error");
  EXPECT_EQ(info.recognizer, "VelmoraNerApiRemoteRecognizer");
  EXPECT_EQ(info.status_code, 503);
}

// No validation applies to these fields: empty strings survive, and status_code is not
// range-checked, so 0 and 999 are both kept.
TEST(BuildDebugInfoTest, UnvalidatedKeysAreKeptAsGiven) {
  const PrivacyDebugInfo info = build_debug_info<InvalidConfigError>(
      {.parameter = "", .recognizer = "", .status_code = 0, .reason = ""});
  EXPECT_EQ(info.parameter, "");
  EXPECT_EQ(info.recognizer, "");
  EXPECT_EQ(info.status_code, 0);
  EXPECT_EQ(info.reason, "");
  EXPECT_EQ(build_debug_info<InvalidConfigError>({.status_code = 999}).status_code, 999);
}

// One row of a validation table: the input value and whether the builder is expected to keep it.
struct ValidationCase {
  const char* value;
  bool kept;
};

// Only the exact lowercase codes "id" and "en" are kept; other languages, upper case, a region
// suffix, empty and leading-space values become nullopt.
TEST(BuildDebugInfoTest, LanguageKeptOnlyWhenSupported) {
  const ValidationCase cases[] = {{"id", true},  {"en", true},     {"fr", false}, {"ID", false},
                                  {"EN", false}, {"en-US", false}, {"", false},   {" id", false}};
  for (const auto& c : cases) {
    const auto info = build_debug_info<UnsupportedLanguageError>({.language = c.value});
    // Streaming the value names the failing row in the test output.
    EXPECT_EQ(info.language.has_value(), c.kept) << c.value;
    if (c.kept) {
      EXPECT_EQ(info.language, c.value);
    }
  }
  // Leaving the field out also gives nullopt.
  EXPECT_FALSE(build_debug_info<UnsupportedLanguageError>().language.has_value());
}

TEST(BuildDebugInfoTest, UpstreamErrorCodeKeptOnlyWhenValid) {
  // longest is 64 characters, the largest length kept; too_long is 65 and dropped.
  const std::string longest = "A" + std::string(63, 'Z');
  const std::string too_long = longest + "Z";
  // Kept codes start with an uppercase ASCII letter and hold only uppercase ASCII letters, digits
  // and underscores; lowercase, a leading digit or underscore, spaces, hyphens and non-ASCII
  // letters are dropped. The c_str pointers stay valid because longest and too_long outlive the
  // loop.
  const ValidationCase cases[] = {{"INVALID_ENTITY_TYPE", true},
                                  {"A", true},
                                  {longest.c_str(), true},
                                  {"E42_X", true},
                                  {too_long.c_str(), false},
                                  {"invalid_entity_type", false},
                                  {"1ABC", false},
                                  {"_ABC", false},
                                  {"", false},
                                  {"ABC ", false},
                                  {"AB-C", false},
                                  {"ÄBC", false}};
  for (const auto& c : cases) {
    const auto info =
        build_debug_info<RemoteRecognizerRequestError>({.upstream_error_code = c.value});
    EXPECT_EQ(info.upstream_error_code.has_value(), c.kept) << c.value;
    if (c.kept) {
      EXPECT_EQ(info.upstream_error_code, c.value);
    }
  }
}

TEST(BuildDebugInfoTest, UpstreamRequestIdKeptOnlyWhenAUuid) {
  // Kept forms are 32 hex digits or the hyphenated 8-4-4-4-12 form, in either case; braces, a urn
  // prefix, surrounding whitespace or newline, misplaced or replaced hyphens, a short length, a
  // non-hex digit and the empty string are dropped.
  const ValidationCase cases[] = {{"0123456789abcdef0123456789abcdef", true},
                                  {"0123456789ABCDEF0123456789ABCDEF", true},
                                  {"123e4567-e89b-12d3-a456-426614174000", true},
                                  {"123E4567-E89B-12D3-A456-426614174000", true},
                                  {"0123456789abcdef0123456789abcde", false},
                                  {"0123456789abcdef0123456789abcdeg", false},
                                  {"{123e4567-e89b-12d3-a456-426614174000}", false},
                                  {"123e4567-e89b-12d3-a456-426614174000 ", false},
                                  {"urn:uuid:123e4567-e89b-12d3-a456-426614174000", false},
                                  {"123e4567e-89b-12d3-a456-426614174000", false},
                                  {"123e4567ae89ba12d3aa456a426614174000", false},
                                  {" 0123456789abcdef0123456789abcdef", false},
                                  {"0123456789abcdef0123456789abcdef\n", false},
                                  {"", false}};
  for (const auto& c : cases) {
    const auto info =
        build_debug_info<RemoteRecognizerRequestError>({.upstream_request_id = c.value});
    EXPECT_EQ(info.upstream_request_id.has_value(), c.kept) << c.value;
    if (c.kept) {
      EXPECT_EQ(info.upstream_request_id, c.value);
    }
  }
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::utils
