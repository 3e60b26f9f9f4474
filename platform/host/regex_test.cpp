#include "platform/host/regex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/host/detail/fast_path_switches.hpp"
#include "platform/host/detail/match_data_slots.hpp"
#include "platform/host/text.hpp"

namespace nubo_host {
namespace {

using Span = std::pair<std::size_t, std::size_t>;

std::vector<Span> spans(const Regex& re, std::u32string_view subject, std::size_t pos = 0) {
  std::vector<Span> out;
  for (const Match& m : re.finditer(subject, pos)) out.push_back(m.span());
  return out;
}

std::vector<Span> spans(std::string_view pattern, std::u32string_view subject, int flags = 0) {
  return spans(*Regex::compile(pattern, flags), subject);
}

bool full(std::string_view pattern, std::u32string_view subject, int flags = 0) {
  return Regex::compile(pattern, flags)->fullmatch(subject).has_value();
}

std::string show(char32_t c) { return utf32_to_utf8(std::u32string(1, c)); }

struct ClassCase {
  char32_t c;
  bool word;
  bool digit;
  bool space;
};

// Where regex engines disagree on Unicode classes: \w must be str.isalnum() or '_' (letters and
// anything with a numeric value, but not combining marks or other connector punctuation), \d
// only Nd, \s exactly str.isspace().
TEST(RegexClassTest, WordDigitSpaceAsPython) {
  const ClassCase cases[] = {
      {U'a', true, false, false},       {U'é', true, false, false},
      {U'ß', true, false, false},       {U'İ', true, false, false},
      {U'中', true, false, false},      {U'5', true, true, false},
      {U'٣', true, true, false},        {U'²', true, false, false},
      {U'½', true, false, false},       {U'Ⅻ', true, false, false},
      {U'_', true, false, false},       {U'\u0301', false, false, false},
      {U'\u203f', false, false, false}, {U'\ufe4f', false, false, false},
      {U'-', false, false, false},      {U' ', false, false, true},
      {U'\u00a0', false, false, true},  {U'\x1c', false, false, true},
      {U'\x1f', false, false, true},    {U'\u0085', false, false, true},
      {U'\u2028', false, false, true},  {U'\u200b', false, false, false},
      {U'\v', false, false, true},
  };
  const auto w = Regex::compile(R"(\w)");
  const auto nw = Regex::compile(R"(\W)");
  const auto d = Regex::compile(R"(\d)");
  const auto s = Regex::compile(R"(\s)");
  const auto ns = Regex::compile(R"(\S)");
  const auto s_in_class = Regex::compile(R"([\s])");
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.c));
    const std::u32string one(1, c.c);
    EXPECT_EQ(w->fullmatch(one).has_value(), c.word);
    EXPECT_EQ(nw->fullmatch(one).has_value(), !c.word);
    EXPECT_EQ(d->fullmatch(one).has_value(), c.digit);
    EXPECT_EQ(s->fullmatch(one).has_value(), c.space);
    EXPECT_EQ(ns->fullmatch(one).has_value(), !c.space);
    EXPECT_EQ(s_in_class->fullmatch(one).has_value(), c.space);
    EXPECT_EQ(s->fullmatch(one).has_value(), isspace(c.c));
  }
}

