/*
 * Tests the answer conversion without a network. Known codes become results in answer order and
 * unknown ones are skipped. Null offsets raise the typed invalid-response error, and every other
 * bad shape raises std::invalid_argument. Further tests check what the constructor stores and how
 * the post-processing filter chooses types.
 */
#include "nubo_privacy/pii_detector/recognizer/prosa_remote_recognizer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "nubo_privacy/exceptions.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

using presidio_analyzer::RecognizerResult;
using Json = nlohmann::ordered_json;

// An answer entity with the three keys the conversion reads; any of them may be given as null.
Json entity(Json type, Json begin, Json length) {
  return Json::object({{"type", type}, {"begin_offset", begin}, {"length", length}});
}

// Converts against a text of 40 code points unless told otherwise, so spans ending at 40 still
// fit.
std::vector<RecognizerResult> convert(const Json& answer, std::size_t text_length = 40) {
  return ProsaRemoteRecognizer::_convert_response_to_recognizer_result(answer, text_length);
}

struct Span {
  std::string type;
  std::size_t start;
  std::size_t end;
  bool operator==(const Span&) const = default;
};

// Keeps only type and span, so results can be compared as plain values.
std::vector<Span> spans_of(const std::vector<RecognizerResult>& results) {
  std::vector<Span> spans;
  for (const auto& r : results) spans.push_back({r.entity_type, r.start, r.end});
  return spans;
}

TEST(ProsaConversionTest, MapsKnownCodesInAnswerOrderAndSkipsTheRest) {
  // Three members are read in order: "XYZ" with null offsets and "ABC" with none are skipped as
  // unknown codes, duplicates are kept, and the empty list adds nothing; ORG at 10 with length 3
  // ends at 13.
  const Json answer = Json::object(
      {{"entities", Json::array({entity("PER", 0, 4), entity("XYZ", nullptr, nullptr),
                                 Json::object({{"type", "ABC"}}), entity("ORG", 10, 3)})},
       {"more", Json::array({entity("PER", 0, 4), entity("EVT", 20, 5), entity("PER", 0, 4)})},
       {"empty", Json::array()}});
  const auto results = convert(answer);
  EXPECT_EQ(spans_of(results), (std::vector<Span>{{"PERSON", 0, 4},
                                                  {"ORGANIZATION", 10, 13},
                                                  {"PERSON", 0, 4},
                                                  {"EVENT", 20, 25},
                                                  {"PERSON", 0, 4}}));
  for (const auto& r : results) {
    EXPECT_DOUBLE_EQ(r.score, 0.5);
    ASSERT_TRUE(r.recognition_metadata);
    EXPECT_EQ(*r.recognition_metadata, Json::object({{"name", r.entity_type}}));
    // The conversion never sets an explanation.
    EXPECT_FALSE(r.analysis_explanation);
  }
  EXPECT_TRUE(convert(Json::object()).empty());
  EXPECT_TRUE(convert(Json::object({{"entities", Json::array()}})).empty());
  // Every code of the map, and a start of 0.
  const std::vector<std::pair<const char*, const char*>> codes = {
      {"OTN", "OTHER_NAME"}, {"PER", "PERSON"},    {"GOD", "GOD"},     {"ORG", "ORGANIZATION"},
      {"LOC", "LOCATION"},   {"FAC", "FACILITY"},  {"PRO", "PRODUCT"}, {"EVT", "EVENT"},
      {"TME", "TIME"},       {"DTE", "DATE_TIME"}, {"NUM", "NUMBER"},  {"MEA", "MEASUREMENT"}};
  // Each code is checked on its own with the span (0, 1), which also covers a start of 0.
  for (const auto& [code, type] : codes) {
    EXPECT_EQ(spans_of(convert(Json::object({{"e", Json::array({entity(code, 0, 1)})}}))),
              (std::vector<Span>{{type, 0, 1}}))
        << code;
  }
}

TEST(ProsaConversionTest, NullOffsetOfAKnownTypeIsAnInvalidResponseWithItsReason) {
  // A null begin and a null length each give the same error.
  for (const Json& e : {entity("PER", nullptr, 4), entity("LOC", 0, nullptr)}) {
    SCOPED_TRACE(e.dump());
    try {
      convert(Json::object({{"entities", Json::array({e})}}));
      ADD_FAILURE() << "no error";
    } catch (const RemoteRecognizerInvalidResponseError& error) {
      EXPECT_EQ(error.message(), RemoteRecognizerInvalidResponseError::kDefaultMessage);
      // The diagnostics hold exactly the class, recognizer and reason, with nothing taken from the
      // answer itself.
      EXPECT_EQ(error.debug_info().to_json(),
                Json::object({{"class_name", "RemoteRecognizerInvalidResponseError"},
                              {"recognizer", "ProsaRemoteRecognizer"},
                              {"reason", ProsaRemoteRecognizer::MISSING_OFFSET_REASON}}));
    }
  }
}

