/*
 * Tests TokenAwareTextChunker against a tokenizer whose public switches make each capability fail
 * in turn and whose cut modes mimic words, single characters, doubled tokens and sub-word pieces.
 * Table-driven cases pin down the budget arithmetic, the exact spans for small texts, the error
 * type and reason of every failure, and the boundary search. A seeded random test checks that
 * spans tile arbitrary texts and fit the budget when retokenized. With the default of 2 special
 * tokens, a max_tokens of N leaves N - 2 tokens of content.
 */
#include "nubo_privacy/pii_detector/utils/text_chunker.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "nubo_privacy/exceptions.hpp"
#include "platform/host/text.hpp"
#include "testing/word_spans.hpp"

namespace nubo_privacy::pii_detector::utils {
namespace {

// How the test tokenizer cuts text into tokens.
enum class Cut {
  kWordsAndMarks,  // a run of letters or digits is one token, every other non-space one token
  kCharacters,     // every non-space character is one token
  kDoubled,        // every non-space character gives two tokens with its one-character span
  kPieces,         // words cut into pieces of three from their own start (like sub-words)
  kNothing,        // no token at all
};

class TestTokenizer : public ChunkingTokenizer {
 public:
  explicit TestTokenizer(Cut cut) : cut_(cut) {}

  std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> offset_mapping(
      std::u32string_view text) override {
    // The call is counted before any switch is checked, so a test can confirm the chunker never
    // asked for offsets.
    ++calls;
    if (offsets_unsupported) throw TokenizerCapabilityError("no offsets");
    if (no_offsets) return std::nullopt;
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    // A zero-length span ahead of the real ones trips the chunker's unusable-span check.
    if (empty_token) out.emplace_back(0, 0);
    const bool words = cut_ == Cut::kWordsAndMarks || cut_ == Cut::kPieces;
    for (const auto& [i, j] : nubo_testing::word_spans(text, words)) {
      if (cut_ == Cut::kPieces) {
        // Pieces restart at each word's own start, so a slice that begins mid-word is cut
        // differently: abcdefg gives abc, def, g, but from b it gives bcd, efg.
        for (std::size_t p = i; p < j; p += 3) out.emplace_back(p, std::min(p + 3, j));
      } else if (cut_ == Cut::kDoubled) {
        // Two tokens per character means no non-empty prefix fits a one-token budget.
        out.emplace_back(i, j);
        out.emplace_back(i, j);
      } else if (cut_ != Cut::kNothing) {
        out.emplace_back(i, j);
      }
    }
    return out;
  }
  std::int64_t num_special_tokens_to_add(bool pair) override {
    if (no_special_count) throw TokenizerCapabilityError("no special-token count");
    // The chunker asks only with pair false, so special alone feeds its budget.
    return pair ? 3 : special;
  }
  std::optional<std::int64_t> model_max_length() const override { return max_length; }

  std::int64_t special = 2;
  // A length of 512 gives a derived limit of 460 when no override applies.
  std::optional<std::int64_t> max_length = 512;
  bool offsets_unsupported = false;
  bool no_offsets = false;
  bool empty_token = false;
  bool no_special_count = false;
  int calls = 0;

