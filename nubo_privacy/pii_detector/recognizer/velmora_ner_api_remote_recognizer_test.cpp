/*
 * Checks how the synchronous recognizer turns a remote named-entity service's JSON answer into
 * `RecognizerResult`s, and how the synchronous and asynchronous recognizers are configured. Small
 * helpers build answer bodies, so each test can set the type, offsets and score of every entity,
 * including values of the wrong JSON type. The conversion tests cover filtering by requested type,
 * the attached metadata and explanation, and empty answers. They also cover the rule that any
 * malformed entity rejects the whole answer with `std::invalid_argument`, while unusual but
 * in-range spans and scores are accepted. The construction tests check defaults, how the entity
 * vocabulary falls back, and that a client certificate and key must be given together.
 */
#include "nubo_privacy/pii_detector/recognizer/velmora_ner_api_remote_recognizer.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/constants.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

using presidio_analyzer::RecognizerResult;
using Json = nlohmann::ordered_json;
using Sync = VelmoraNerApiRemoteRecognizer;
using Async = VelmoraNerApiRemoteRecognizerAsync;

// Fixes the recognizer name to "Recognizer" and uses the default explanation. With the default
// text length of 40, an end of 40 is still inside the text and 41 is past it.
std::vector<RecognizerResult> convert(const std::vector<std::string>& entities, const Json& answer,
                                      std::size_t text_length = 40) {
  return Sync::convert_response_to_recognizer_result(entities, answer, text_length, "Recognizer",
                                                     Sync::DEFAULT_EXPLANATION);
}

// Offsets and score are taken as raw JSON, so callers can pass strings, booleans, null or
// fractions to exercise rejection.
Json entity(const std::string& type, Json start, Json end, Json score) {
  return Json::object({{"entity_type", type}, {"start", start}, {"end", end}, {"score", score}});
}

// Wraps entities in the `{"entities": [...]}` shape the conversion reads.
Json answer(std::vector<Json> entities) {
  return Json::object({{"entities", Json(std::move(entities))}});
}

std::vector<std::string> types_of(const std::vector<RecognizerResult>& results) {
  std::vector<std::string> types;
  for (const auto& r : results) types.push_back(r.entity_type);
  return types;
}

// An empty request list keeps every entity, even a type outside the vocabulary. Matching is
// case-sensitive, so "person" keeps nothing. Kept entities stay in answer order, and duplicates
// are not merged.
TEST(VelmoraNerApiConversionTest, KeepsRequestedTypesInAnswerOrderWithDuplicates) {
  const Json body = answer({entity("PERSON", 0, 4, 0.9), entity("LOCATION", 16, 23, 0.8),
                            entity("PERSON", 2, 4, 0.7), entity("PERSON", 2, 4, 0.7),
                            entity("NOT_IN_VOCABULARY", 5, 8, 1)});
  struct Case {
    std::vector<std::string> entities;
    std::vector<std::string> types;
  };
  const std::vector<Case> cases = {
      {{}, {"PERSON", "LOCATION", "PERSON", "PERSON", "NOT_IN_VOCABULARY"}},
      {{"PERSON"}, {"PERSON", "PERSON", "PERSON"}},
      {{"person"}, {}},
      {{"LOCATION", "NOT_IN_VOCABULARY"}, {"LOCATION", "NOT_IN_VOCABULARY"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.entities));
    EXPECT_EQ(types_of(convert(c.entities, body)), c.types);
  }
  // With PERSON only, the three kept entries are at 0–4, 2–4 and 2–4. Entries 1 and 2 are the
  // duplicated entity and must compare equal.
  const auto results = convert({"PERSON"}, body);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[1].start, 2u);
  EXPECT_EQ(results[1].end, 4u);
  EXPECT_DOUBLE_EQ(results[1].score, 0.7);
  EXPECT_EQ(results[1], results[2]);
}

TEST(VelmoraNerApiConversionTest, ResultsCarryNameMetadataAndExplanation) {
  // The metadata name is the entity type. The textual explanation comes from the default
  // explanation with the type filled in, not from the "Recognizer" name passed in, which appears
  // only as the explanation's recognizer.
  const auto results = convert({}, answer({entity("NOT_IN_VOCABULARY", 0, 4, 1)}));
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].recognition_metadata);
  EXPECT_EQ(*results[0].recognition_metadata, Json::object({{"name", "NOT_IN_VOCABULARY"}}));
  ASSERT_TRUE(results[0].analysis_explanation);
  const auto& explanation = *results[0].analysis_explanation;
  EXPECT_EQ(explanation.recognizer, "Recognizer");
  EXPECT_DOUBLE_EQ(explanation.original_score, 1.0);
  EXPECT_EQ(explanation.textual_explanation,
            "Identified as NOT_IN_VOCABULARY by VelmoraNerApiRemoteRecognizer's Named Entity "
            "Recognition");
  EXPECT_FALSE(explanation.pattern_name);
}

