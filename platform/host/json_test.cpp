#include "platform/host/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "testing/peak_memory.hpp"

namespace nubo_host {
namespace {

TEST(JsonTest, NestingIsBoundedBeforeParsing) {
  const std::string at_limit = std::string(MAX_JSON_DEPTH, '[') + std::string(MAX_JSON_DEPTH, ']');
  EXPECT_TRUE(parse_json(at_limit).is_array());
  const std::string past = "[" + at_limit + "]";
  try {
    (void)parse_ordered_json(past);
    ADD_FAILURE() << "parsed";
  } catch (const JsonError& e) {
    EXPECT_TRUE(e.too_deep());
    EXPECT_EQ(e.byte(), MAX_JSON_DEPTH);
    EXPECT_STREQ(e.what(), "nested deeper than 512 levels (at byte 512)");
  }
  // Brackets inside strings, escaped quotes included, are text.
  const std::string in_strings = "[\"" + std::string(4 * MAX_JSON_DEPTH, '[') + "\\\"{\"]";
  EXPECT_EQ(parse_json(in_strings).size(), 1u);
  EXPECT_EQ(find_json_nesting_past("{\"a\":[{}]}", 2), 6u);
  EXPECT_EQ(find_json_nesting_past("{\"a\":[{}]}", 3), std::string_view::npos);
}

TEST(JsonTest, SyntaxErrorsNameTheByteNotTheText) {
  try {
    (void)parse_json("{\"secret-token\": tru}");
    ADD_FAILURE() << "parsed";
  } catch (const JsonError& e) {
    EXPECT_FALSE(e.too_deep());
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    EXPECT_GT(e.byte(), 0u);
  }
  EXPECT_THROW((void)parse_json(""), JsonError);
  EXPECT_THROW((void)parse_json("[1] 2"), JsonError);
}

// The dearest shapes of small values, each a megabyte of text, stay within the multiple the header
// states; a run of opening brackets is refused at once.
TEST(JsonTest, MemoryStaysInProportionToTheText) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer pads every block and holds freed ones back, so the peak measures its allocator,
  // not the parser's.
  GTEST_SKIP() << "the address sanitizer's allocator sets the peak";
#endif
  constexpr std::size_t kSize = std::size_t{1} << 20;
  auto repeated = [&](const std::string& open, const std::string& item, const std::string& close) {
    std::string text = open;
    while (text.size() + item.size() + close.size() < kSize) text += item;
    if (text.back() == ',') text.pop_back();
    return text + close;
  };
  const std::string shapes[] = {
      repeated("[", "{},", "]"), repeated("[", "[],", "]"),
      repeated("[", "0,", "]"),  repeated("{\"__metadata__\":[", "{},", "]}"),
      std::string(kSize, '['),
  };
  for (const auto& text : shapes) {
    SCOPED_TRACE(text.substr(0, 20));
    const auto growth = nubo_testing::peak_growth([&] {
      try {
        const auto value = parse_json(text);
        EXPECT_FALSE(value.is_null());
      } catch (const JsonError& e) {
        EXPECT_TRUE(e.too_deep());
      }
    });
    if (!growth) GTEST_SKIP() << "the kernel does not let the peak be reset";
    EXPECT_LT(*growth, static_cast<std::int64_t>(48 * kSize));
  }
}

}  // namespace
}  // namespace nubo_host
