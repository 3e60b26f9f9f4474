// anonymize_with_mapping against the plain form of its rules: one pattern per entry, longest
// original first.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/text_anonymizer.hpp"
#include "nubo_privacy/pii_detector/utils/phone_number_boundary.hpp"
#include "nubo_privacy/pii_detector/utils/url_detection.hpp"
#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector {
namespace {

using utils::MappingDataType;

// The straightforward form of mapping application: one pattern per entry, longest original
// first, each entry's matches searched in the input text and claimed in turn.
std::string reference_apply(const std::string& text, const MappingDataType& mapping) {
  // One flattened mapping entry; its type is kept because it chooses the pattern and decides
  // whether matches inside URLs stay as written.
  struct Entry {
    std::string type, original, replacement;
  };
  std::vector<Entry> entries;
  for (const auto& [type, inner] : mapping) {
    for (const auto& [original, replacement] : inner) {
      // Empty and whitespace-only originals are dropped, while other originals keep their spaces.
      // In the blank-originals case, " Budi" fails after "Hi" because the space follows the word
      // character "i", but it matches after the comma, giving "Hi Budi,<B>".
      if (!nubo_host::strip(original).empty()) entries.push_back({type, original, replacement});
    }
  }
  // Values of these types are left as written wherever a match overlaps a URL span.
  auto preserved = [](const std::string& t) {
    return t == "PROJECT" || t == "ORGANIZATION" || t == "BRAND_NAME";
  };
  // Orders entries by original length in code points, longest first. At equal length, preserved
  // types come first, then type, original and replacement break ties, so the result does not
  // depend on the mapping's iteration order. For example, "nubo" as both BRAND_NAME and PERSON
  // sorts the BRAND_NAME entry first.
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    const auto la = nubo_host::utf8_length(a.original), lb = nubo_host::utf8_length(b.original);
    return std::make_tuple(-static_cast<long>(la), !preserved(a.type), a.type, a.original,
                           a.replacement) < std::make_tuple(-static_cast<long>(lb),
                                                            !preserved(b.type), b.type, b.original,
                                                            b.replacement);
  });
  // Matching, URL spans and slicing all work in code point offsets of the decoded input, so their
  // starts and ends can be compared directly.
  const nubo_host::Text t(text);
  const auto urls = utils::find_url_spans(t.cps());
  // `claimed` records every stretch an entry took, including stretches left unreplaced inside
  // URLs; `selected` records only the stretches to rewrite.
  std::vector<std::pair<std::size_t, std::size_t>> claimed;
  std::vector<std::tuple<std::size_t, std::size_t, std::string>> selected;
  // Half-open ranges: spans that merely touch do not overlap.
  auto overlaps = [](std::size_t s, std::size_t e, std::size_t os, std::size_t oe) {
    return s < oe && os < e;
  };
  for (const Entry& entry : entries) {
    // PHONE_NUMBER originals use the phone-number boundary pattern; all other originals become an
    // escaped literal with no word character on either side, matched ignoring case.
    auto pattern =
        entry.type == "PHONE_NUMBER"
            ? utils::phone_number_replacement_pattern(entry.original)
            : nubo_host::Regex::compile("(?<!\\w)" + nubo_host::escape(entry.original) + "(?!\\w)",
                                        nubo_host::IGNORECASE);
    // Searches run over the input text and never over the output, which is why an inserted
    // replacement such as "Maya Hart" is not matched again by "Hart".
    for (const nubo_host::Match& m : pattern->finditer(t.cps())) {
      // The first entry in sort order to reach a stretch keeps it. In "New York City", "York City"
      // (9 code points) sorts before "New York" (8), so it claims "York" and the result is "New
      // <YC>".
      if (std::any_of(claimed.begin(), claimed.end(), [&](const auto& c) {
            return overlaps(m.start(), m.end(), c.first, c.second);
          })) {
        continue;
      }
      // The claim is made before the URL check, so a preserved value inside a URL still blocks
      // later entries from that stretch. This keeps "nubo" in the URL away from the PERSON entry.
      claimed.emplace_back(m.start(), m.end());
      if (preserved(entry.type) && std::any_of(urls.begin(), urls.end(), [&](const auto& u) {
            return overlaps(m.start(), m.end(), u.start, u.end);
          })) {
        continue;
      }
      selected.emplace_back(m.start(), m.end(), entry.replacement);
    }
  }
  // Claimed spans never overlap, so sorting by start lets the splice copy the gaps and
  // replacements left to right.
  std::sort(selected.begin(), selected.end());
  std::string out;
  std::size_t last = 0;
  for (const auto& [s, e, r] : selected) {
    out += t.slice(last, s) + r;
    last = e;
  }
  return out + t.slice(last, t.size());
}