 private:
  Cut cut_;
};

std::vector<ChunkSpan> split(std::shared_ptr<TestTokenizer> tokenizer,
                             std::optional<std::int64_t> max_tokens, const std::string& text) {
  // This goes through the UTF-8 overload, so each case also exercises the conversion to code
  // points.
  return TokenAwareTextChunker(std::move(tokenizer), max_tokens).split_text(text);
}

TEST(TokenAwareTextChunkerTest, TokenLimitFollowsOverrideAndModelLength) {
  struct Case {
    std::optional<std::int64_t> max_tokens;
    std::optional<std::int64_t> model_max_length;
    std::int64_t limit;
  };
  // A zero or missing override uses 0.9 of the model length, truncated: 512 gives 460 and 128
  // gives 115. A length of 8192 is still accepted and gives 7372, anything above it or absent
  // falls back to 512, and a reported 0 stays 0.
  const std::vector<Case> cases = {
      {100, 512, 100}, {100, std::nullopt, 100},     {std::nullopt, 512, 460}, {0, 512, 460},
      {0, 8192, 7372}, {std::nullopt, 8193, 460},    {0, std::nullopt, 460},   {0, 128, 115},
      {0, 0, 0},       {std::nullopt, 1000000, 460},
  };
  for (const Case& c : cases) {
    auto tokenizer = std::make_shared<TestTokenizer>(Cut::kWordsAndMarks);
    tokenizer->max_length = c.model_max_length;
    EXPECT_EQ(TokenAwareTextChunker(tokenizer, c.max_tokens).get_max_chunk_tokens(), c.limit)
        << c.max_tokens.value_or(-1) << " / " << c.model_max_length.value_or(-1);
  }
}

TEST(TokenAwareTextChunkerTest, WorkedExamples) {
  struct Case {
    const char* name;
    Cut cut;
    std::int64_t max_tokens;
    std::string text;
    std::vector<ChunkSpan> spans;
  };
  // With max_tokens 10 there are 8 content tokens. In the sentence case the eighth token gg ends
  // at 21 on a word boundary, yet the sentence boundary at 6 wins. The next budget then runs to
  // jj, ending at 30, with no sentence boundary after 6, so the word boundary at 30 is used.
  const std::vector<Case> cases = {
      {"word boundary at the hard end",
       Cut::kWordsAndMarks,
       10,
       "a b c d e f g h i j k l m n o p q r s t",
       {{0, 15}, {15, 31}, {31, 39}}},
      {"sentence boundary wins",
       Cut::kWordsAndMarks,
       10,
       "Aa bb. Cc dd ee ff gg hh ii jj kk.",
       {{0, 6}, {6, 30}, {30, 34}}},
      {"run without whitespace cut at token ends",
       Cut::kCharacters,
       6,
       "abcdefghij",
       {{0, 4}, {4, 8}, {8, 10}}},
      {"text that fits keeps its trailing whitespace",
       Cut::kWordsAndMarks,
       10,
       "Halo Budi.  \n",
       {{0, 13}}},
      {"blank text", Cut::kWordsAndMarks, 10, " \t\n ", {}},
      {"empty text", Cut::kWordsAndMarks, 10, "", {}},
  };
  for (const Case& c : cases) {
    auto tokenizer = std::make_shared<TestTokenizer>(c.cut);
    EXPECT_EQ(split(tokenizer, c.max_tokens, c.text), c.spans) << c.name;
    // Blank and empty texts must be settled before the tokenizer is called.
    if (c.spans.empty()) {
      EXPECT_EQ(tokenizer->calls, 0) << c.name;
    }
  }
}

TEST(TokenAwareTextChunkerTest, FailuresCarryTheirReasons) {
  struct Case {
    const char* name;
    Cut cut;
    std::int64_t max_tokens;
    void (*setup)(TestTokenizer&);
    bool unsupported;  // UnsupportedTokenizerError, else InvalidConfigError for "max_tokens"
    std::string reason;
    std::optional<std::string> error_type;
  };
  // Only the failures wrapped from a TokenizerCapabilityError carry an error type. A max_tokens of
  // 2 leaves 0 content tokens, and a model length of 0 gives a limit of 0 and so -2. Doubled
  // tokens with max_tokens 3 leave one token for characters that cost two.
  const std::vector<Case> cases = {
      {"offsets not supported", Cut::kWordsAndMarks, 10,
       [](TestTokenizer& t) { t.offsets_unsupported = true; }, true,
       "TokenAwareTextChunker requires a fast tokenizer with offset mappings. Use a fast Hugging "
       "Face tokenizer.",
       "TokenizerCapabilityError"},
      {"no offset mapping", Cut::kWordsAndMarks, 10, [](TestTokenizer& t) { t.no_offsets = true; },
       true, "The tokenizer did not return offset mappings. Use a fast Hugging Face tokenizer.",
       std::nullopt},
      {"empty token span", Cut::kWordsAndMarks, 10, [](TestTokenizer& t) { t.empty_token = true; },
       true,
       "The tokenizer returned a token without a usable source span. Use a fast Hugging Face "
       "tokenizer.",
       std::nullopt},
      {"no tokens for text", Cut::kNothing, 10, [](TestTokenizer&) {}, true,
       "The tokenizer returned no source offsets for non-whitespace text. Use a fast Hugging Face "
       "tokenizer.",
       std::nullopt},
      {"no special-token count", Cut::kWordsAndMarks, 10,
       [](TestTokenizer& t) { t.no_special_count = true; }, true,
       "The tokenizer must provide `num_special_tokens_to_add(pair=False)`. Use a Hugging Face "
       "tokenizer.",
       "TokenizerCapabilityError"},
      {"limit equal to special tokens", Cut::kWordsAndMarks, 2, [](TestTokenizer&) {}, false,
       "The token limit must exceed the tokenizer's special-token count. Increase `max_tokens`.",
       std::nullopt},
      {"limit from a model length of 0", Cut::kWordsAndMarks, 0,
       [](TestTokenizer& t) { t.max_length = 0; }, false,
       "The token limit must exceed the tokenizer's special-token count. Increase `max_tokens`.",
       std::nullopt},
      {"no prefix fits", Cut::kDoubled, 3, [](TestTokenizer&) {}, false,
       "The tokenizer cannot produce a non-empty chunk within the token limit. Increase "
       "`max_tokens`.",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tokenizer = std::make_shared<TestTokenizer>(c.cut);
    c.setup(*tokenizer);
    TokenAwareTextChunker chunker(tokenizer, c.max_tokens);
    PrivacyDebugInfo info;
    try {
      // The same non-blank text serves every case, so each failure comes from the tokenizer setup
      // or the budget alone.
      chunker.split_text(std::string("abc de. fgh"));
      ADD_FAILURE() << "no error";
      continue;
    } catch (const UnsupportedTokenizerError& e) {
      EXPECT_TRUE(c.unsupported);
      // The message stays the class default; the reason is found only in the debug info.
      EXPECT_EQ(e.message(), UnsupportedTokenizerError::kDefaultMessage);
      info = e.debug_info();
    } catch (const InvalidConfigError& e) {
      EXPECT_FALSE(c.unsupported);
      EXPECT_EQ(e.debug_info().parameter, "max_tokens");
      info = e.debug_info();
    }
    EXPECT_EQ(info.reason, c.reason);
    EXPECT_EQ(info.error_type, c.error_type);
  }
}

TEST(TokenAwareTextChunkerTest, LastBoundaryIsTheLargestInTheHalfOpenRange) {
  const std::vector<std::size_t> boundaries = {3, 8, 12};
  struct Case {
    std::size_t start, end;
    std::optional<std::size_t> boundary;
  };
  // The range excludes start and includes end: (0, 8) gives 8, (3, 7) gives nothing even though 3
  // is present, and (12, 12) is empty.
  for (const Case& c : std::vector<Case>{{0, 8, 8},
                                         {0, 7, 3},
                                         {3, 7, std::nullopt},
                                         {8, 20, 12},
                                         {0, 2, std::nullopt},
                                         {12, 12, std::nullopt}}) {
    EXPECT_EQ(TokenAwareTextChunker::_last_boundary(boundaries, c.start, c.end), c.boundary)
        << c.start << ", " << c.end;
  }
}

// Spans of any text tile it in order, and each one but a token-free tail fits the budget when
// tokenized alone, whether the tokenizer cuts sub-words differently inside a slice or not.
TEST(TokenAwareTextChunkerTest, SpansTileTheTextAndFitTheBudget) {
  // A fixed seed keeps the 600 generated texts the same on every run.
  std::mt19937 random(7);
  // The alphabet mixes a non-ASCII letter, all three sentence marks and three kinds of whitespace,
  // so boundaries of both kinds occur.
  const std::u32string alphabet = U"abcdé.!? \n\t";
  for (Cut cut : {Cut::kWordsAndMarks, Cut::kCharacters, Cut::kPieces}) {
    for (int round = 0; round < 200; ++round) {
      std::u32string text;
      const std::size_t size = random() % 120;
      for (std::size_t i = 0; i < size; ++i) text += alphabet[random() % alphabet.size()];
      // Budgets of 3 to 10 leave 1 to 8 content tokens.
      const std::int64_t max_tokens = 3 + static_cast<std::int64_t>(random() % 8);
      auto tokenizer = std::make_shared<TestTokenizer>(cut);
      TokenAwareTextChunker chunker(tokenizer, max_tokens);
      const std::vector<ChunkSpan> spans = chunker.split_text(std::u32string_view(text));
      // A text of whitespace only, or an empty one, yields no spans.
      if (nubo_host::isspace(std::u32string_view(text)) || text.empty()) {
        EXPECT_TRUE(spans.empty());
        continue;
      }
      ASSERT_FALSE(spans.empty());
      EXPECT_EQ(spans.front().first, 0u);
      EXPECT_EQ(spans.back().second, text.size());
      for (std::size_t i = 0; i < spans.size(); ++i) {
        EXPECT_LT(spans[i].first, spans[i].second);
        if (i > 0) {
          EXPECT_EQ(spans[i].first, spans[i - 1].second);
        }
        const std::u32string_view slice =
            std::u32string_view(text).substr(spans[i].first, spans[i].second - spans[i].first);
        const auto tokens = chunker._token_offsets(slice).size();
        // The last of several spans is exempt, since a token-free remainder is joined to it
        // without being tokenized again.
        if (i + 1 < spans.size() || spans.size() == 1) {
          EXPECT_LE(static_cast<std::int64_t>(tokens), max_tokens - 2);
        }
      }
    }
  }
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::utils
