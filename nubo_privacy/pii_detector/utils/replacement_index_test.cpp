#include "nubo_privacy/pii_detector/utils/detail/replacement_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

// What a scan at word starts must report, found the plain way: the text folded whole, the word
// flags of every position, and every pattern compared at every word start.
std::vector<std::tuple<std::uint32_t, std::size_t, std::size_t>> plain_scan(
    const std::vector<std::u32string>& patterns, const std::u32string& text, bool anywhere) {
  const std::u32string folded = fold_case(text);
  const std::vector<char> word = word_flags(text);
  std::vector<std::tuple<std::uint32_t, std::size_t, std::size_t>> hits;
  for (std::size_t p = 0; p < folded.size(); ++p) {
    if (!anywhere && p > 0 && word[p - 1]) continue;
    for (std::uint32_t e = 0; e < patterns.size(); ++e) {
      if (folded.compare(p, patterns[e].size(), patterns[e]) == 0) {
        hits.emplace_back(e, p, p + patterns[e].size());
      }
    }
  }
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<1>(a), std::get<2>(a)) < std::tie(std::get<1>(b), std::get<2>(b));
  });
  return hits;
}

// Both scans of a trie, over the text folded and as written, report what the plain scan does,
// over generated patterns and texts. Letters come in every case a folding joins (the Kelvin sign
// and the long s fold onto ASCII letters), among word characters and others above ASCII, so the
// skipping of positions that cannot start a pattern is tried at every kind of position.
TEST(FoldedTrie, ScansAgreeWithAPlainScanOverGeneratedTexts) {
  // Each group holds the code points that fold alike; the first is the folded one.
  const std::vector<std::u32string> groups = {U"aA",
                                              U"bB",
                                              U"kK\u212A",
                                              U"sS\u017F",
                                              U"\u00E9\u00C9",
                                              U"\u03C3\u03A3\u03C2",
                                              U"1",
                                              U"_",
                                              U"\u4E2D",
                                              U"\U00010428\U00010400",
                                              U" ",
                                              U"-",
                                              U"<",
                                              U">",
                                              U"\u2014",
                                              U"\u00A0",
                                              U"\U0001F600"};
  std::mt19937 random(20240611);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  for (int round = 0; round < 400; ++round) {
    std::vector<std::u32string> patterns;
    const std::size_t count = 1 + pick(8);
    while (patterns.size() < count) {
      std::u32string pattern;
      if (!patterns.empty() && pick(3) == 0) pattern = patterns[pick(patterns.size())];
      const std::size_t length = 1 + pick(5);
      for (std::size_t i = 0; i < length; ++i) pattern += groups[pick(groups.size())][0];
      if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) {
        patterns.push_back(pattern);
      }
    }
    FoldedTrie trie;
    for (std::uint32_t e = 0; e < patterns.size(); ++e) trie.insert(patterns[e], e);
    // The text: patterns written in any case among single code points of any kind.
    std::u32string text;
    const std::size_t pieces = pick(40);
    for (std::size_t i = 0; i < pieces; ++i) {
      if (pick(2) == 0) {
        for (char32_t c : patterns[pick(patterns.size())]) {
          const auto group = std::find_if(groups.begin(), groups.end(),
                                          [c](const std::u32string& g) { return g[0] == c; });
          text += (*group)[pick(group->size())];
        }
      } else {
        const std::u32string& group = groups[pick(groups.size())];
        text += group[pick(group.size())];
      }
    }
    const std::string shown = nubo_host::utf32_to_utf8(text);
    std::vector<std::tuple<std::uint32_t, std::size_t, std::size_t>> as_written;
    trie.scan_text(text, [&](std::uint32_t e, std::size_t start, std::size_t end) {
      as_written.emplace_back(e, start, end);
    });
    ASSERT_EQ(as_written, plain_scan(patterns, text, false)) << shown;
    ASSERT_EQ(scan_all(trie, text, false), plain_scan(patterns, text, false)) << shown;
    ASSERT_EQ(scan_all(trie, text, true), plain_scan(patterns, text, true)) << shown;
  }
}

// Claims across word boundaries of the bit set agree with a plain list of the claimed spans.
TEST(ClaimedSpans, AgreeWithAPlainListOfClaims) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    ClaimedSpans claimed;
    std::vector<std::pair<std::size_t, std::size_t>> plain;
    const auto plain_overlaps = [&](std::size_t start, std::size_t end) {
      return std::any_of(plain.begin(), plain.end(),
                         [&](const auto& c) { return start < c.second && c.first < end; });
    };
    for (int query = 0; query < 60; ++query) {
      const std::size_t start = random() % 300;
      const std::size_t end = start + 1 + random() % (random() % 4 == 0 ? 130 : 6);
      const bool overlaps = claimed.overlaps(start, end);
      ASSERT_EQ(overlaps, plain_overlaps(start, end)) << start << "," << end;
      if (!overlaps) {
        claimed.claim(start, end);
        plain.emplace_back(start, end);
      }
    }
  }
}

// The spans an index of originals selects in `text`, as (start, end, replacement).
std::vector<std::tuple<std::size_t, std::size_t, std::string>> originals_in(
    const OriginalIndex& index, const std::u32string& text) {
  std::vector<std::tuple<std::size_t, std::size_t, std::string>> out;
  for (const Span& s : index.select(text)) {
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
  const std::vector<Span> spans = index.select(text);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].start, 26u);
  EXPECT_EQ(index.entry(spans[0].entry).replacement, "<ORGANIZATION_1>");
  const std::vector<Span> none =
      index.select(text, [](std::size_t start, std::size_t) { return start == 26; });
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
  const std::vector<std::string> replacements = {"<A>", "bé"};
  const auto spliced = [&](const std::string& text, const std::vector<Span>& spans) {
    return splice(nubo_host::Text(text), spans,
                  [&](const Span& s) -> const std::string& { return replacements[s.entry]; });
  };
  EXPECT_EQ(spliced("héllo wörld ✓", {{0, 5, 0}, {6, 11, 1}}), "<A> bé ✓");
  // Few characters above ASCII in a long text: their byte offsets are kept apart.
  const std::string padding(100, '.');
  EXPECT_EQ(spliced("é" + padding + "wörld ✓" + padding + "x", {{101, 106, 0}, {208, 209, 1}}),
            "é" + padding + "<A> ✓" + padding + "bé");
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::utils::detail