TEST(ProsaConversionTest, RejectsWrongShapesAndBadOffsets) {
  const auto in_list = [](Json e) { return Json::object({{"entities", Json::array({e})}}); };
  // 2^63 lies far past the 40-code-point text, so each offset is refused on its own before begin
  // plus length could wrap in 64 bits.
  const Json huge = Json(std::uint64_t{1} << 63);
  struct Case {
    const char* name;
    Json body;
  };
  const std::vector<Case> cases = {
      {"array body", Json::array()},
      {"member not a list", Json::object({{"entities", entity("PER", 0, 4)}})},
      {"null member", Json::object({{"entities", nullptr}})},
      {"entity not an object", in_list(Json("PER"))},
      {"no type", in_list(Json::object({{"begin_offset", 0}, {"length", 4}}))},
      {"numeric type", in_list(entity(7, 0, 4))},
      {"no begin_offset", in_list(Json::object({{"type", "PER"}, {"length", 4}}))},
      {"no length", in_list(Json::object({{"type", "PER"}, {"begin_offset", 0}}))},
      {"fractional begin", in_list(entity("PER", 1.5, 4))},
      {"string length", in_list(entity("PER", 0, "4"))},
      {"negative begin", in_list(entity("PER", -1, 4))},
      {"negative length", in_list(entity("PER", 4, -2))},
      {"past the text", in_list(entity("PER", 38, 3))},
      {"sum wraps", in_list(entity("PER", huge, huge))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(convert(c.body), std::invalid_argument);
  }
  // The boundary: 36 + 4 = 40 ends exactly at the text's end and is kept, while 38 + 3 = 41 above
  // is refused.
  EXPECT_EQ(convert(in_list(entity("PER", 36, 4))).size(), 1u);
}

TEST(ProsaConversionTest, ALengthOfZeroEndsWhereItStarts) {
  const Json body = Json::object(
      {{"entities",
        Json::array({entity("PER", 0, 4), entity("LOC", 3, 0), entity("ORG", 40, 0)})}});
  const auto results = convert(body);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[1].start, 3u);
  EXPECT_EQ(results[1].end, 3u);
  EXPECT_EQ(results[2].start, 40u);
  EXPECT_EQ(results[2].end, 40u);
}

TEST(ProsaRemoteRecognizerTest, ConstructionCopiesTheDefaultListAndBuildsHeaders) {
  ProsaRemoteRecognizer a({.prosa_api_url = "https://prosa.test/ner", .prosa_api_key = "k-1"});
  ProsaRemoteRecognizer b({.prosa_api_url = "", .prosa_api_key = ""});
  const std::vector<std::string> defaults = {"PERSON", "ORGANIZATION", "LOCATION"};
  EXPECT_EQ(a.get_supported_entities(), defaults);
  // Pushing to a's base list leaves b's lists unchanged, since each instance holds its own copy of
  // the defaults.
  a.supported_entities.push_back("EVENT");
  EXPECT_EQ(b.supported_entities, defaults);
  EXPECT_EQ(b.supported_entities_list, defaults);
  EXPECT_EQ(a.name, "ProsaRemoteRecognizer");
  // The language and version come from the recognizer's constants.
  EXPECT_EQ(a.supported_language, "id");
  EXPECT_EQ(a.version, "1.0");
  EXPECT_TRUE(a.context.empty());
  EXPECT_EQ(a.headers,
            (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"},
                                                              {"User-Agent", "NUBO-Privacy"},
                                                              {"x-api-key", "k-1"}}));
  EXPECT_EQ(b.prosa_api_url, "");
  // An explicit empty list is kept as given rather than replaced by the defaults, so nothing is
  // supported.
  ProsaRemoteRecognizer c({.supported_entities_list = std::vector<std::string>{}});
  EXPECT_TRUE(c.get_supported_entities().empty());
}

TEST(ProsaRemoteRecognizerTest, FilterKeepsRequestedTypesOrTheSupportedList) {
  ProsaRemoteRecognizer recognizer({.prosa_api_url = "u", .prosa_api_key = "k"});
  // The results go straight to _post_process without a network call; the repeated PERSON shows
  // that duplicates survive the filter.
  const std::vector<RecognizerResult> results = {
      {.entity_type = "PERSON", .start = 0, .end = 4},
      {.entity_type = "EVENT", .start = 5, .end = 9},
      {.entity_type = "LOCATION", .start = 10, .end = 14},
      {.entity_type = "PERSON", .start = 0, .end = 4},
  };
  using Requested = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    Requested entities;
    std::vector<std::string> types;
  };
  const std::vector<Case> cases = {
      {"none: supported list", std::nullopt, {"PERSON", "LOCATION", "PERSON"}},
      {"empty keeps nothing", std::vector<std::string>{}, {}},
      {"outside the supported list", std::vector<std::string>{"EVENT"}, {"EVENT"}},
      {"exact names", std::vector<std::string>{"person", "LOCATION"}, {"LOCATION"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> types;
    for (const auto& r : recognizer._post_process(results, c.entities)) {
      types.push_back(r.entity_type);
    }
    EXPECT_EQ(types, c.types);
  }
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