// Each case is checked against both anonymize_with_mapping and the reference, so the table also
// pins down the reference's behaviour.
TEST(AnonymizeWithMapping, AppliesTheMappingRules) {
  struct Case {
    std::string name;
    MappingDataType mapping;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"AnyCase",
       {{"PERSON", {{"John Doe", "<PERSON_1>"}}}},
       "Hello John Doe, JOHN DOE and john doe",
       "Hello <PERSON_1>, <PERSON_1> and <PERSON_1>"},
      {"EmptyMapping", {}, "Hello John", "Hello John"},
      {"WholeWordsOnly",
       {{"PERSON", {{"John", "<P>"}}}},
       "John's Johnson _John John2 (John)",
       "<P>'s Johnson _John John2 (<P>)"},
      {"LongerFirstWhateverTheOrder",
       {{"PERSON", {{"Jane", "<A>"}, {"Jane Smith", "<B>"}}}},
       "Jane Smith met Jane",
       "<B> met <A>"},
      {"OriginalsThatArePrefixesOfOneAnother",
       {{"PERSON", {{"Santoso Budi", "<A>"}, {"Santo", "<B>"}, {"San", "<C>"}}}},
       "San Santo Santoso Budi Santos SANTOSO BUDI",
       "<C> <B> <A> Santos <A>"},
      {"EqualLengthSortsByOriginal",
       {{"LOCATION", {{"San Jose", "<SJ>"}, {"Jose Bay", "<JB>"}}}},
       "San Jose Bay",
       "San <JB>"},
      {"LongerOverlapWins",
       {{"LOCATION", {{"New York", "<NY>"}, {"York City", "<YC>"}}}},
       "New York City",
       "New <YC>"},
      {"CaseVariantsOfOneOriginal",
       {{"PERSON", {{"John", "<J1>"}, {"JOHN", "<J2>"}}}},
       "John JOHN john",
       "<J2> <J2> <J2>"},
      {"UrlPreservedTypeWinsOutsideAndStaysInsideUrls",
       {{"PERSON", {{"nubo", "<P>"}}}, {"BRAND_NAME", {{"nubo", "<B>"}}}},
       "nubo at https://nubo.example.com/x",
       "<B> at https://nubo.example.com/x"},
      {"OnlyUrlPreservedTypesStayInUrls",
       {{"ORGANIZATION", {{"acme", "<O>"}}}, {"PERSON", {{"budi", "<P>"}}}},
       "acme: www.acme.com/budi",
       "<O>: www.acme.com/<P>"},
      {"ReplacementsAreNeverMatchedAgain",
       {{"PERSON", {{"Maya", "Maya Hart"}, {"Hart", "Budi"}}}},
       "Maya and Hart",
       "Maya Hart and Budi"},
      {"BlankOriginalsAreSkippedSpacesAreKept",
       {{"PERSON", {{"", "<E>"}, {"   ", "<S>"}, {" Budi", "<B>"}}}},
       "Hi Budi, Budi",
       "Hi Budi,<B>"},
      {"PhoneBoundaries",
       {{"PHONE_NUMBER", {{"0812-3456", "<T>"}}}},
       "call 0812-3456. or /0812-3456 or 0812-3456.x or 0812-3456",
       "call <T>. or /0812-3456 or 0812-3456.x or <T>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(anonymize_with_mapping(c.text, c.mapping), c.expected) << c.name;
    EXPECT_EQ(reference_apply(c.text, c.mapping), c.expected) << c.name << " (reference)";
  }
}

