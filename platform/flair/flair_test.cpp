/*
 * Tests the per-token tag decoder, how a sentence keeps spans by label type, and the error the
 * tagger loader raises. spans_of reduces each span to its tag, start, end and score, so a whole
 * decoder result is checked with one EXPECT_EQ. The decoder is fed hand-made TokenTag lists rather
 * than model output, so those cases run in any build.
 */
#include "platform/flair/flair.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace nubo_flair {
namespace {

using Spans = std::vector<std::tuple<std::string, std::size_t, std::size_t, double>>;

Spans spans_of(const std::vector<Span>& spans) {
  Spans out;
  for (const auto& s : spans)
    out.emplace_back(s.tag(), s.start_position, s.end_position, s.score());
  return out;
}

TEST(DecodeBioesTest, JoinsTokensIntoSpans) {
  // "Budi Santoso di Jakarta Raya" with one token per word, indexes from 1 as after [CLS].
  const Sentence sentence("Budi Santoso di Jakarta Raya");
  auto tag = [](std::size_t index, std::size_t start, std::size_t end, std::string label,
                double score = 0.5) {
    return TokenTag{index, start, end, std::move(label), score};
  };
  struct Case {
    const char* name;
    std::vector<TokenTag> tags;
    Spans spans;
  };
  // In "bio", PER joins tokens 1 and 2 into 0-12 with score (0.9 + 0.7) / 2 = 0.8. In "dropped
  // token between", indexes 1 and 3 are not consecutive, so I-PER starts a new span.
  const std::vector<Case> cases = {
      {"bio",
       {tag(1, 0, 4, "B-PER", 0.9), tag(2, 5, 12, "I-PER", 0.7), tag(4, 16, 23, "B-LOC")},
       {{"PER", 0, 12, 0.8}, {"LOC", 16, 23, 0.5}}},
      {"bioes",
       {tag(1, 0, 4, "B-PER"), tag(2, 5, 12, "E-PER"), tag(4, 16, 23, "S-LOC"),
        tag(5, 24, 28, "S-LOC")},
       {{"PER", 0, 12, 0.5}, {"LOC", 16, 23, 0.5}, {"LOC", 24, 28, 0.5}}},
      {"inside without begin",
       {tag(4, 16, 23, "I-LOC"), tag(5, 24, 28, "I-LOC")},
       {{"LOC", 16, 28, 0.5}}},
      {"type change",
       {tag(1, 0, 4, "B-PER"), tag(2, 5, 12, "I-LOC")},
       {{"PER", 0, 4, 0.5}, {"LOC", 5, 12, 0.5}}},
      {"dropped token between",
       {tag(1, 0, 4, "B-PER"), tag(3, 13, 15, "I-PER")},
       {{"PER", 0, 4, 0.5}, {"PER", 13, 15, 0.5}}},
      {"outside tags and plain labels",
       {tag(1, 0, 4, "O"), tag(2, 5, 12, "PER")},
       {{"PER", 5, 12, 0.5}}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spans_of(decode_bioes(sentence, c.tags)), c.spans) << c.name;
  }
  // A span's text is sliced from the sentence by code points, so 0-4 gives "Budi".
  EXPECT_EQ(decode_bioes(sentence, {tag(1, 0, 4, "S-PER")}).at(0).text, "Budi");
}

TEST(SentenceTest, KeepsSpansByLabelType) {
  Sentence sentence("Halo é");
  // "é" takes two UTF-8 bytes but counts as one, so size() is 6, not 7.
  EXPECT_EQ(sentence.size(), 6u);
  sentence.add_span("ner", Span{0, 4, "Halo", {{"PER", 0.9}}});
  sentence.add_span("pos", Span{5, 6, "é", {{"X", 0.9}}});
  ASSERT_EQ(sentence.get_spans("ner").size(), 1u);
  EXPECT_EQ(sentence.get_spans("ner")[0].tag(), "PER");
  EXPECT_THROW(Sentence(std::string("\xff")), std::invalid_argument);
}

TEST(SequenceTaggerTest, HubIdentifierIsNotALocalDirectory) {
#if NUBO_FLAIR_WITH_TRANSFORMERS
  // Without the model layer, load throws LibraryUnavailableError for any identifier.
  EXPECT_THROW(SequenceTagger::load("flair/ner-english-large"), TaggerNotFoundError);
#else
  EXPECT_THROW(SequenceTagger::load("flair/ner-english-large"), LibraryUnavailableError);
#endif
}

}  // namespace
}  // namespace nubo_flair
