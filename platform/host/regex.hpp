// Regular expressions with the semantics of Python's `re` module, on PCRE2 (32-bit code units,
// UTF + UCP, JIT). Subjects are UTF-32, so every offset is a code-point index.
//
//   auto re = nubo_host::Regex::compile(R"(\b\d{16}\b)", nubo_host::DEFAULT_FLAGS);
//   for (const nubo_host::Match& m : re->finditer(text.cps())) { ... m.start() ... m.end() ... }
//
// A compiled Regex is immutable and safe to share between threads; match data is per call.
// Searches over ASCII text run a twin of the pattern compiled without Unicode classes, which
// finds exactly the same matches much faster.
// `compile` caches by (pattern, flags), so hot paths compile once per process.
//
// Patterns are written in Python's syntax. Where PCRE2 reads the same text differently, the
// pattern is rewritten before compiling: \Z is the end of the subject only, \v is U+000B, \s and
// \S use str.isspace()'s set, \uXXXX and \UXXXXXXXX are code points, {,n} is {0,n}; multiline ^
// also matches after a final newline. \w is str.isalnum() plus '_' and \d is Nd, as PCRE2 10.42
// already has them. Known differences that remain: inside a character class, \S treats
// U+001C..U+001F and U+0085 as non-space; with IGNORECASE, 'i', 'I', U+0130 and U+0131 match only
// their PCRE2 case partners (Python lets all four match each other); PCRE2-only syntax (\p{..},
// \h, \R, POSIX classes) is accepted rather than rejected.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo_host {

class Text;
class CandidateScan;

class DigitWords;

namespace detail {
struct MatchBuilder;
struct CandidateScanAccess;
class TextMarks;
// DigitWords(text, ascii) from the text's marks, which every digit word starts at; for the
// analysis's shared indexes.
DigitWords digit_words_from_marks(std::u32string_view text, bool ascii, const TextMarks& marks);
// CandidateScan::find without the vector code, which must agree with it; for tests.
std::vector<std::size_t> find_candidates_scalar(const CandidateScan& scan,
                                                std::u32string_view subject);
}  // namespace detail

// Python's flag values.
inline constexpr int IGNORECASE = 2;
inline constexpr int MULTILINE = 8;
inline constexpr int DOTALL = 16;
// Whitespace and '#' comments in the pattern are ignored (PCRE2_EXTENDED).
inline constexpr int VERBOSE = 64;
// \w, \d, \s and \b match ASCII only (no PCRE2_UCP); case-insensitive matching stays Unicode.
inline constexpr int ASCII = 256;
// DOTALL | MULTILINE | IGNORECASE, the flags the analysis request uses by default.
inline constexpr int DEFAULT_FLAGS = 26;

// Raised when a pattern does not compile (Python's re.error).
class RegexError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Raised when a match hits PCRE2's match, depth or heap limit, or needs more than 1 GiB of JIT
// stack (a single run of some 80 million characters that the pattern remembers step by step).
// Never reported as "no match": an undecided match must not look like clean text.
class RegexLimitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One match: the whole-match span and each capture group's span (npos when it did not take part).
class Match {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  Match() = default;
  Match(std::u32string_view subject, std::vector<std::pair<std::size_t, std::size_t>> groups)
      : subject_(subject), groups_(std::move(groups)) {}

  std::size_t start(std::size_t group = 0) const { return groups_.at(group).first; }
  std::size_t end(std::size_t group = 0) const { return groups_.at(group).second; }
  std::pair<std::size_t, std::size_t> span(std::size_t group = 0) const {
    return groups_.at(group);
  }
  // Number of groups including group 0.
  std::size_t size() const noexcept { return groups_.size(); }
  // Returns the text of `group` (empty when it did not take part). The view points into the
  // subject the match was made on.
  std::u32string_view group(std::size_t group = 0) const;

 private:
  friend struct detail::MatchBuilder;

  std::u32string_view subject_;
  std::vector<std::pair<std::size_t, std::size_t>> groups_;
};

