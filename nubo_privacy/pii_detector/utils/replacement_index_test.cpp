#include "nubo_privacy/pii_detector/utils/detail/replacement_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "nubo_privacy/pii_detector/utils/url_detection.hpp"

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
  // Each group holds the code points that fold alike; the first is the folded one. The first
  // ones are ASCII alone: half the texts are made of them but for a rare other code point, so
  // that runs of ASCII long enough to be read together occur, broken at any place.
  const std::vector<std::u32string> groups = {U"aA",
                                              U"bB",
                                              U"1",
                                              U"_",
                                              U" ",
                                              U"-",
                                              U"<",
                                              U">",
                                              U"kK\u212A",
                                              U"sS\u017F",
                                              U"\u00E9\u00C9",
                                              U"\u03C3\u03A3\u03C2",
                                              U"\u4E2D",
                                              U"\U00010428\U00010400",
                                              U"\u2014",
                                              U"\u00A0",
                                              U"\U0001F600"};
  constexpr std::size_t kAsciiGroups = 8;
  std::mt19937 random(20240611);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  for (int round = 0; round < 600; ++round) {
    const bool ascii = round % 2 == 0;
    const auto group = [&]() -> const std::u32string& {
      return groups[ascii && pick(60) != 0 ? pick(kAsciiGroups) : pick(groups.size())];
    };
    std::vector<std::u32string> patterns;
    const std::size_t count = 1 + pick(8);
    while (patterns.size() < count) {
      std::u32string pattern;
      if (!patterns.empty() && pick(3) == 0) pattern = patterns[pick(patterns.size())];
      const std::size_t length = 1 + pick(5);
      for (std::size_t i = 0; i < length; ++i) pattern += group()[0];
      if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) {
        patterns.push_back(pattern);
      }
    }
    FoldedTrie trie;
    for (std::uint32_t e = 0; e < patterns.size(); ++e) trie.insert(patterns[e], e);
    // The text: patterns written in any case among single code points of any kind.
    std::u32string text;
    const std::size_t pieces = pick(80);
    for (std::size_t i = 0; i < pieces; ++i) {
      if (pick(2) == 0) {
        for (char32_t c : patterns[pick(patterns.size())]) {
          const auto folds = std::find_if(groups.begin(), groups.end(),
                                          [c](const std::u32string& g) { return g[0] == c; });
          text += (*folds)[pick(ascii ? std::min<std::size_t>(2, folds->size()) : folds->size())];
        }
      } else {
        const std::u32string& single = group();
        text += single[pick(single.size())];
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

// What an index of originals must select, found the plain way: every entry compared at every
// word start, the entries taken in their order by a full comparison, claims kept in a list, and
// the URLs of the whole text.
std::vector<std::tuple<std::size_t, std::size_t, std::string>> plain_select(
    const std::vector<std::tuple<std::string, std::string, std::string>>& pairs,
    const std::u32string& text) {
  struct Plain {
    std::string type;
    std::string original;
    std::string replacement;
    std::u32string folded;
    bool url = false;
  };
  std::vector<Plain> entries;
  for (const auto& [type, original, replacement] : pairs) {
    const std::u32string cps = nubo_host::utf8_to_utf32(original);
    if (nubo_host::strip(std::u32string_view(cps)).empty()) continue;
    if (std::none_of(entries.begin(), entries.end(),
                     [&](const Plain& e) { return e.type == type && e.original == original; })) {
      entries.push_back({type, original, replacement, fold_case(cps), is_url_preserved(type)});
    }
  }
  std::sort(entries.begin(), entries.end(), [](const Plain& x, const Plain& y) {
    return std::make_tuple(-static_cast<long>(x.folded.size()), !x.url, x.type, x.original,
                           x.replacement) < std::make_tuple(-static_cast<long>(y.folded.size()),
                                                            !y.url, y.type, y.original,
                                                            y.replacement);
  });
  const std::u32string folded = fold_case(text);
  const auto word = [&](std::size_t p) { return nubo_host::is_word_char(text[p]); };
  std::vector<std::tuple<std::size_t, std::size_t, std::string>> out;
  std::vector<std::pair<std::size_t, std::size_t>> claimed;
  std::vector<char> url_type;
  for (const Plain& e : entries) {
    std::size_t previous_end = 0;
    for (std::size_t p = 0; p + e.folded.size() <= folded.size(); ++p) {
      const std::size_t end = p + e.folded.size();
      if ((p > 0 && word(p - 1)) || folded.compare(p, e.folded.size(), e.folded) != 0 ||
          (end < text.size() && word(end)) || p < previous_end) {
        continue;
      }
      previous_end = end;
      if (std::any_of(claimed.begin(), claimed.end(),
                      [&](const auto& c) { return p < c.second && c.first < end; })) {
        continue;
      }
      claimed.emplace_back(p, end);
      out.emplace_back(p, end, e.replacement);
      url_type.push_back(e.url ? 1 : 0);
    }
  }
  const std::vector<UrlSpan> urls = find_url_spans(text);
  std::vector<std::tuple<std::size_t, std::size_t, std::string>> kept;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto [start, end, replacement] = out[i];
    if (url_type[i] && std::any_of(urls.begin(), urls.end(), [&](const UrlSpan& u) {
          return start < u.end && u.start < end;
        })) {
      continue;
    }
    kept.push_back(out[i]);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
  return kept;
}

// Indexes of generated originals select what the plain way does in generated texts: originals
// of one length that tie on their first bytes or on their type, many types (more than the ranks
// the order of entries keeps apart cheaply), URL-preserved types inside and outside URLs.
TEST(OriginalIndex, SelectsAsThePlainWayOverGeneratedOriginals) {
  const std::vector<std::string> tokens = {"budi", "Budi", "bud", "sari", "a",   "ab",
                                           "x",    "é",    "É",   "com",  "\x01"};
  const std::vector<std::string> separators = {" ", " ", ".", "", ", ", "https://", "/"};
  const std::vector<std::string> named = {"PERSON", "LOCATION",   "ORGANIZATION_NAME", "PROJECT",
                                          "PERS",   "BRAND_NAME", "PERSON_ALT",        "ID_KTP"};
  std::mt19937 random(31337);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const auto phrase = [&] {
    std::string out = tokens[pick(tokens.size())];
    for (std::size_t k = pick(3); k > 0; --k) {
      out += separators[pick(3)] + tokens[pick(tokens.size())];
    }
    return out;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> types = named;
    if (round % 5 == 0) {
      for (int t = 0; t < 300; ++t) types.push_back("T" + std::to_string(1000 + t));
    }
    std::vector<std::tuple<std::string, std::string, std::string>> pairs;
    OriginalIndex index;
    // Every type seen, under an original the texts never hold, so that the index ranks them all.
    for (const std::string& type : types) {
      if (type[0] == 'T') index.add(type, "q" + type, "<UNSEEN>");
    }
    for (std::size_t k = 1 + pick(12); k > 0; --k) {
      // With many types, mostly the last ones by name, whose ranks the key cannot hold.
      const std::string& type = types.size() > named.size() && pick(4) != 0
                                    ? types[types.size() - 1 - pick(40)]
                                    : types[pick(types.size())];
      // Often an earlier original in another case: both match the same text.
      std::string original = phrase();
      if (!pairs.empty() && pick(3) == 0) {
        original = std::get<1>(pairs[pick(pairs.size())]);
        for (char& c : original) {
          if (c >= 'a' && c <= 'z' && pick(2) == 0) c = static_cast<char>(c - 'a' + 'A');
        }
      }
      pairs.emplace_back(type, original, "<R_" + std::to_string(k) + ">");
      index.add(std::get<0>(pairs.back()), std::get<1>(pairs.back()), std::get<2>(pairs.back()));
    }
    std::string written;
    for (std::size_t k = pick(30); k > 0; --k) {
      written += separators[pick(separators.size())];
      written += pick(2) == 0 ? std::get<1>(pairs[pick(pairs.size())]) : phrase();
    }
    const std::u32string text = nubo_host::utf8_to_utf32(written);
    ASSERT_EQ(originals_in(index, text), plain_select(pairs, text)) << written;
  }
}

// Originals too long for the order key's length field are still taken longest first.
TEST(OriginalIndex, TakesOriginalsLongerThanTheKeyHoldsLongestFirst) {
  const std::string run(std::size_t{1} << 20, 'a');
  OriginalIndex index;
  // The shorter one's type sorts first, which must not count before length.
  index.add("A_FIRST", run + "a", "<SHORT>");
  index.add("Z_LAST", run + "a b", "<LONG>");
  const std::u32string text = nubo_host::utf8_to_utf32(run + "a b");
  EXPECT_EQ(
      originals_in(index, text),
      (std::vector<std::tuple<std::size_t, std::size_t, std::string>>{{0, text.size(), "<LONG>"}}));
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
