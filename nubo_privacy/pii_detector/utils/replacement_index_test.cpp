#include "nubo_privacy/pii_detector/utils/detail/replacement_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace nubo_privacy::pii_detector::utils::detail {
namespace {

// Every (entry, start, end) a scan reports, in its order.
std::vector<std::tuple<std::uint32_t, std::size_t, std::size_t>> scan_all(
    const FoldedTrie& trie, const std::u32string& text, bool anywhere) {
  const std::u32string folded = fold_case(text);
  std::vector<std::tuple<std::uint32_t, std::size_t, std::size_t>> hits;
  trie.scan(
      folded, word_flags(folded),
      [&](std::uint32_t e, std::size_t start, std::size_t end) {
        hits.emplace_back(e, start, end);
      },
      anywhere);
  return hits;
}

TEST(FoldCase, FoldsCodePointByCodePoint) {
  EXPECT_EQ(fold_case(std::u32string_view(U"BuDi ÉCOLE")), U"budi école");
  // Simple folding keeps the length: "ß" stays one code point, Greek final sigma folds to sigma.
  EXPECT_EQ(fold_case(std::string_view("STRAßE ς")), U"straße σ");
  // Outside the Basic Multilingual Plane: Deseret capital long I folds to its small letter.
  EXPECT_EQ(fold_case(std::u32string_view(U"\U00010400")), U"\U00010428");
}

TEST(FoldedTrie, FindsEveryPatternAtWordStartsInOrder) {
  FoldedTrie trie;
  // Patterns that share prefixes split the compressed labels in both orders of insertion.
  const std::vector<std::u32string> patterns = {U"budi santoso", U"budi",    U"bu",
                                                U"sari",         U"budiman", U"<person_1>"};
  for (std::uint32_t e = 0; e < patterns.size(); ++e) trie.insert(patterns[e], e);
  using Hits = std::vector<std::tuple<std::uint32_t, std::size_t, std::size_t>>;
  // "xbudi" is no word start; every prefix that is a pattern is reported, shortest first.
  EXPECT_EQ(scan_all(trie, U"BUDI Santoso, xbudi sari", false),
            (Hits{{2, 0, 2}, {1, 0, 4}, {0, 0, 12}, {3, 20, 24}}));
  // Anywhere: glued occurrences count too.
  EXPECT_EQ(scan_all(trie, U"xbudiman<PERSON_1>", true),
            (Hits{{2, 1, 3}, {1, 1, 5}, {4, 1, 8}, {5, 8, 18}}));
  EXPECT_TRUE(scan_all(FoldedTrie{}, U"budi", true).empty());
}

// Many patterns that outgrow the dense root and the first edge table sizes are all still found.
TEST(FoldedTrie, FindsEachOfManyPatterns) {
  FoldedTrie trie;
  std::u32string text;
  constexpr std::uint32_t kPatterns = 5000;
  for (std::uint32_t e = 0; e < kPatterns; ++e) {
    std::u32string pattern = U"\U0001F600v" + nubo_host::utf8_to_utf32(std::to_string(e * 7919));
    trie.insert(pattern, e);
    text += pattern + U" ";
  }
  std::vector<int> found(kPatterns, 0);
  const std::u32string folded = fold_case(text);
  trie.scan(folded, word_flags(folded),
            [&](std::uint32_t e, std::size_t, std::size_t) { ++found[e]; });
  for (std::uint32_t e = 0; e < kPatterns; ++e) ASSERT_GE(found[e], 1) << e;
}

// The spans an index of originals selects in `text`, as (start, end, replacement).
std::vector<std::tuple<std::size_t, std::size_t, std::string>> originals_in(
    const OriginalIndex& index, const std::u32string& text) {
  std::vector<std::tuple<std::size_t, std::size_t, std::string>> out;
  for (const Span& s : index.select(text, fold_case(text), word_flags(text))) {
    out.emplace_back(s.start, s.end, index.entry(s.entry).replacement);
  }
  return out;
}

// The originals the store's restoring index (kept by `indexes`) selects in `text`, in order.
std::vector<std::string> restored_in(StoreIndexes& indexes, const DeanonymizerMapping& store,
                                     const std::u32string& text) {
  const std::u32string folded = fold_case(text);
  const ReplacementIndex& index = indexes.replacements(store);
  std::vector<std::string> out;
  for (const Span& s : index.select(folded, word_flags(folded), store)) {
    out.push_back(index.entry(s.entry).original);
  }
  return out;
}

TEST(OriginalIndex, SelectsLongestWholeWordMatchesFirst) {
  OriginalIndex index;
  index.add("PERSON", "Budi", "<PERSON_1>");
  index.add("PERSON", "Budi Santoso", "<PERSON_2>");
  index.add("LOCATION", "Santoso", "<LOCATION_1>");
  index.add("PHONE_NUMBER", "0812", "<PHONE_NUMBER_1>");
  index.add("PERSON", "  ", "<PERSON_3>");
  index.add("PERSON", "  ", "<PERSON_4>");
  index.add("PERSON", "Budi", "<PERSON_8>");       // a second add keeps the first
  index.reassign("PERSON", "Budi", "<PERSON_9>");  // a reassignment replaces it
  index.reassign("PERSON", "Sari", "<PERSON_7>");  // and adds nothing
  index.reassign("CITY", "Budi", "<PERSON_7>");
  EXPECT_EQ(index.blank_count(), 1u);
  using Spans = std::vector<std::tuple<std::size_t, std::size_t, std::string>>;
  struct Case {
    std::u32string text;
    Spans expected;
  };
  const std::vector<Case> cases = {
      {U"budi santoso dan Budi", {{0, 12, "<PERSON_2>"}, {17, 21, "<PERSON_9>"}}},
      {U"Budiman Santoso_ xBudi", {}},  // no match glued to a word character
      {U"Santoso, budi.", {{0, 7, "<LOCATION_1>"}, {9, 13, "<PERSON_9>"}}},
      // Phone numbers take detection's boundaries: no token character glued on, but sentence
      // punctuation before white space or the end may follow.
      {U"0812. x/0812 0812-1 0812?", {{0, 4, "<PHONE_NUMBER_1>"}, {20, 24, "<PHONE_NUMBER_1>"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(originals_in(index, c.text), c.expected) << nubo_host::utf32_to_utf8(c.text);
  }
}

TEST(OriginalIndex, LeavesNamesInsideUrlsAndHonoursExclusions) {
  OriginalIndex index;
  index.add("ORGANIZATION", "acme", "<ORGANIZATION_1>");
  index.add("PERSON", "acme", "<PERSON_1>");
  const std::u32string text = U"https://acme.example.com/ acme";
  // The organisation claims both spans (URL-preserved types first among equals), then gives
  // the one inside the URL back as written.
  const std::vector<Span> spans = index.select(text, fold_case(text), word_flags(text));
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].start, 26u);
  EXPECT_EQ(index.entry(spans[0].entry).replacement, "<ORGANIZATION_1>");
  const std::vector<Span> none =
      index.select(text, fold_case(text), word_flags(text),
                   [](std::size_t start, std::size_t) { return start == 26; });
  EXPECT_TRUE(none.empty());
  EXPECT_THROW(index.add("PERSON", "x", "\xff"), nubo_host::UnicodeError);
}

TEST(StoreIndexes, FollowsTheStoreAndStartsAgainWhenItIsReplaced) {
  DeanonymizerMapping store;
  StoreIndexes indexes;
  store.update({{"PERSON", {{"<PERSON>", "Budi"}}}});
  const std::u32string text = U"<person_1> <PERSON_2> budi sari";
  const auto restored = [&] { return restored_in(indexes, store, text); };
  EXPECT_EQ(restored(), (std::vector<std::string>{"Budi"}));
  store.update({{"PERSON", {{"<PERSON>", "Sari"}}}});
  EXPECT_EQ(restored(), (std::vector<std::string>{"Budi", "Sari"}));
  EXPECT_EQ(originals_in(indexes.originals(store), text),
            (std::vector<std::tuple<std::size_t, std::size_t, std::string>>{
                {22, 26, "<PERSON_1>"}, {27, 31, "<PERSON_2>"}}));
  store = DeanonymizerMapping({{"PERSON", {{"<PERSON_2>", "Andi"}}}});
  EXPECT_EQ(restored(), (std::vector<std::string>{"Andi"}));
}

// A pair renumbered by the call that stored it: the original index takes the new replacement,
// and the restoring index, which had taken in the old one, starts again.
TEST(StoreIndexes, TakeInARenumberedPair) {
  DeanonymizerMapping store;
  StoreIndexes indexes;
  store.update({{"PERSON", {{"Maya Hart", "Budi"}, {"Carla Fox", "Sari"}}}});
  const std::u32string text = U"budi, maya hart, carla fox";
  const auto restored = [&] { return restored_in(indexes, store, text); };
  EXPECT_EQ(restored(), (std::vector<std::string>{"Budi", "Sari"}));
  EXPECT_EQ(originals_in(indexes.originals(store), text),
            (std::vector<std::tuple<std::size_t, std::size_t, std::string>>{{0, 4, "Maya Hart"}}));
  ASSERT_EQ(store.renumber_as_placeholder(0), "<PERSON_1>");
  indexes.reassigned(store, 0);
  EXPECT_EQ(originals_in(indexes.originals(store), text),
            (std::vector<std::tuple<std::size_t, std::size_t, std::string>>{{0, 4, "<PERSON_1>"}}));
  EXPECT_EQ(restored(), (std::vector<std::string>{"Sari"}));
}

TEST(ReplacementIndex, LeavesAmbiguousAndGluedReplacementsAsWritten) {
  DeanonymizerMapping store({{"PERSON", {{"Maya", "Budi"}}}, {"LOCATION", {{"maya", "Bandung"}}}});
  store.update({{"PERSON", {{"Carla", "Sari"}}}});
  ReplacementIndex index;
  for (const MappingPair& pair : store.pairs()) index.add(pair.replacement, pair.original);
  index.add(" ", "blank");
  const std::u32string text = U"Maya, CARLA, xcarla, carla_";
  const std::u32string folded = fold_case(text);
  const std::vector<Span> spans = index.select(folded, word_flags(folded), store);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].start, 6u);
  EXPECT_EQ(index.entry(spans[0].entry).original, "Sari");
}

TEST(Splice, ReplacesSpansCountedInCodePoints) {
  const nubo_host::Text text("héllo wörld ✓");
  const std::vector<Span> spans = {{0, 5, 0}, {6, 11, 1}};
  const std::vector<std::string> replacements = {"<A>", "bé"};
  EXPECT_EQ(splice(text, spans,
                   [&](const Span& s) -> const std::string& { return replacements[s.entry]; }),
            "<A> bé ✓");
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::utils::detail