// The one-pass application must give what the per-entry algorithm gives, on texts built to hit
// boundaries, overlaps, case variants, URLs and phone rules.
TEST(AnonymizeWithMapping, EqualsThePerEntryAlgorithmOnGeneratedCases) {
  // Words include case variants whose upper, lower or folded forms differ in length or shape,
  // along with digit groups for the phone rules.
  const std::vector<std::string> words = {"john",       "John",  "JOHN",      "smith",  "Jane",
                                          "jane smith", "nubo",  "acme",      "Straße", "STRASSE",
                                          "ẞ",          "σοφία", "ΣΟΦΊΑ",     "Kelvin", "KELVIN",
                                          "0812",       "3456",  "0812-3456", "ı",      "İstanbul"};
  // Glue adds word characters ("_", "2") to test boundaries, punctuation to test phone edges, and
  // URL prefixes and suffixes.
  const std::vector<std::string> glue = {" ",     " ", ", ", "_",   "/",        ".",
                                         ". ",    "-", "@",  "'s ", "https://", "www.",
                                         ".com/", "?", ": ", "2",   "\n"};
  const std::vector<std::string> types = {"PERSON", "PHONE_NUMBER", "ORGANIZATION", "LOCATION",
                                          "BRAND_NAME"};
  // A fixed seed makes the 400 rounds reproducible, so a failing text can be reproduced from its
  // printed message.
  std::mt19937 rng(7);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  for (int round = 0; round < 400; ++round) {
    std::string text;
    // Each text has 3 to 14 word-and-glue pieces.
    const int n = 3 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) text += pick(words) + pick(glue);
    MappingDataType mapping;
    const int entries = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < entries; ++i) {
      std::string original = pick(words);
      // About one original in three spans two words joined by glue, which can reach across URL and
      // phone boundaries.
      if (rng() % 3 == 0) original += pick(glue) + pick(words);
      // A repeated type and original overwrites the earlier entry; numbering replacements by `i`
      // keeps their outputs distinct.
      mapping[pick(types)][original] = "<R" + std::to_string(i) + ">";
    }
    ASSERT_EQ(anonymize_with_mapping(text, mapping), reference_apply(text, mapping))
        << "text: " << text;
  }
}

// Word boundaries and case-insensitive equality, code point by code point, as the regex layer
// sees them: for a sample of code points c, the original "a" + c is looked for next to c, next to
// its case variants and after a letter.
TEST(AnonymizeWithMapping, EqualsThePerEntryAlgorithmCodePointByCodePoint) {
  // Tests every code point below 0x3000, then every 37th code point up to 0x30000.
  for (char32_t c = 0x20; c < 0x30000; c += (c < 0x3000 ? 1 : 37)) {
    // Surrogate code points are skipped because they have no UTF-8 encoding.
    if (c >= 0xD800 && c < 0xE000) continue;
    // The code point together with its upper, lower, title and simple case-folded forms, some of
    // which may equal `c`.
    const std::u32string variants = {
        c, static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))),
        static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))),
        static_cast<char32_t>(u_totitle(static_cast<UChar32>(c))),
        static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT))};
    std::u32string text;
    // For each variant v, the text places "a"+v after a space, after the letter "x", and followed
    // by "a"+v again, which tests the boundary on both sides.
    for (char32_t v : variants)
      text +=
          U" a" + std::u32string(1, v) + U" x" + std::u32string(1, v) + U"a" + std::u32string(1, v);
    const std::string original = nubo_host::utf32_to_utf8(U"a" + std::u32string(1, c));
    // The PHONE_NUMBER original c+"a" runs the phone-number boundary pattern over the same code
    // points.
    const MappingDataType mapping = {
        {"PERSON", {{original, "<P>"}}},
        {"PHONE_NUMBER", {{nubo_host::utf32_to_utf8(std::u32string(1, c) + U"a"), "<T>"}}}};
    const std::string utf8 = nubo_host::utf32_to_utf8(text);
    ASSERT_EQ(anonymize_with_mapping(utf8, mapping), reference_apply(utf8, mapping))
        << "U+" << std::hex << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
}  // namespace nubo_privacy::pii_detector
