/*
 * Tests the host text layer against hand-picked and generated cases: UTF-8 validation and
 * conversion to and from UTF-32, the Text type's code-point indexing, its non-ASCII bookkeeping
 * and its borrowing and ownership, the position-keeping slicer, full case mappings, character
 * predicates, stripping, splitting and joining. Most expectations follow Python's str behaviour.
 * Many functions are checked through both their UTF-8 and UTF-32 overloads, so the two paths must
 * agree. Malformed input is expected to raise UnicodeError from each entry point tested, not to be
 * repaired or passed through.
 */
#include "platform/host/text.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/regex.hpp"

namespace nubo_host {
namespace {

// The name goes into SCOPED_TRACE, so a failing case is reported by name instead of by raw bytes.
struct InvalidUtf8Case {
  const char* name;
  std::string bytes;
};

TEST(Utf8Test, RejectsMalformedInput) {
  const InvalidUtf8Case cases[] = {
      {"stray continuation", "a\x80"},
      {"overlong slash", "\xC0\xAF"},
      {"overlong C1", "\xC1\xBF"},
      {"overlong three bytes", "\xE0\x80\xAF"},
      {"overlong four bytes", "\xF0\x80\x80\xAF"},
      {"surrogate D800", "\xED\xA0\x80"},
      {"surrogate DFFF", "\xED\xBF\xBF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"F5 lead", "\xF5\x80\x80\x80"},
      {"FF byte", "\xFF"},
      {"truncated two", "ab\xC3"},
      {"truncated three", "\xE2\x82"},
      {"truncated four", "\xF0\x9F\x98"},
      {"bad continuation", "\xE2\x28\xA1"},
      {"lead then ascii", "\xC3("},
  };
  // Each sequence must fail both the validator and every function that decodes before it works, so
  // strip, split, isalnum and lower are expected to throw instead of returning a result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(is_valid_utf8(c.bytes));
    EXPECT_THROW(utf8_to_utf32(c.bytes), UnicodeError);
    EXPECT_THROW(Text{c.bytes}, UnicodeError);
    EXPECT_THROW(strip(std::string_view(c.bytes)), UnicodeError);
    EXPECT_THROW(split(c.bytes), UnicodeError);
    EXPECT_THROW(isalnum(std::string_view(c.bytes)), UnicodeError);
    EXPECT_THROW(lower(std::string_view(c.bytes)), UnicodeError);
  }
}

TEST(Utf8Test, RoundTripsBoundaryCodePoints) {
  // The values sit on each side of an encoding width change (0x7F and 0x80, 0x7FF and 0x800,
  // 0xFFFF and 0x10000), around the surrogate gap (0xD7FF, 0xE000) and at the last code point,
  // 0x10FFFF.
  const std::u32string cps = {0x0,    0x7F,   0x80,   0x7FF,   0x800,   0xD7FF,
                              0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
  const std::string utf8 = utf32_to_utf8(cps);
  EXPECT_TRUE(is_valid_utf8(utf8));
  EXPECT_EQ(utf8_to_utf32(utf8), cps);
  // utf8_length counts code points, not bytes: twelve here, though the encoding is longer.
  EXPECT_EQ(utf8_length(utf8), cps.size());
  // The literal is split after \x9F so that the following 'e' is not read as another hex digit of
  // the escape.
  EXPECT_EQ(utf8_to_utf32("Stra\xC3\x9F"
                          "e \xF0\x9F\x98\x80"),
            U"Straße 😀");
}

// Long inputs mix the eight-byte ASCII copy with single code points at every alignment.
TEST(Utf8Test, DecodesLongMixedInputAndReportsTheOffendingByte) {
  // Each round adds a run of zero to ten ASCII letters, then one code point of two, three or four
  // bytes, so the multi-byte code points land at every offset within an eight-byte group.
  std::u32string cps;
  for (int i = 0; i < 200; ++i) {
    cps.append(static_cast<std::size_t>(i % 11), U'a' + static_cast<char32_t>(i % 26));
    cps.push_back(i % 3 == 0 ? U'\u00e9' : i % 3 == 1 ? U'\u2014' : U'\U0001F600');
  }
  const std::string utf8 = utf32_to_utf8(cps);
  EXPECT_EQ(utf8_to_utf32(utf8), cps);
  EXPECT_EQ(Text(utf8).cps(), cps);
  // 37 ASCII bytes, then a lead byte followed by '(' instead of a continuation byte, so the first
  // bad byte is at offset 37.
  const std::string bad = std::string(37, 'x') + "\xC3(" + std::string(20, 'y');
  try {
    utf8_to_utf32(bad);
    ADD_FAILURE() << "no error";
  } catch (const UnicodeError& e) {
    // The message must give the byte offset of the bad byte; here that is 37, the count of 'x'
    // bytes before it.
    EXPECT_NE(std::string(e.what()).find("37"), std::string::npos) << e.what();
  }
}

// A text counts its code points of 128 and above and keeps their positions while they are at
// most one in SPARSE_NON_ASCII_RATIO, whichever way it was built.
TEST(TextTest, KnowsWhereItsNonAsciiCodePointsAre) {
  struct Case {
    std::u32string cps;
    std::size_t count;
    std::vector<std::size_t> sparse;
  };
  // With 62 hyphens between two other code points, the padded cases below are 64 code points long,
  // or 65 with the extra 'ü'.
  const std::u32string pad(62, U'-');
  // The cases show where the positions stop being kept: one non-ASCII code point among 64 and two
  // among 64 are kept, while three among 65, and one that makes up the whole text, give an empty
  // list but still a count.
  const Case cases[] = {
      {U"", 0, {}},
      {U"plain ascii text", 0, {}},
      {U"\u00e9", 1, {}},
      {U"caf\u00e9" + std::u32string(60, U' '), 1, {3}},
      {U"\u2014" + pad + U"\U0001F600", 2, {0, 63}},
      {U"\u2014" + pad + U"\U0001F600\u00fc", 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf32_to_utf8(c.cps));
    // Every case is checked on a Text built from code points and on one built from UTF-8, so both
    // constructors must count and record positions the same way.
    for (const Text& t : {Text(c.cps), Text(utf32_to_utf8(c.cps))}) {
      EXPECT_EQ(t.non_ascii_count(), c.count);
      EXPECT_EQ(t.sparse_non_ascii(), c.sparse);
    }
  }
}

// A borrowing text reads the caller's bytes; its copies own theirs, and a text moved keeps
// reading what it read (its own short string included, whose bytes move with it).
TEST(TextTest, BorrowingReadsTheCallersBytesAndCopiesOwnTheirs) {
  // A short source and one of over three hundred bytes, so that a borrowed and a moved text are
  // checked at both sizes.
  for (const std::string& source : {std::string("aé😀b"), std::string(300, 'x') + "é"}) {
    SCOPED_TRACE(source.size());
    std::string bytes = source;
    const Text owning(source);
    Text borrowed = Text::borrowing(bytes);
    // Borrowing must not copy: the text's bytes are the caller's buffer itself, at the same
    // address.
    EXPECT_EQ(borrowed.utf8().data(), bytes.data());
    EXPECT_EQ(borrowed.cps(), owning.cps());
    EXPECT_EQ(borrowed.non_ascii_count(), owning.non_ascii_count());
    EXPECT_EQ(borrowed.sparse_non_ascii(), owning.sparse_non_ascii());

    Text copy = borrowed;
    Text assigned;
    assigned = borrowed;
    // The moved text keeps pointing at the caller's bytes, and the source is left empty, with an
    // empty UTF-8 view.
    const Text moved = std::move(borrowed);
    EXPECT_EQ(moved.utf8().data(), bytes.data());
    EXPECT_TRUE(borrowed.empty());  // NOLINT(bugprone-use-after-move): left empty
    EXPECT_EQ(borrowed.utf8(), "");
    bytes.assign(bytes.size(), '?');  // the caller's bytes change: only the borrower sees it
    EXPECT_EQ(copy.utf8(), source);
    EXPECT_EQ(assigned.utf8(), source);

    // If a Text kept a view into its own string, a move would leave that view on the old object's
    // bytes; this checks that the moved text reads its own copy.
    Text short_owner("x😀");
    const Text moved_owner = std::move(short_owner);
    EXPECT_EQ(moved_owner.utf8(), "x😀");
    Text reassigned("abc");
    // Assigning a shorter text must replace both the bytes and the code-point count: size 1, not
    // the three of "abc".
    reassigned = Text("é");
    EXPECT_EQ(reassigned.utf8(), "é");
    EXPECT_EQ(reassigned.size(), 1u);
  }
  // Borrowing still validates, even though it copies nothing.
  EXPECT_THROW(Text::borrowing("\xC3("), UnicodeError);
}

TEST(Utf8Test, EncodingRejectsInvalidCodePoints) {
  // Two surrogates, the first value past U+10FFFF, and the largest 32-bit value.
  for (char32_t c :
       {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    EXPECT_THROW(utf32_to_utf8(std::u32string(1, c)), UnicodeError) << static_cast<uint32_t>(c);
    // The bad code point comes after 'a', so it must be rejected wherever it stands, not only at
    // the start.
    EXPECT_THROW(Text(std::u32string{U'a', c}), UnicodeError);
  }
}

TEST(Utf8Test, OffsetsAndSlicesCountCodePoints) {
  const std::string s = "aé😀b";  // 1 + 2 + 4 + 1 bytes
  EXPECT_EQ(utf8_byte_offset(s, 0), 0u);
  // Code point 2 starts after 'a' (one byte) and 'é' (two), at byte 3; code point 3 starts four
  // bytes later, at 7.
  EXPECT_EQ(utf8_byte_offset(s, 2), 3u);
  EXPECT_EQ(utf8_byte_offset(s, 3), 7u);
  // An index past the end clamps to the byte length instead of failing.
  EXPECT_EQ(utf8_byte_offset(s, 99), s.size());
  EXPECT_EQ(utf8_slice(s, 1, 3), "é😀");
  EXPECT_EQ(utf8_slice(s, 2, 99), "😀b");
  // A start after the end gives an empty slice, not an error.
  EXPECT_EQ(utf8_slice(s, 3, 1), "");

  const Text t(s);
  EXPECT_EQ(t.size(), 4u);
  EXPECT_EQ(t.utf8(), s);
  EXPECT_EQ(t.slice(1, 3), "é😀");
  EXPECT_EQ(t.slice(3, 100), "b");
  // A start past the text's four code points gives an empty slice.
  EXPECT_EQ(t.slice(5, 7), "");
  EXPECT_EQ(t.slice32(0, 2), U"aé");
  EXPECT_EQ(Text(std::u32string(U"x😀")).utf8(), "x😀");
  EXPECT_TRUE(Text().empty());
}

// The slicer keeps its place between lookups; wherever it stands, forward or back, over ASCII runs
// it crosses eight bytes at a time or characters of every width, it must agree with a walk from
// the start.
TEST(Utf8Test, SlicerAgreesWithSlicesFromTheStartInAnyOrder) {
  // The ASCII runs of 40, 17 and 20 bytes are long enough for eight-byte steps, and the mixed runs
  // put code points of every width between them.
  const std::vector<std::string> texts = {
      "",
      "abc",
      "a\u00e9\U0001F600b",
      "0123456789abcdefghij\u4e2d0123456789abcdefghij\U0001F600\u00e9",
      std::string(40, 'x') + "\u00e9" + std::string(7, 'y') + "\U0001F600" + std::string(17, 'z'),
  };
  std::mt19937 random(7);
  for (const std::string& text : texts) {
    const std::size_t length = utf8_length(text);
    Utf8Slicer slicer(text);
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    // Every start up to length + 1, so that slices also begin at and past the end.
    for (std::size_t start = 0; start <= length + 1; ++start) spans.emplace_back(start, start + 3);
    for (std::size_t k = 0; k < 200; ++k) {
      // Random bounds up to length + 2, so start may exceed end and either may be out of range;
      // the seed is fixed, so a failure can be repeated.
      spans.emplace_back(random() % (length + 3), random() % (length + 3));
    }
    spans.emplace_back(0, length + 5);
    spans.emplace_back(length, 0);
    for (const auto& [start, end] : spans) {
      ASSERT_EQ(slicer.slice(start, end), utf8_slice(text, start, end))
          << text << " [" << start << ", " << end << ")";
      // byte_offset is asked right after each slice, from wherever that slice left the slicer, so
      // a stale position would show up here.
      ASSERT_EQ(slicer.byte_offset(end), utf8_byte_offset(text, end)) << text << " " << end;
    }
  }
}

struct CaseMapping {
  std::u32string in;
  std::u32string folded;
  std::u32string lowered;
  std::u32string uppered;
};

TEST(CaseTest, FullMappingsAsPython) {
  const CaseMapping cases[] = {
      {U"Hello World", U"hello world", U"hello world", U"HELLO WORLD"},
      {U"Straße", U"strasse", U"straße", U"STRASSE"},
      {U"İstanbul", U"i̇stanbul", U"i̇stanbul", U"İSTANBUL"},
      {U"ΣΊΣΥΦΟΣ", U"σίσυφοσ", U"σίσυφος", U"ΣΊΣΥΦΟΣ"},  // final sigma only in lower
      {U"ﬁ", U"fi", U"ﬁ", U"FI"},
      {U"ŉ", U"ʼn", U"ŉ", U"ʼN"},
      {U"K", U"k", U"k", U"K"},  // Kelvin sign
      {U"ẞ", U"ss", U"ß", U"ẞ"},
      {U"𐐀", U"𐐨", U"𐐨", U"𐐀"},  // outside the BMP
      {U"", U"", U"", U""},
      {U"1234-_", U"1234-_", U"1234-_", U"1234-_"},
  };
  // Each mapping is checked in UTF-32 and again in UTF-8, and the two must agree byte for byte.
  for (const auto& c : cases) {
    SCOPED_TRACE(utf32_to_utf8(c.in));
    EXPECT_EQ(casefold(c.in), c.folded);
    EXPECT_EQ(lower(c.in), c.lowered);
    EXPECT_EQ(upper(c.in), c.uppered);
    EXPECT_EQ(casefold(utf32_to_utf8(c.in)), utf32_to_utf8(c.folded));
    EXPECT_EQ(lower(utf32_to_utf8(c.in)), utf32_to_utf8(c.lowered));
    EXPECT_EQ(upper(utf32_to_utf8(c.in)), utf32_to_utf8(c.uppered));
  }
  // A truncated lead byte and a lone surrogate must both be rejected by case folding.
  EXPECT_THROW(casefold(std::string("\xC3")), UnicodeError);
  EXPECT_THROW(casefold(std::u32string(1, char32_t{0xD800})), UnicodeError);
}

TEST(CaseTest, LongTextGrowsPastFirstBuffer) {
  std::u32string in;
  // Each round adds two code points that fold to five ('ß' to "ss", the ffi ligature to "ffi"), so
  // 1000 rounds turn 2000 code points into 5000 and the output must grow past any buffer sized
  // from the input.
  for (int i = 0; i < 1000; ++i) in += U"ßﬃ";
  const std::u32string folded = casefold(in);
  ASSERT_EQ(folded.size(), 5000u);
  EXPECT_EQ(folded.substr(0, 10), U"ssffissffi");
}

TEST(CharTest, IsspaceIsPythonsSet) {
  const std::u32string python_space =
      U"\t\n\v\f\r\x1c\x1d\x1e\x1f \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006"
      U"\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000";
  std::u32string found;
  // Every Unicode scalar value is tried; reaching 0xD800 jumps to 0xE000, so surrogates are never
  // passed in.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c == 0xD800) c = 0xE000;
    if (isspace(c)) found.push_back(c);
  }
  EXPECT_EQ(found, python_space);
  EXPECT_FALSE(isspace(U'\u200b'));  // zero width space is Cf
  EXPECT_FALSE(isspace(U'\u180e'));
  EXPECT_FALSE(isspace(U'\ufeff'));
}

struct CharClass {
  char32_t c;
  bool alpha, decimal, digit, alnum, upper, lower;
};

TEST(CharTest, PredicatesAsPython) {
  const CharClass cases[] = {
      {U'a', true, false, false, true, false, true},
      {U'Z', true, false, false, true, true, false},
      {U'5', false, true, true, true, false, false},
      {U'_', false, false, false, false, false, false},
      {U'-', false, false, false, false, false, false},
      {U'é', true, false, false, true, false, true},
      {U'ß', true, false, false, true, false, true},
      {U'İ', true, false, false, true, true, false},
      {U'ǅ', true, false, false, true, false, false},   // titlecase Lt
      {U'ʰ', true, false, false, true, false, true},    // Lm, Other_Lowercase
      {U'中', true, false, false, true, false, false},  // Lo
      {U'٣', false, true, true, true, false, false},    // Arabic-Indic three, Nd
      {U'²', false, false, true, true, false, false},   // superscript two: digit
      {U'①', false, false, true, true, false, false},   // circled one: digit
      {U'½', false, false, false, true, false, false},  // numeric only
      {U'Ⅻ', false, false, false, true, true, false},   // Nl, Other_Uppercase
      {U'ⅻ', false, false, false, true, false, true},
      {U'\u0301', false, false, false, false, false, false},  // combining acute
      {U'\u203f', false, false, false, false, false, false},  // undertie, Pc
      {U' ', false, false, false, false, false, false},
      {U'😀', false, false, false, false, false, false},
  };
  // The six predicates are independent: for example '²' is a digit but not decimal, and '½' is
  // only alphanumeric.
  for (const auto& c : cases) {
    SCOPED_TRACE(utf32_to_utf8(std::u32string(1, c.c)));
    EXPECT_EQ(isalpha(c.c), c.alpha);
    EXPECT_EQ(isdecimal(c.c), c.decimal);
    EXPECT_EQ(isdigit(c.c), c.digit);
    EXPECT_EQ(isalnum(c.c), c.alnum);
    EXPECT_EQ(isupper(c.c), c.upper);
    EXPECT_EQ(islower(c.c), c.lower);
  }
}

// The word characters are those of the regex layer's \w; the regex library's Unicode tables are
// older than ICU's, so outside the Basic Multilingual Plane some of ICU's letters are not yet
// among them.
TEST(CharTest, WordCharsAreTheRegexWordClass) {
  // The regex \w class is the reference for is_word_char.
  const auto word = Regex::compile(std::string_view(R"(\w)"));
  const struct {
    char32_t c;
    bool expected;
  } cases[] = {
      {U'a', true},           {U'Z', true},       {U'0', true},       {U'_', true},
      {U'-', false},          {U' ', false},      {U'\0', false},     {U'\x7f', false},
      {U'é', true},           {U'٣', true},       {U'²', true},       {U'Ⅻ', true},
      {U'中', true},          {U'\u0301', false}, {U'\u203f', false}, {U'😀', false},
      {U'\U00010400', true},   // Deseret capital long I
      {U'\U00011F04', false},  // Kawi letter, newer than the regex tables
      {0x110000, false},       // beyond Unicode
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(is_word_char(c.c), c.expected);
    // Only valid scalar values are put into a string for the regex; surrogates and values beyond
    // U+10FFFF are skipped.
    if (c.c < 0x110000 && (c.c < 0xD800 || c.c > 0xDFFF)) {
      EXPECT_EQ(word->fullmatch(std::u32string(1, c.c)).has_value(), c.expected);
    }
  }
  // Below U+10000 is_word_char must equal Python's rule ('_' or isalnum) exactly; above it, it may
  // leave out letters but must never accept a character that rule rejects. The loop stops at the
  // first mismatch, so a broken table gives one failure instead of thousands.
  for (char32_t c = 0; c < 0x110000; ++c) {
    const bool python = c == U'_' || isalnum(c);
    if (c < 0x10000 ? is_word_char(c) != python : is_word_char(c) && !python) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
      break;
    }
  }
}

TEST(CharTest, StringPredicatesNeedEveryCharAndAtLeastOne) {
  // An empty string fails every string predicate, as in Python.
  EXPECT_FALSE(isspace(std::string_view("")));
  EXPECT_FALSE(isalnum(std::string_view("")));
  EXPECT_FALSE(isdigit(std::string_view("")));
  EXPECT_TRUE(isspace(std::string_view(" \t\u3000")));
  EXPECT_FALSE(isspace(std::string_view(" x ")));
  EXPECT_TRUE(isalnum(std::string_view("abc123é٣")));
  EXPECT_FALSE(isalnum(std::string_view("abc 123")));
  // '²' is a digit but '½' is not, so the first string passes and the second fails.
  EXPECT_TRUE(isdigit(std::string_view("12²")));
  EXPECT_FALSE(isdigit(std::string_view("12½")));
  EXPECT_TRUE(isdigit(std::u32string_view(U"٣٤")));
}

TEST(StripTest, StripsPythonWhitespace) {
  EXPECT_EQ(strip(std::string_view("  \t\nabc d\r\n ")), "abc d");
  EXPECT_EQ(strip(std::string_view("\x1c\u0085\u00a0x\u3000\u2029")), "x");
  // Zero width space is not whitespace, so it is kept at both ends.
  EXPECT_EQ(strip(std::string_view("\u200bx\u200b")), "\u200bx\u200b");
  EXPECT_EQ(lstrip(std::string_view("  a  ")), "a  ");
  EXPECT_EQ(rstrip(std::string_view("  a  ")), "  a");
  EXPECT_EQ(strip(std::string_view(" \t ")), "");
  EXPECT_EQ(strip(std::u32string_view(U"\u2003é\u2003")), U"é");
  // With an explicit set, any run of its characters is removed from both ends: "xx" and "yx" go,
  // the '.' stays.
  EXPECT_EQ(strip(std::u32string_view(U"xx.yx"), U"xy"), U".");
  // An empty set removes nothing; it does not fall back to whitespace.
  EXPECT_EQ(strip(std::u32string_view(U"  a  "), U""), U"  a  ");
  EXPECT_EQ(strip(std::u32string_view(U"ééé"), U"é"), U"");
}

TEST(SplitTest, SplitsOnRunsOfWhitespace) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split(""), V{});
  EXPECT_EQ(split("   "), V{});
  EXPECT_EQ(split("a"), V{"a"});
  EXPECT_EQ(split("  Budi   tinggal\tdi\n\nJakarta "), (V{"Budi", "tinggal", "di", "Jakarta"}));
  // The literal is split so that 'd' is not read as part of the \x1f escape. U+001F and U+00A0
  // separate words, while U+200B does not.
  EXPECT_EQ(split("a\u00a0b\u200bc\x1f"
                  "d"),
            (V{"a", "b\u200bc", "d"}));
  EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(join({}, ","), "");
  // Splitting and rejoining with one space trims both ends and collapses inner runs of whitespace.
  EXPECT_EQ(join(split(" x  y "), " "), "x y");
}

}  // namespace
}  // namespace nubo_host