TEST(RegexClassTest, WordBoundaryAroundCombiningMark) {
  EXPECT_EQ(spans(R"(\b)", U"e\u0301x"), (std::vector<Span>{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
  // The mark is not a word character, so a decomposed "café" yields the word "cafe".
  EXPECT_EQ(spans(R"(\b\w+\b)", U"kaf\u00e9 cafe\u0301"), (std::vector<Span>{{0, 4}, {5, 9}}));
}

TEST(RegexFlagTest, FlagsBehaveAsPython) {
  // IGNORECASE folds simply, as Python's re does: ß never matches "ss".
  EXPECT_TRUE(full("ä", U"Ä", IGNORECASE));
  EXPECT_TRUE(full("ÄÖÜ", U"äöü", IGNORECASE));
  EXPECT_TRUE(full("k", U"\u212a", IGNORECASE));         // Kelvin sign
  EXPECT_TRUE(full("s", U"\u017f", IGNORECASE));         // long s
  EXPECT_TRUE(full("\u212a\u017f", U"kS", IGNORECASE));  // and back, on an ASCII subject
  EXPECT_FALSE(full("ß", U"ss", IGNORECASE));
  EXPECT_FALSE(full("straße", U"STRASSE", IGNORECASE));
  EXPECT_FALSE(full("ä", U"Ä"));

  // '.' stops at "\n" only unless DOTALL.
  EXPECT_FALSE(full("a.b", U"a\nb"));
  EXPECT_TRUE(full("a.b", U"a\rb"));
  EXPECT_TRUE(full("a.b", U"a\u2028b"));
  EXPECT_TRUE(full("a.b", U"a\nb", DOTALL));

  // ^ and $ as Python: MULTILINE ^ also matches after a final "\n"; $ without it matches at the
  // end and before a final "\n".
  EXPECT_EQ(spans("(?m)^", U"a\nb\n"), (std::vector<Span>{{0, 0}, {2, 2}, {4, 4}}));
  EXPECT_EQ(spans("^", U"a\nb\n", MULTILINE), (std::vector<Span>{{0, 0}, {2, 2}, {4, 4}}));
  EXPECT_EQ(spans("$", U"a\nb\n", MULTILINE), (std::vector<Span>{{1, 1}, {3, 3}, {4, 4}}));
  EXPECT_EQ(spans("$", U"a\nb\n"), (std::vector<Span>{{3, 3}, {4, 4}}));
  EXPECT_EQ(spans("$", U"a\rb", MULTILINE), (std::vector<Span>{{3, 3}}));
  EXPECT_EQ(spans("^b", U"a\nb", DEFAULT_FLAGS), (std::vector<Span>{{2, 3}}));
  EXPECT_TRUE(full("A.*C", U"a\nb\nc", DEFAULT_FLAGS));

  EXPECT_TRUE(full("a b # comment\n c", U"abc", VERBOSE));
  EXPECT_TRUE(full(R"(\w)", U"é"));
  EXPECT_FALSE(full(R"(\w)", U"é", ASCII));
}

TEST(RegexSyntaxTest, PythonSpellingsMeanWhatTheyMeanInPython) {
  EXPECT_EQ(spans(R"(\Z)", U"a\n"), (std::vector<Span>{{2, 2}}));  // end only, not before "\n"
  EXPECT_EQ(spans(R"(\v)", U"\v\n"), (std::vector<Span>{{0, 1}}));
  EXPECT_EQ(spans(R"([\v])", U"\n\v"), (std::vector<Span>{{1, 2}}));
  EXPECT_EQ(spans(R"(\u00e9+)", U"xéé"), (std::vector<Span>{{1, 3}}));
  EXPECT_EQ(spans(R"([\U0001F600-\U0001F64F])", U"a😀"), (std::vector<Span>{{1, 2}}));
  EXPECT_EQ(spans("a{,2}", U"aaa"), (std::vector<Span>{{0, 2}, {2, 3}, {3, 3}}));
  EXPECT_EQ(spans(R"(\s+)",
                  U"a\x1c"
                  U"b\u0085c d"),
            (std::vector<Span>{{1, 2}, {3, 4}, {5, 6}}));
  EXPECT_EQ(spans(R"(\S+)",
                  U"a\x1c"
                  U"b c"),
            (std::vector<Span>{{0, 1}, {2, 3}, {4, 5}}));
  EXPECT_EQ(spans(R"([^\s]+)",
                  U"a\x1c"
                  U"b"),
            (std::vector<Span>{{0, 1}, {2, 3}}));
  // Escaped brackets, classes opened with ']' and comments do not confuse the rewriting.
  EXPECT_EQ(spans(R"([]\s]+)", U"a] b"), (std::vector<Span>{{1, 3}}));
  EXPECT_EQ(spans(R"(\[\s\])", U"[ ]"), (std::vector<Span>{{0, 3}}));
  EXPECT_EQ(spans(R"(\\s)", U"\\s"), (std::vector<Span>{{0, 2}}));
  EXPECT_EQ(spans(R"((?#[)\s)", U" "), (std::vector<Span>{{0, 1}}));
  EXPECT_EQ(spans("# [\n\\s", U" ", VERBOSE), (std::vector<Span>{{0, 1}}));
  EXPECT_TRUE(full(R"((?P<num>\d+)-(?P=num))", U"12-12"));
}

TEST(RegexIterTest, FinditerAsPython) {
  struct Case {
    const char* pattern;
    std::u32string subject;
    std::vector<Span> expected;
  };
  const Case cases[] = {
      {"a*", U"baaa", {{0, 0}, {1, 4}, {4, 4}}},
      {"a*|b", U"b", {{0, 0}, {0, 1}, {1, 1}}},
      {"x*", U"abxd", {{0, 0}, {1, 1}, {2, 3}, {3, 3}, {4, 4}}},
      {"", U"", {{0, 0}}},
      {"", U"é😀", {{0, 0}, {1, 1}, {2, 2}}},
      {"aa", U"aaaaa", {{0, 2}, {2, 4}}},
      {R"(\d+)", U"a1 22 😀333", {{1, 2}, {3, 5}, {7, 10}}},
      {"z", U"abc", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(spans(c.pattern, c.subject), c.expected);
  }
}

TEST(RegexIterTest, StartOffsetKeepsLookBehindContext) {
  const auto re = Regex::compile(R"((?<=\d)x)");
  EXPECT_EQ(spans(*re, U"1x2x", 1), (std::vector<Span>{{1, 2}, {3, 4}}));
  EXPECT_EQ(re->search(U"1x", 1)->span(), Span(1, 2));
  EXPECT_EQ(Regex::compile(R"(\bb)")->search(U"ab", 1), std::nullopt);
  // ^ marks the start of the subject, not the start offset.
  EXPECT_EQ(Regex::compile("^a")->search(U"ba", 1), std::nullopt);
  EXPECT_EQ(Regex::compile("^a")->match(U"ba", 1), std::nullopt);
  // Offsets past the end are clamped, as Python does.
  EXPECT_EQ(Regex::compile("")->search(U"ab", 5)->span(), Span(2, 2));
}

TEST(RegexMatchTest, SearchMatchFullmatch) {
  const auto re = Regex::compile("a|ab");
  EXPECT_EQ(re->search(U"xab")->span(), Span(1, 2));
  EXPECT_EQ(re->match(U"xab"), std::nullopt);
  EXPECT_EQ(re->match(U"xab", 1)->span(), Span(1, 2));
  EXPECT_EQ(re->fullmatch(U"ab")->span(), Span(0, 2));  // backtracks to the longer branch
  EXPECT_EQ(re->fullmatch(U"abx"), std::nullopt);
  EXPECT_TRUE(re->contains(U"zzab"));
  EXPECT_FALSE(re->contains(U"zz"));
  EXPECT_FALSE(Regex::compile("a$")->fullmatch(U"a\n").has_value());
}

TEST(RegexMatchTest, GroupsReportSpansAndAbsentGroups) {
  const auto re = Regex::compile(R"((\w+)@(\w+)(\.com)?)");
  EXPECT_EQ(re->group_count(), 3u);
  const std::u32string subject = U"mail: budi@contoh now";
  const auto m = re->search(subject);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->size(), 4u);
  EXPECT_EQ(m->group(), U"budi@contoh");
  EXPECT_EQ(m->group(1), U"budi");
  EXPECT_EQ(m->span(2), Span(11, 17));
  EXPECT_EQ(m->start(3), Match::npos);
  EXPECT_EQ(m->group(3), U"");
  EXPECT_THROW(m->span(4), std::out_of_range);
}

// Every group span of every finditer match, then match() at a few offsets and fullmatch().
std::vector<Span> observe(const Regex& re, std::u32string_view subject) {
  std::vector<Span> out;
  for (const Match& m : re.finditer(subject)) {
    for (std::size_t g = 0; g < m.size(); ++g) out.push_back(m.span(g));
  }
  for (std::size_t pos : {std::size_t{0}, subject.size() / 3, subject.size() / 2}) {
    const auto m = re.match(subject, pos);
    out.push_back(m ? m->span() : Span(Match::npos, pos));
  }
  out.push_back(re.fullmatch(subject) ? Span(0, subject.size()) : Span(Match::npos, 0));
  return out;
}

// The same over a Text (whose non-ASCII positions are known in advance): finditer, for_each,
// search from a few offsets and contains, each of which must agree with the views' finditer.
std::vector<Span> observe_text(const Regex& re, const Text& text) {
  std::vector<Span> out;
  for (const Match& m : re.finditer(text)) {
    for (std::size_t g = 0; g < m.size(); ++g) out.push_back(m.span(g));
  }
  std::vector<Span> each;
  re.for_each(text, [&](const Match& m) {
    for (std::size_t g = 0; g < m.size(); ++g) each.push_back(m.span(g));
    return true;
  });
  EXPECT_EQ(each, out);
  for (std::size_t pos : {std::size_t{0}, text.size() / 3, text.size() / 2}) {
    const auto m = re.search(text, pos);
    out.push_back(m ? m->span() : Span(Match::npos, pos));
  }
  out.push_back(re.contains(text) ? Span(0, 0) : Span(Match::npos, 0));
  return out;
}

// observe_text's answers computed over the text's code points as a bare view.
std::vector<Span> observe_view(const Regex& re, std::u32string_view subject) {
  std::vector<Span> out;
  for (const Match& m : re.finditer(subject)) {
    for (std::size_t g = 0; g < m.size(); ++g) out.push_back(m.span(g));
  }
  for (std::size_t pos : {std::size_t{0}, subject.size() / 3, subject.size() / 2}) {
    const auto m = re.search(subject, pos);
    out.push_back(m ? m->span() : Span(Match::npos, pos));
  }
  out.push_back(re.contains(subject) ? Span(0, 0) : Span(Match::npos, 0));
  return out;
}

// Random texts of digit runs, words the patterns name, punctuation and ASCII control characters,
// each alone and with a few code points sprinkled in whose class the twin of a pattern would
// misjudge (letters, an Arabic digit, spaces, case partners of ASCII letters) or reads alike.
std::vector<std::u32string> mixed_subjects() {
  const std::u32string_view words[] = {U"Rp",       U"Rp.",  U"Project", U"USD",     U"foo",
                                       U"bar",      U"Budi", U"kelvin",  U"STRASSE", U"PT",
                                       U"rek",      U"Tbk",  U"@",       U"+62",     U"x_y",
                                       U"a.b@c.id", U"$",    U"sO",      U"V"};
  std::mt19937 rng(20240613);
  // A newline just before a non-ASCII code point must not pass for the end of the subject.
  std::vector<std::u32string> subjects = {std::u32string(40, U' ') + U"a 12\n\u00e9",
                                          U"12\n\n\u00e9" + std::u32string(40, U'-')};
  for (int n = 0; n < 300; ++n) {
    std::u32string s;
    const int tokens = static_cast<int>(rng() % 40);
    for (int t = 0; t < tokens; ++t) {
      switch (rng() % 5) {
        case 0:
        case 1:
          for (std::size_t k = 1 + rng() % 17; k > 0; --k) s.push_back(U'0' + rng() % 10);
          break;
        case 2:
          s.append(words[rng() % std::size(words)]);
          break;
        case 3:
          s.push_back(U" .,-\n\t"[rng() % 6]);
          break;
        default:
          s.push_back(static_cast<char32_t>(rng() % 128));
      }
    }
    subjects.push_back(s);
    const std::u32string_view others =
        U"\u00e9\u2014\u00fc\u0663\u212a\u017f\u00a0\u0085\u2028\U0001F600\u00df\u0130"
        U"\u2019\u201c\u2026\u20ac\u00a3\u00b2\u24b6";
    for (std::size_t k = 1 + rng() % 3; k > 0; --k) {
      s.insert(s.begin() + static_cast<std::ptrdiff_t>(rng() % (s.size() + 1)),
               others[rng() % others.size()]);
    }
    subjects.push_back(std::move(s));
  }
  return subjects;
}

// ASCII stretches of a subject run a twin of each pattern compiled without Unicode classes. Over
// many random ASCII texts (digit runs, words, punctuation, every control character), alone and
// with a few code points sprinkled in whose class the twin would misjudge (letters, an Arabic
// digit, spaces, case partners of ASCII letters) or reads alike (dashes, quotes, currency signs
// the patterns name), the results must be exactly the Unicode ones, over views and over Texts.
TEST(RegexAsciiTwinTest, AgreesWithUnicodeCodeOnAsciiSubjects) {
  struct Case {
    std::u32string_view pattern;
    int flags;
  };
  const Case cases[] = {
      {UR"(\b\d{16}\b)", DEFAULT_FLAGS},
      {UR"(\b\d{10}\b)", DEFAULT_FLAGS},
      {UR"((\b\d{6}([04][1-9]|[1256][0-9]|[37][01])(0[1-9]|1[0-2])\d{2}\d{4})(?![a-zA-Z0-9]))",
       DEFAULT_FLAGS},
      {UR"((?-i:Project\s(?:V|[A-Z][a-z]+)))", DEFAULT_FLAGS},
      {UR"(\bRp\.?\s?\d{1,3}(?:\.\d{3})+\b)", DEFAULT_FLAGS},
      {UR"((?<!\d)(?:[\$€]|USD|Rp)\s?(?!0+(?:\.\d+)?$)(?:\d{1,3}(?:[.,]\d{3})*|\d+)(?!\d))",
       DEFAULT_FLAGS},
      {UR"(\b[\d]{2}[.][\d]{3}[.][\d]{3}[.][\d][-][\d]{3}[.][\d]{3}\b)", DEFAULT_FLAGS},
      {UR"(\b(?:\+62|0)8\d{2}[-\s]?\d{3,4}[-\s]?\d{3,4}\b)", DEFAULT_FLAGS},
      {UR"(([a-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\.[a-z0-9!#$%&'*+/=?^_`{|}~-]+)*)@((?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9])?))",
       DEFAULT_FLAGS},
      {UR"((?i)\b(?:budi|siti|kelvin|STRASSE|pt|tbk)\b)", 0},
      {UR"(\b(?:bank|rekening|no\.?\s?rek)\b)", DEFAULT_FLAGS},
      {UR"(\w+)", 0},
      {UR"(\W+|\B\w)", DEFAULT_FLAGS},
      {UR"((?<!\w)(foo|bar)(?!\w))", DEFAULT_FLAGS},
      {UR"(\s+|\S+$)", 0},
      {UR"([\S]+|[^\s\d]+)", MULTILINE},
      {UR"([^\W\d_]+\d*)", 0},
      {UR"(^\D+$|\d\b)", MULTILINE},
      {UR"([[:punct:]]+|[[:alpha:]][[:alnum:]]*|[[:space:][:cntrl:]]+)", 0},
      {UR"([[:graph:]]{3}|[[:^print:]]|[[:word:]]+[[:upper:]][[:lower:]])", IGNORECASE},
      {U"\u212aelvin|ſ[a-z]|é|\\p{L}\\p{Nd}", IGNORECASE},
      {UR"(.{2,5}?(?=\d)|(?<=\w\W)\w)", DOTALL},
      {UR"(\d+$|\w+\Z|^\S)", 0},
      {UR"(^\w+|\w$)", MULTILINE},
      {UR"(\d{3}(?!\d)|(?<=\d)\D)", 0},
      {UR"(.+|x*)", 0},
      {UR"(\w{2}|\b)", 0},
      {UR"((?:\s|^)\S\S?)", MULTILINE},
      {UR"((?<!\w)\w+(?=\W|$))", DEFAULT_FLAGS},
      {UR"(\bk\w*|S\b)", IGNORECASE},
  };
  const std::vector<std::u32string> subjects = mixed_subjects();
  for (const auto& c : cases) {
    const Regex re(c.pattern, c.flags);
    SCOPED_TRACE(utf32_to_utf8(c.pattern));
    for (const auto& subject : subjects) {
      const Text text(subject);
      detail::set_ascii_fast_path(false);
      const auto unicode = observe(re, subject);
      const auto unicode_view = observe_view(re, subject);
      detail::set_ascii_fast_path(true);
      ASSERT_EQ(observe(re, subject), unicode) << utf32_to_utf8(subject);
      ASSERT_EQ(observe_text(re, text), unicode_view) << utf32_to_utf8(subject);
    }
  }
}

// The index of digit-only words gives exactly PCRE2's matches of \b\d{N}\b. Over random texts of
// digit runs of many lengths in several scripts (ASCII, Arabic-Indic, full-width, Devanagari,
// mathematical bold), letters, '_', combining marks, other numbers (superscripts, Roman
// numerals), U+212A and punctuation, under Unicode and ASCII classes.
TEST(RegexDigitWordTest, AgreesWithPcre2) {
  const std::u32string_view digit_sets[] = {U"0123456789", U"\u0660\u0661\u0662\u0663\u0669",
                                            U"\uff10\uff11\uff19", U"\u0966\u096f",
                                            U"\U0001D7CE\U0001D7D7"};
  const std::u32string_view others[] = {
      U"a",      U"Z",      U"_",      U"\u00e9",     U"\u212a", U"\u0416", U"\u4e00", U"\u0301",
      U"\u00b2", U"\u2162", U"\u00aa", U"\u00b5",     U" ",      U".",      U"-",      U",",
      U"\n",     U"\u00a0", U"\u2014", U"\U0001F600", U"\u203f", U"\u00bd"};
  std::mt19937 rng(20261215);
  std::vector<std::u32string> subjects = {U"",
                                          U"1",
                                          U"1234567890",
                                          U"x1234567890",
                                          U"1234567890_",
                                          U"\u0301"
                                          U"123456789\u0301"};
  for (int n = 0; n < 150; ++n) {
    std::u32string s;
    for (int t = static_cast<int>(rng() % 24); t > 0; --t) {
      if (rng() % 2 == 0) {
        // Mostly one script per run, sometimes mixed; lengths around the patterns' and beyond.
        const std::u32string_view set =
            digit_sets[rng() % 4 == 0 ? rng() % std::size(digit_sets) : 0];
        const std::size_t length = rng() % 8 == 0 ? 60 + rng() % 8 : 1 + rng() % 18;
        const bool mixed = rng() % 6 == 0;
        for (std::size_t k = 0; k < length; ++k) {
          const std::u32string_view from = mixed ? digit_sets[rng() % std::size(digit_sets)] : set;
          s.push_back(from[rng() % from.size()]);
        }
      } else {
        s.append(others[rng() % std::size(others)]);
        if (rng() % 2 == 0) s.push_back(U' ');
      }
    }
    subjects.push_back(std::move(s));
  }
  const int flag_sets[] = {DEFAULT_FLAGS, 0, ASCII, DEFAULT_FLAGS | ASCII, VERBOSE | IGNORECASE};
  const std::size_t lengths[] = {1, 2, 9, 10, 12, 13, 15, 16, 64, 65};
  for (int flags : flag_sets) {
    for (std::size_t length : lengths) {
      const std::u32string pattern = U"\\b\\d{" + utf8_to_utf32(std::to_string(length)) + U"}\\b";
      const Regex re(pattern, flags);
      SCOPED_TRACE(utf32_to_utf8(pattern) + " flags " + std::to_string(flags));
      EXPECT_EQ(re.digit_word_length(), length <= DigitWords::MAX_LENGTH ? length : 0);
      for (const auto& subject : subjects) {
        std::vector<Span> pcre2;
        for (const Match& m : re.finditer(subject)) pcre2.push_back(m.span());
        std::vector<Span> indexed;
        const DigitWords words(subject, (flags & ASCII) != 0);
        for (const std::size_t start : words.of_length(length)) {
          indexed.emplace_back(start, start + length);
        }
        if (length <= DigitWords::MAX_LENGTH) {
          ASSERT_EQ(indexed, pcre2) << utf32_to_utf8(subject);
        } else {
          ASSERT_TRUE(indexed.empty());
        }
      }
    }
  }
}

// Only the exact form under flags that leave \b and \d alone is answered from the index; with the
// index switched off, no pattern is.
TEST(RegexDigitWordTest, LengthIsKnownForTheExactFormOnly) {
  const struct {
    const char* pattern;
    int flags;
    std::size_t length;
  } cases[] = {
      {R"(\b\d{16}\b)", DEFAULT_FLAGS, 16},     {R"(\b\d{1}\b)", 0, 1},
      {R"(\b\d{13}\b)", ASCII | VERBOSE, 13},   {R"(\b\d{16})", DEFAULT_FLAGS, 0},
      {R"(\d{16}\b)", DEFAULT_FLAGS, 0},        {R"(\b\d{016}\b)", DEFAULT_FLAGS, 0},
      {R"(\b\d{0}\b)", DEFAULT_FLAGS, 0},       {R"(\b\d{65}\b)", DEFAULT_FLAGS, 0},
      {R"(\b\d{1,3}\b)", DEFAULT_FLAGS, 0},     {R"(\b[0-9]{16}\b)", DEFAULT_FLAGS, 0},
      {R"(\b\d{16}\b)", DEFAULT_FLAGS | 32, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Regex(utf8_to_utf32(c.pattern), c.flags).digit_word_length(), c.length)
        << c.pattern << " flags " << c.flags;
  }
  detail::set_digit_word_fast_path(false);
  EXPECT_EQ(Regex(U"\\b\\d{16}\\b", DEFAULT_FLAGS).digit_word_length(), 0u);
  detail::set_digit_word_fast_path(true);
}

TEST(RegexMatchTest, ForEachStopsWhenAsked) {
  const auto re = Regex::compile(R"(\d)");
  std::vector<std::size_t> seen;
  re->for_each(U"1234", [&](const Match& m) {
    seen.push_back(m.start());
    return seen.size() < 2;
  });
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1}));
}

