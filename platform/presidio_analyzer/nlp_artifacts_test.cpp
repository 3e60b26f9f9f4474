#include "platform/presidio_analyzer/nlp_artifacts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace presidio_analyzer {
namespace {

// Each string reads back as pushed, with its length in code points, whatever its script, and
// a string pushed from a view into the list itself survives the buffer's growth.
TEST(StringListTest, HoldsStringsAndTheirCodePointLengths) {
  struct Case {
    std::string text;
    std::size_t code_points;
  };
  const std::vector<Case> cases = {
      {"Nomor", 5}, {"Straße", 6}, {"", 0}, {"İstanbul", 8}, {"日本", 2}, {"_9", 2}, {"😀x", 2},
  };
  StringList list;
  std::vector<std::string> plain;
  for (const Case& c : cases) {
    list.push_back(c.text);
    plain.push_back(c.text);
  }
  for (int round = 0; round < 64; ++round) {  // enough to grow the buffer several times
    list.push_back(list[1]);
    plain.push_back(plain[1]);
  }
  ASSERT_EQ(list.size(), plain.size());
  EXPECT_EQ(list, plain);
  EXPECT_EQ(list.to_vector(), plain);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(list[i], cases[i].text);
    EXPECT_EQ(list.code_points(i), cases[i].code_points) << cases[i].text;
  }
  EXPECT_EQ(list.code_points(list.size() - 1), 6u);
  EXPECT_EQ(std::vector<std::string>(list.begin() + 1, list.begin() + 3),
            (std::vector<std::string>{"Straße", ""}));

  char* edited = list.append("ABC");
  edited[0] = 'a';
  EXPECT_EQ(list.back(), "aBC");
  EXPECT_FALSE(list == StringList(plain));
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list, StringList{});
}

}  // namespace
}  // namespace presidio_analyzer