// A missing "entities" key, an empty list and unrelated keys all mean "nothing found" rather than
// an error.
TEST(VelmoraNerApiConversionTest, EmptyAnswersGiveNoResults) {
  EXPECT_TRUE(convert({}, Json::object()).empty());
  EXPECT_TRUE(convert({}, answer({})).empty());
  EXPECT_TRUE(convert({}, Json::object({{"other", 1}})).empty());
}

// Each case must throw. Offsets must be non-negative integers with start <= end <= text length;
// integer-valued floats, strings and booleans are refused. The score must be a number, not a
// string, boolean or null.
TEST(VelmoraNerApiConversionTest, RejectsWrongShapesAndBadValues) {
  const Json ok = entity("PERSON", 0, 4, 0.5);
  // Copies the valid entity and drops one required key, so exactly one field is missing per case.
  const auto without = [&](const char* key) {
    Json e = ok;
    e.erase(key);
    return answer({e});
  };
  struct Case {
    const char* name;
    Json body;
  };
  const std::vector<Case> cases = {
      {"array body", Json::array({ok})},
      {"null entities", Json::object({{"entities", nullptr}})},
      {"object entities", Json::object({{"entities", ok}})},
      {"entity not an object", answer({Json("PERSON")})},
      {"no entity_type", without("entity_type")},
      {"no start", without("start")},
      {"no end", without("end")},
      {"no score", without("score")},
      {"numeric type",
       answer({Json::object({{"entity_type", 3}, {"start", 0}, {"end", 4}, {"score", 0.5}})})},
      {"fractional start", answer({entity("PERSON", 0.0, 4, 0.5)})},
      {"string end", answer({entity("PERSON", 0, "4", 0.5)})},
      {"boolean start", answer({entity("PERSON", false, 4, 0.5)})},
      {"negative start", answer({entity("PERSON", -1, 4, 0.5)})},
      {"reversed span", answer({entity("PERSON", 5, 4, 0.5)})},
      {"end past the text", answer({entity("PERSON", 0, 41, 0.5)})},
      {"huge end", answer({entity("PERSON", 0, Json(18446744073709551615ULL), 0.5)})},
      {"string score", answer({entity("PERSON", 0, 4, "0.9")})},
      {"boolean score", answer({entity("PERSON", 0, 4, true)})},
      {"null score", answer({entity("PERSON", 0, 4, nullptr)})},
      {"good then bad", answer({ok, entity("PERSON", 0, 99, 0.5)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(convert({}, c.body), std::invalid_argument);
  }
  // An entity that is not kept is not looked at beyond its type.
  EXPECT_EQ(convert({"LOCATION"}, without("score")).size(), 0u);
}

// What the service may say that still fits the text: taken as it comes, and never at the cost of
// the valid entities beside it.
TEST(VelmoraNerApiConversionTest, KeepsEmptySpansAndAnyFiniteScore) {
  // The valid LOCATION entity goes first in every answer, proving that an unusual neighbour
  // neither drops it nor reorders it.
  const Json ok = entity("LOCATION", 16, 23, 0.8);
  struct Case {
    const char* name;
    Json entity;
    std::size_t start;
    std::size_t end;
    double score;
  };
  // An empty span is allowed anywhere, including at offset 40, which equals the text length.
  // Scores are not clamped to 0–1, and an integer score such as 3 comes back as 3.0 in both the
  // result and the explanation.
  const std::vector<Case> cases = {
      {"empty span", entity("PERSON", 4, 4, 0.5), 4, 4, 0.5},
      {"empty span at the end", entity("PERSON", 40, 40, 0.5), 40, 40, 0.5},
      {"score above one", entity("PERSON", 0, 4, 1.5), 0, 4, 1.5},
      {"negative score", entity("PERSON", 0, 4, -0.1), 0, 4, -0.1},
      {"integer score", entity("PERSON", 0, 4, 3), 0, 4, 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto results = convert({}, answer({ok, c.entity}));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].entity_type, "LOCATION");
    EXPECT_EQ(results[1].start, c.start);
    EXPECT_EQ(results[1].end, c.end);
    EXPECT_DOUBLE_EQ(results[1].score, c.score);
    EXPECT_DOUBLE_EQ(results[1].analysis_explanation->original_score, c.score);
  }
}

TEST(VelmoraNerApiConversionTest, OffsetsAreBoundedByTheTextInCodePoints) {
  // "é" is one code point but two UTF-8 bytes, so the bound is 9, not 10.
  const nubo_host::Text text("Café Budi");  // 9 code points, 10 bytes
  const auto bound = [&](int end) {
    return Sync::convert_response_to_recognizer_result({}, answer({entity("PERSON", 5, end, 1)}),
                                                       text.size(), "R", "{}");
  };
  // End 9 is accepted and slices to "Budi", while 10 would only fit a byte count, so it is
  // rejected.
  ASSERT_EQ(bound(9).size(), 1u);
  EXPECT_EQ(text.slice(5, 9), "Budi");
  EXPECT_THROW(bound(10), std::invalid_argument);
}

TEST(VelmoraNerApiRemoteRecognizerTest, ConstructionDefaults) {
  // Leaving the entity list out and passing an empty one both fall back to the full vocabulary.
  Sync a({.api_url = "https://ner.test/v1"});
  Sync b({.api_url = "https://ner.test/v1", .supported_entities = std::vector<std::string>{}});
  const std::vector<std::string> vocabulary(NUBO_PRIVACY_ENTITIES.begin(),
                                            NUBO_PRIVACY_ENTITIES.end());
  EXPECT_EQ(a.get_supported_entities(), vocabulary);
  EXPECT_EQ(b.get_supported_entities(), vocabulary);
  // Growing one instance's list leaves the other unchanged, so each recognizer holds its own copy.
  a.supported_entities.push_back("EXTRA");
  EXPECT_EQ(b.get_supported_entities(), vocabulary);
  EXPECT_EQ(a.name, "VelmoraNerApiRemoteRecognizer");
  EXPECT_EQ(a.supported_language, "en");
  EXPECT_EQ(a.version, "0.1.0");
  EXPECT_TRUE(a.context.empty());
  EXPECT_TRUE(a.api_headers.empty());
  // The configured `api_url` is exposed as `api_endpoint`, and the timeout defaults to 300.
  EXPECT_EQ(a.api_endpoint, "https://ner.test/v1");
  EXPECT_DOUBLE_EQ(a.api_timeout, 300.0);

  Sync c({.api_url = "u",
          .supported_entities = std::vector<std::string>{"PERSON"},
          .api_headers = {{"Authorization", "Bearer t"}},
          .api_timeout = 5.0,
          .supported_language = "id"});
  EXPECT_EQ(c.get_supported_entities(), std::vector<std::string>{"PERSON"});
  EXPECT_EQ(c.api_headers, (ApiHeaders{{"Authorization", "Bearer t"}}));
  EXPECT_EQ(c.supported_language, "id");
  EXPECT_DOUBLE_EQ(c.api_timeout, 5.0);
}

TEST(VelmoraNerApiRemoteRecognizerAsyncTest, ConstructionDefaultsAndCertificatePairing) {
  Async a({.api_url = "https://ner.test/v1"});
  EXPECT_EQ(a.name, "VelmoraNerApiRemoteRecognizerAsync");
  EXPECT_EQ(a.version, "0.1.0");
  // The default vocabulary holds 37 entity types.
  EXPECT_EQ(a.get_supported_entities().size(), 37u);
  EXPECT_DOUBLE_EQ(a.api_timeout, 300.0);
  EXPECT_DOUBLE_EQ(a.api_connect_timeout, 10.0);
  EXPECT_EQ(a.max_connections, 10);
  EXPECT_EQ(a.max_keepalive_connections, 5);
  EXPECT_DOUBLE_EQ(a.keepalive_expiry, 30.0);
  // No HTTP client exists right after construction.
  EXPECT_FALSE(a.has_client());

  struct Case {
    std::optional<std::string> cert;
    std::optional<std::string> key;
    const char* missing;  // nullptr: accepted
  };
  // A certificate and key must come as a pair, and an empty string counts as absent. The error
  // names whichever parameter is missing. Both absent or both empty is accepted.
  const std::vector<Case> cases = {
      {"client.pem", std::nullopt, "client_key_path"},
      {std::nullopt, "client.key", "client_cert_path"},
      {"client.pem", "", "client_key_path"},
      {"", "client.key", "client_cert_path"},
      {std::nullopt, std::nullopt, nullptr},
      {"", "", nullptr},
      {"missing.pem", "missing.key", nullptr},  // files are read only when a client is made
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.cert) + " " + testing::PrintToString(c.key));
    const auto make = [&] {
      Async r({.api_url = "u", .client_cert_path = c.cert, .client_key_path = c.key});
    };
    if (c.missing == nullptr) {
      EXPECT_NO_THROW(make());
      continue;
    }
    // A try/catch is used instead of `EXPECT_THROW` so the message and debug info can be
    // inspected.
    try {
      make();
      ADD_FAILURE() << "no error";
    } catch (const InvalidConfigError& e) {
      EXPECT_EQ(e.message(), InvalidConfigError::kDefaultMessage);
      // The debug info carries the error class name and the missing parameter, while the message
      // stays the class default.
      EXPECT_EQ(e.debug_info().to_json(),
                Json::object({{"class_name", "InvalidConfigError"}, {"parameter", c.missing}}));
    }
  }
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