TEST(RegexSubTest, ReplacementIsLiteral) {
  const auto a = Regex::compile("a");
  EXPECT_EQ(a->sub(U"x", U"aaa"), U"xxx");
  EXPECT_EQ(a->sub(U"x", U"aaa", 2), U"xxa");
  EXPECT_EQ(Regex::compile("(a)")->sub(U"\\1$0\\g<1>", U"bab"), U"b\\1$0\\g<1>b");
  EXPECT_EQ(Regex::compile("x*")->sub(U"-", U"abxd"), U"-a-b--d-");
  EXPECT_EQ(Regex::compile("é")->sub(U"😀", U"café é"), U"caf😀 😀");
  EXPECT_EQ(a->sub(U"x", U"bbb"), U"bbb");
}

TEST(RegexEscapeTest, EscapesExactlyPythonsSpecialCharacters) {
  EXPECT_EQ(escape(std::string_view("a.b*c d\t-#&~é\\x")), "a\\.b\\*c\\ d\\\t\\-\\#\\&\\~é\\\\x");
  EXPECT_EQ(escape(std::u32string_view(U"()[]{}?+|^$")), U"\\(\\)\\[\\]\\{\\}\\?\\+\\|\\^\\$");
  EXPECT_EQ(escape(std::string_view("_:/@%!\"',;<=>`")), "_:/@%!\"',;<=>`");
  // Every escaped string matches itself literally, under every flag combination used.
  const std::u32string hard = U"a.b*c (d) [e] {2} ?+|^$\\ & ~ # \t\n\r\v\f -é😀";
  for (int flags : {0, IGNORECASE, DEFAULT_FLAGS, VERBOSE}) {
    SCOPED_TRACE(flags);
    const auto re = Regex::compile(escape(std::u32string_view(hard)), flags);
    EXPECT_TRUE(re->fullmatch(hard).has_value());
  }
}