// Positions of a subject at which a match may start, found by a scan far cheaper than a search,
// so that a pattern need only be tried anchored there (Regex::for_each_at). Either derived from a
// compiled pattern (Regex::starts(): the code units PCRE2 says a match can start with, and a code
// unit every match must hold at or after its start) or built from the literals a pattern is
// made of (every match starts with one of them). A scan may report positions where no match
// starts, never miss one. Immutable; safe to share between threads.
class CandidateScan {
 public:
  // Reports every position: nothing is known about where matches start.
  CandidateScan();
  ~CandidateScan();
  CandidateScan(const CandidateScan&);
  CandidateScan(CandidateScan&&) noexcept;
  CandidateScan& operator=(const CandidateScan&);
  CandidateScan& operator=(CandidateScan&&) noexcept;

  // The starts of any of `literals` (each non-empty), compared code point by code point; under
  // `caseless` a code point also matches every code point caseless matching may pair it with.
  static CandidateScan literals(const std::vector<std::u32string>& literals, bool caseless);

  // False when every position is a candidate.
  bool narrows() const noexcept;
  // Returns the candidates in `subject`, ascending.
  std::vector<std::size_t> find(std::u32string_view subject) const;
  // Returns true when `subject` holds a candidate.
  bool any(std::u32string_view subject) const;
  // The same over text.cps(). A scan of literals each holding a code point that only itself
  // matches (such as the slash of "facebook.com/") looks for that one byte in the text's UTF-8
  // and compares the rest of the literal around it, much faster than a pass over the code points.
  bool any(const Text& text) const;

  // The scan itself, defined with the regex code.
  struct Impl;
  explicit CandidateScan(std::shared_ptr<const Impl> impl);

 private:
  friend struct detail::CandidateScanAccess;
  friend std::vector<std::size_t> detail::find_candidates_scalar(const CandidateScan&,
                                                                 std::u32string_view);
  std::shared_ptr<const Impl> impl_;
};

// The words of a text made only of digits: maximal runs of word characters that are all digits,
// as \w and \d read them with Unicode classes or, with `ascii`, without. A pattern written
// exactly as \b\d{N}\b matches precisely the words of N digits (a digit is a word character),
// so several such patterns over one text are answered from one index instead of a search each
// (see Regex::digit_word_length). A value; built in one pass over the text.
//
//   const nubo_host::DigitWords words(text.cps(), false);
//   for (std::size_t start : words.of_length(16)) { ... [start, start + 16) ... }
class DigitWords {
 public:
  // Words longer than this are not indexed.
  static constexpr std::size_t MAX_LENGTH = 64;

  DigitWords(std::u32string_view text, bool ascii);
  ~DigitWords();
  DigitWords(const DigitWords&) = default;
  DigitWords(DigitWords&&) noexcept = default;
  DigitWords& operator=(const DigitWords&) = default;
  DigitWords& operator=(DigitWords&&) noexcept = default;

  // The starts of the words of `length` digits, ascending (none for lengths beyond MAX_LENGTH).
  std::span<const std::size_t> of_length(std::size_t length) const noexcept;

 private:
  friend DigitWords detail::digit_words_from_marks(std::u32string_view, bool,
                                                   const detail::TextMarks&);
  DigitWords() = default;
  // Indexes the words of `s`, whose digit words start at positions that next_candidate(i) (the
  // first candidate at or after i, or the size of `s`) finds.
  template <class NextCandidate>
  void index(std::u32string_view s, bool ascii, NextCandidate next_candidate);

  // The words of n digits start at starts_[offsets_[n]] .. starts_[offsets_[n + 1]].
  std::array<std::size_t, MAX_LENGTH + 2> offsets_{};
  std::vector<std::size_t> starts_;
};

class Regex {
 public:
  // Compiles `pattern` (UTF-8 or UTF-32) with Python flag values; cached per (pattern, flags).
  // Throws RegexError when the pattern is invalid.
  static std::shared_ptr<const Regex> compile(std::string_view pattern, int flags = 0);
  static std::shared_ptr<const Regex> compile(std::u32string_view pattern, int flags = 0);

