// What the example programs print: the anonymiser's store as JSON, written as it is walked, is
// what nlohmann::ordered_json prints for the same store built key by key.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "examples/example_mapping.hpp"

namespace {

using nubo_privacy::pii_detector::utils::MappingDataType;

// The store built as an ordered JSON object, one key at a time, and printed whole.
std::string dumped(const MappingDataType& mapping, int indent) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [entity_type, inner] : mapping) {
    nlohmann::ordered_json pairs = nlohmann::ordered_json::object();
    for (const auto& [key, value] : inner) pairs[key] = value;
    out[entity_type] = std::move(pairs);
  }
  return out.dump(indent);
}

std::string written(const MappingDataType& mapping, int indent) {
  std::ostringstream out;
  examples::write_json(out, mapping, indent);
  return out.str();
}

TEST(ExampleMappingTest, WritesWhatTheJsonLibraryPrints) {
  MappingDataType several;
  several["ID_KTP"]["<ID_KTP_1>"] = "3171014112900001";
  several["ID_KTP"]["<ID_KTP_2>"] = "3171014112900002";
  several["PERSON"]["<PERSON_1>"] = "Budi \"Bud\" Santosô";
  several["PERSON"]["<PERSON_2>"] =
      "a\\b\nc\td\x01"
      "e\x7f";
  several["EMPTY"];
  several["URL"]["<URL_1>"] = "https://contoh.co.id/~budi?a=1&b=2";
  MappingDataType one_empty_type;
  one_empty_type["PERSON"];
  const std::vector<std::pair<const char*, MappingDataType>> cases = {
      {"empty store", MappingDataType{}},
      {"one type without pairs", one_empty_type},
      {"several types, escapes and UTF-8", several},
  };
  for (const auto& [name, mapping] : cases) {
    for (int indent : {-1, 0, 2, 4}) {
      SCOPED_TRACE(std::string(name) + ", indent " + std::to_string(indent));
      EXPECT_EQ(written(mapping, indent), dumped(mapping, indent));
    }
  }
  const std::string start = "{\n  \"ID_KTP\": {\n    \"<ID_KTP_1>\": \"3171014112900001\",\n";
  EXPECT_EQ(written(several, 2).substr(0, start.size()), start);
}

}  // namespace