TEST(RegexErrorTest, BadPatternsAndFailedMatchesThrow) {
  for (const char* bad : {"(", "a)", "[a", "a{2,1}", "*", R"(\p{Nope})", "(?<=a+)b"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Regex::compile(bad), RegexError);
  }
  try {
    Regex::compile("ab(");
    FAIL();
  } catch (const RegexError& e) {
    EXPECT_NE(std::string(e.what()).find("at position 3"), std::string::npos) << e.what();
  }
  EXPECT_THROW(Regex::compile(std::u32string_view(U"\xD800")), RegexError);

  // Catastrophic backtracking hits the match limit and must not read as "no match".
  const auto evil = Regex::compile("(a+)+$");
  const std::u32string subject = std::u32string(40, U'a') + U"!";
  EXPECT_THROW(evil->search(subject), RegexLimitError);
  EXPECT_THROW(evil->finditer(subject), RegexLimitError);
  EXPECT_THROW(evil->contains(subject), RegexLimitError);

  // A subject with invalid code points is an error, not a match result.
  EXPECT_THROW(Regex::compile("a")->search(std::u32string(1, char32_t{0xD800})),
               std::runtime_error);
}

// A match that has to remember every step of a long run (here millions of them) needs far more
// stack than ordinary text; it is found, on this thread and on another.
TEST(RegexLimitTest, LongRunsNeedingDeepStacksAreMatched) {
  std::u32string subject;
  for (int i = 0; i < 2'000'000; ++i) subject += U"a.";
  subject += U"a@x";
  const auto re = Regex::compile(R"((?<![\w.])\w+(?:\.\w+)*@)");
  auto check = [&] {
    const auto m = re->search(subject);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->start(), 0u);
    EXPECT_EQ(m->end(), subject.size() - 1);
  };
  check();
  check();  // the grown stack is kept for the thread
  std::thread other(check);
  other.join();
}

