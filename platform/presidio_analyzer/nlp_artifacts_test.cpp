#include "platform/presidio_analyzer/nlp_artifacts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace presidio_analyzer {
namespace {

using ::testing::ElementsAre;

// Tokens given as strings are copied into the record: the strings may go, and so may the record
// a copy was taken of.
TEST(NlpArtifactsTest, AssignedTokensBelongToTheRecordAndItsCopies) {
  NlpArtifacts copy;
  {
    NlpArtifacts a;
    std::vector<std::string> tokens = {"Budi", "", "Straße"};
    std::vector<std::string> lemmas = {"budi", "", "strasse"};
    a.assign_tokens(tokens, {0, 5, 5}, lemmas);
    tokens.assign(3, std::string(40, 'x'));
    lemmas.assign(3, std::string(40, 'y'));
    copy = a;
  }
  EXPECT_THAT(copy.tokens(), ElementsAre("Budi", "", "Straße"));
  EXPECT_THAT(copy.lemmas(), ElementsAre("budi", "", "strasse"));
  EXPECT_THAT(copy.tokens_indices(), ElementsAre(0u, 5u, 5u));
}

TEST(NlpArtifactsTest, AssignTokensRefusesListsOfOtherSizes) {
  NlpArtifacts a;
  a.assign_tokens({"a"}, {0}, {"a"});
  EXPECT_THROW(a.assign_tokens({"a", "b"}, {0}, {"a", "b"}), std::invalid_argument);
  EXPECT_THROW(a.assign_tokens({"a"}, {0}, {}), std::invalid_argument);
  // A refused call leaves the record as it was.
  EXPECT_THAT(a.tokens(), ElementsAre("a"));
}

}  // namespace
}  // namespace presidio_analyzer
