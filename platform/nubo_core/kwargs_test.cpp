/*
 * Tests Kwargs with gtest. The tests check that each literal lands in its intended KwargValue
 * alternative. They check that a missing key, a key given as None and a key of another type give
 * different answers from contains, is_none, get_if, get and at. They also check key order under
 * duplicates, set and erase, and that copies are independent. Each test builds its own Kwargs, so
 * the tests share no state.
 */
#include "platform/nubo_core/kwargs.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace nubo_core {
namespace {

TEST(KwargsTest, LiteralsPickTheirOwnAlternatives) {
  Kwargs kwargs{{"text", "hello"},
                {"count", 3},
                {"threshold", 0.5},
                {"flag", true},
                {"context", None{}},
                {"entities", std::vector<std::string>{"A"}},
                {"callable", Opaque(std::function<int()>([] { return 7; }))}};
  // A const char* literal must land in std::string and the int 3 in std::int64_t, not bool or
  // double.
  EXPECT_EQ(*kwargs.get_if<std::string>("text"), "hello");
  EXPECT_EQ(kwargs.get<std::int64_t>("count"), 3);
  EXPECT_EQ(kwargs.get<double>("threshold"), 0.5);
  EXPECT_EQ(kwargs.get<bool>("flag"), true);
  EXPECT_TRUE(kwargs.is_none("context"));
  EXPECT_EQ(kwargs.get<std::vector<std::string>>("entities"), std::vector<std::string>{"A"});
  // std::function is no alternative, so get_if unwraps the Opaque with any_cast.
  EXPECT_EQ((*kwargs.get_if<std::function<int()>>("callable"))(), 7);
}

TEST(KwargsTest, MissingNoneAndWrongTypeAreDistinct) {
  Kwargs kwargs{{"language", None{}}, {"text", std::int64_t{5}}};
  // Missing.
  EXPECT_FALSE(kwargs.contains("entities"));
  EXPECT_FALSE(kwargs.is_none("entities"));
  EXPECT_EQ(kwargs.find("entities"), nullptr);
  EXPECT_THROW(kwargs.at<std::string>("entities"), std::out_of_range);
  // None.
  EXPECT_TRUE(kwargs.contains("language"));
  EXPECT_TRUE(kwargs.is_none("language"));
  EXPECT_EQ(kwargs.get<std::string>("language"), std::nullopt);
  // Not a string.
  EXPECT_FALSE(kwargs.is_none("text"));
  EXPECT_EQ(kwargs.get_if<std::string>("text"), nullptr);
  // shared_ptr<int> takes the Opaque path, but the value holds an int64_t, so the result is
  // nullptr.
  EXPECT_EQ(kwargs.get_if<std::shared_ptr<int>>("text"), nullptr);
  EXPECT_THROW(kwargs.at<std::string>("text"), std::invalid_argument);
  // The same key that failed as a string reads as int64_t, so at throws only on a type mismatch.
  EXPECT_EQ(kwargs.at<std::int64_t>("text"), 5);
}

TEST(KwargsTest, SetKeepsFirstPositionAndEraseRemoves) {
  // The repeated "a" keeps position 0 and takes the value 3.
  Kwargs kwargs{{"a", 1}, {"b", 2}, {"a", 3}};
  kwargs.set("c", "x");
  kwargs.set("b", None{});
  std::vector<std::string> keys;
  for (const auto& [key, value] : kwargs) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(kwargs.get<std::int64_t>("a"), 3);
  EXPECT_TRUE(kwargs.is_none("b"));
  EXPECT_TRUE(kwargs.erase("a"));
  EXPECT_FALSE(kwargs.erase("a"));
  EXPECT_EQ(kwargs.size(), 2u);
}

TEST(KwargsTest, CopiesAreIndependent) {
  Kwargs original{{"text", "one"}};
  Kwargs copy = original;
  copy.set("text", "two");
  EXPECT_EQ(original.get<std::string>("text"), "one");
}

}  // namespace
}  // namespace nubo_core