TEST(RegexCacheTest, CompileIsCachedPerPatternAndFlags) {
  const auto a = Regex::compile("ca+che");
  EXPECT_EQ(a, Regex::compile("ca+che"));
  EXPECT_EQ(a, Regex::compile(std::u32string_view(U"ca+che")));
  EXPECT_NE(a, Regex::compile("ca+che", IGNORECASE));
  EXPECT_EQ(Regex::compile("ca+che", IGNORECASE)->flags(), IGNORECASE);
  EXPECT_EQ(a->pattern(), U"ca+che");
}

TEST(RegexThreadTest, SharedPatternsMatchFromManyThreads) {
  const std::u32string subject = U"Budi 0812-3456-7890, Siti 0813-1111-2222; é 😀 ";
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const auto re = Regex::compile(R"(\b\d{4}-\d{4}-\d{4}\b)", DEFAULT_FLAGS);
        const auto word = Regex::compile(R"(\w+)");
        if (re->finditer(subject).size() != 2) ++failures;
        if (!re->match(subject, 5) || !re->fullmatch(U"0812-3456-7890")) ++failures;
        // Nested use on the same thread while an iteration is running.
        word->for_each(subject, [&](const Match& m) {
          if (!word->fullmatch(m.group())) ++failures;
          return true;
        });
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// Match data kept for a pattern's next match: a thread gets back what it gave, a second lease
// held at the same time gets match data of its own, and leases held by many threads at once are
// never the same match data (each thread's mark in its ovector survives the others' work).
TEST(MatchDataSlotsTest, LeasesHeldAtOnceNeverShareMatchData) {
  detail::MatchDataSlots slots;
  pcre2_match_data* kept = nullptr;
  {
    const detail::MatchDataLease lease(slots, 4);
    const detail::MatchDataLease nested(slots, 4);
    EXPECT_NE(nested.get(), lease.get());
    kept = nested.get();  // given back first, so kept; the outer one then finds the slot full
  }
  {
    const detail::MatchDataLease again(slots, 4);
    EXPECT_EQ(again.get(), kept);
    EXPECT_EQ(pcre2_get_ovector_count(again.get()), 4u);
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const detail::MatchDataLease lease(slots, 4);
        PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(lease.get());
        ovector[0] = t;
        std::this_thread::yield();
        if (ovector[0] != t) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// Patterns whose starts PCRE2 knows in every way it reports them: a first code unit (plain and
// caseless, ASCII and not), a table of first code units (with the entry for 255 and above), line
// starts, and a code unit every match must hold; with look-behinds, \b and case partners. Under
// Unicode classes PCRE2 keeps no table for a start such as \w, so those patterns start anywhere.
struct StartCase {
  std::u32string_view pattern;
  int flags;
  bool narrows;
};
constexpr StartCase kStartCases[] = {
    {U"abc", 0, true},
    {U"abc", IGNORECASE, true},
    {U"kelvin|sO", IGNORECASE, true},
    {U"\u00e9+t", IGNORECASE, true},
    {U"\u03c3x|\u00b5", IGNORECASE, true},
    {UR"((?<!\d)(?:[\$€£¥]|USD|EUR|Rp)\s?\d+)", DEFAULT_FLAGS, true},
    {UR"((?<!\w)(?:\+62|0|62)(?:8[1-9]|2[1-9])[0-9]{3}\b)", DEFAULT_FLAGS, true},
    {UR"((?<!\w)(?:\+62|0|62)\s?(?:8[1-9])\d{0,2}[-\s]\d{3}\b)", DEFAULT_FLAGS | ASCII, true},
    {UR"((?-i:\b(?:PT|CV)\s[A-Z][a-z]+))", DEFAULT_FLAGS, true},
    {UR"(\b\w+@\w+\.id\b)", DEFAULT_FLAGS, false},
    {UR"(\b\w+@\w+\.id\b)", DEFAULT_FLAGS | ASCII, true},
    {UR"(\d{2}x|\s\S)", 0, false},
    {UR"(\d{2}x|\s\S)", ASCII, true},
    {UR"(^\w+)", MULTILINE, true},
    {UR"(^[a-z]+\d$)", MULTILINE | IGNORECASE, true},
    {UR"((?<=\d)k\w|(?i:s)b)", 0, true},
    {UR"(\B\d\d|\W-)", 0, false},
    {UR"(x*y)", 0, true},
    {UR"((?=\w\d)\w+)", IGNORECASE, false},
};

// Every position where an anchored attempt matches must be a candidate of the pattern's derived
// scan, and the vector code must find exactly what its scalar twin finds.
TEST(CandidateScanTest, DerivedStartsHoldEveryMatchStart) {
  const std::vector<std::u32string> subjects = mixed_subjects();
  for (const StartCase& c : kStartCases) {
    const Regex re(c.pattern, c.flags);
    SCOPED_TRACE(utf32_to_utf8(c.pattern));
    EXPECT_EQ(re.starts().narrows(), c.narrows);
    for (const std::u32string& s : subjects) {
      const std::vector<std::size_t> found = re.starts().find(s);
      ASSERT_EQ(found, detail::find_candidates_scalar(re.starts(), s)) << utf32_to_utf8(s);
      ASSERT_TRUE(std::is_sorted(found.begin(), found.end()));
      ASSERT_EQ(re.starts().any(s), !found.empty());
      for (std::size_t p = 0; p <= s.size(); ++p) {
        if (!re.match(s, p)) continue;
        ASSERT_TRUE(std::binary_search(found.begin(), found.end(), p))
            << "match at " << p << " in " << utf32_to_utf8(s);
      }
    }
  }
}

// A literal scan finds every start of a match of the alternation of its literals, with and
// without caseless matching (the case partners of 'k' and 's' included), and its vector code
// agrees with its scalar twin.
TEST(CandidateScanTest, LiteralsCoverEveryMatchOfTheirAlternation) {
  const std::vector<std::vector<std::u32string>> sets = {
      {U"$", U"\u20ac", U"USD", U"Rp"},
      {U"project", U"velmora", U"kepso", U"s"},
      {U"facebook.com/"},
      {U"\u00e9t\u00e9", U"\u03c3", U"+62"},
  };
  std::vector<std::u32string> subjects = mixed_subjects();
  subjects.push_back(
      U"KEPSO \u212aEPSO kep\u017fo VELMORA Project \u00c9T\u00c9 \u03a3 FaceBook.COM/");
  // The literal around a slash, with code points of two and three bytes in it and before it.
  for (const std::u32string_view around :
       {U"facebook.com/", U"faceboo\u212a.com/", U"\u00e9facebook.com/", U"acebook.com/",
        U"facebook.co/", U"facebook.com", U"/facebook.com/", U"\u03c3/", U"x/\u212a"}) {
    subjects.emplace_back(around);
    subjects.push_back(U"ab \u00e9 " + std::u32string(around) + U" \u212a/");
  }
  for (const bool caseless : {false, true}) {
    for (const auto& literals : sets) {
      const CandidateScan scan = CandidateScan::literals(literals, caseless);
      std::u32string alternation;
      for (const std::u32string& l : literals) {
        if (!alternation.empty()) alternation += U'|';
        alternation += escape(l);
      }
      const Regex re(alternation, caseless ? IGNORECASE : 0);
      SCOPED_TRACE(utf32_to_utf8(alternation));
      for (const std::u32string& s : subjects) {
        const std::vector<std::size_t> found = scan.find(s);
        ASSERT_EQ(found, detail::find_candidates_scalar(scan, s)) << utf32_to_utf8(s);
        std::vector<std::size_t> starts;
        for (std::size_t p = 0; p < s.size(); ++p) {
          if (re.match(s, p)) starts.push_back(p);
        }
        // Case variants come from Unicode, PCRE2 pairs no more: the two agree exactly.
        ASSERT_EQ(found, starts) << utf32_to_utf8(s);
        ASSERT_EQ(scan.any(s), !starts.empty());
        ASSERT_EQ(scan.any(Text(s)), !starts.empty()) << utf32_to_utf8(s);
      }
    }
  }
  EXPECT_THROW(CandidateScan::literals({U"a", U""}, true), std::invalid_argument);
}

// Trying a pattern anchored only at its candidates gives every match finditer gives, in order,
// over ASCII texts, texts with a few or many code points the twin reads differently, and with
// the twin off; an explicit list of every position works for patterns that match empty.
TEST(RegexForEachAtTest, AgreesWithFinditer) {
  std::vector<std::u32string> subjects = mixed_subjects();
  // Texts with too many code points of 128 and above for a Text to list them.
  for (std::size_t i = 0; i < 60; ++i) {
    std::u32string dense = subjects[i];
    for (std::size_t p = i % 3; p < dense.size(); p += 3)
      dense[p] = i % 2 == 0 ? U'\u00e9' : U'\u0663';
    subjects.push_back(std::move(dense));
  }
  const auto at = [](const Regex& re, const Text& text, const auto& candidates) {
    std::vector<Span> out;
    re.for_each_at(text, candidates, [&](const Match& m) {
      out.push_back(m.span());
      return true;
    });
    return out;
  };
  std::vector<StartCase> cases(std::begin(kStartCases), std::end(kStartCases));
  cases.push_back({UR"(a*|b)", 0, false});
  cases.push_back({UR"(\d*)", DEFAULT_FLAGS, false});
  for (const StartCase& c : cases) {
    const Regex re(c.pattern, c.flags);
    SCOPED_TRACE(utf32_to_utf8(c.pattern));
    for (const std::u32string& s : subjects) {
      const Text text(s);
      std::vector<std::size_t> every(s.size() + 1);
      for (std::size_t p = 0; p <= s.size(); ++p) every[p] = p;
      const std::vector<Span> expected = spans(re, s);
      for (const bool twin : {true, false}) {
        detail::set_ascii_fast_path(twin);
        ASSERT_EQ(at(re, text, re.starts()), expected) << utf32_to_utf8(s);
        ASSERT_EQ(at(re, text, every), expected) << utf32_to_utf8(s);
      }
    }
  }
  // Stops when asked.
  const Regex re(U"\\d", 0);
  std::size_t calls = 0;
  re.for_each_at(Text(U"1 2 3"), re.starts(), [&](const Match&) { return ++calls < 2; });
  EXPECT_EQ(calls, 2u);
}

}  // namespace
}  // namespace nubo_host