  // Compiles without the cache.
  Regex(std::u32string_view pattern, int flags);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  const std::u32string& pattern() const noexcept { return pattern_; }
  int flags() const noexcept { return flags_; }
  // Number of capture groups (not counting group 0).
  std::size_t group_count() const noexcept { return group_count_; }

  // re.search from `pos` (look-behind sees the text before `pos`).
  std::optional<Match> search(std::u32string_view subject, std::size_t pos = 0) const;
  // re.match: anchored at `pos`.
  std::optional<Match> match(std::u32string_view subject, std::size_t pos = 0) const;
  // re.fullmatch over the whole subject.
  std::optional<Match> fullmatch(std::u32string_view subject) const;
  // re.finditer: non-overlapping matches left to right. As in Python 3.7+, a match may be empty
  // right after a non-empty one, and after an empty match at p the next match is either
  // non-empty or starts after p ("a*" over "baaa": (0,0), (1,4), (4,4)).
  std::vector<Match> finditer(std::u32string_view subject, std::size_t pos = 0) const;
  // Calls `fn` for each match as finditer would, stopping early when `fn` returns false.
  void for_each(std::u32string_view subject, const std::function<bool(const Match&)>& fn,
                std::size_t pos = 0) const;
  // re.sub with a literal replacement (no group references are expanded). count 0 = all.
  std::u32string sub(std::u32string_view replacement, std::u32string_view subject,
                     std::size_t count = 0) const;
  // Returns true when the pattern matches anywhere (cheaper than search: no Match is built).
  bool contains(std::u32string_view subject) const;

  // N when the pattern is written exactly as \b\d{N}\b (N up to DigitWords::MAX_LENGTH) and its
  // flags leave \b and \d as they are: its matches over a text are then exactly the text's
  // DigitWords (ASCII classes under the ASCII flag) of N digits. 0 otherwise.
  std::size_t digit_word_length() const noexcept;

  // Where a match of this compiled pattern can start, as PCRE2 reports it for these flags.
  const CandidateScan& starts() const noexcept;
  // Calls `fn` for each match as for_each(text, fn) would, trying the pattern anchored only at
  // `candidates` (ascending), which must hold every position where a match can start (the
  // positions a CandidateScan of this pattern finds). Stops early when `fn` returns false.
  void for_each_at(const Text& text, const std::vector<std::size_t>& candidates,
                   const std::function<bool(const Match&)>& fn) const;
  // The same at the candidates `scan` finds in `text`.
  void for_each_at(const Text& text, const CandidateScan& scan,
                   const std::function<bool(const Match&)>& fn) const;

  // The same over text.cps(). A Text knows where its non-ASCII code points are, so these skip
  // the pass over the subject that every call over a bare view makes to find them; results are
  // identical. Matches point into text.cps().
  std::optional<Match> search(const Text& text, std::size_t pos = 0) const;
  std::vector<Match> finditer(const Text& text, std::size_t pos = 0) const;
  void for_each(const Text& text, const std::function<bool(const Match&)>& fn,
                std::size_t pos = 0) const;
  bool contains(const Text& text) const;

 private:
  struct Impl;
  // The calls above; `text` is null or the Text whose code points `subject` is.
  std::optional<Match> search_in(std::u32string_view subject, const Text* text,
                                 std::size_t pos) const;
  std::vector<Match> finditer_in(std::u32string_view subject, const Text* text,
                                 std::size_t pos) const;
  void for_each_in(std::u32string_view subject, const Text* text,
                   const std::function<bool(const Match&)>& fn, std::size_t pos) const;
  bool contains_in(std::u32string_view subject, const Text* text) const;

  std::unique_ptr<Impl> impl_;
  std::u32string pattern_;
  int flags_ = 0;
  std::size_t group_count_ = 0;
};

// re.escape: escapes every character that is special in a pattern, as Python 3.7+ does.
std::u32string escape(std::u32string_view s);
std::string escape(std::string_view utf8);

}  // namespace nubo_host
