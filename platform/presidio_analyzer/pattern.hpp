// A named regular expression with the score its matches get, and, for a pattern the library
// writes, a faster way to find its matches.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/regex.hpp"

namespace presidio_analyzer {

namespace detail {

// Compiled forms of one pattern, shared by every copy of the Pattern it was built for. The
// default flags are compiled at construction; other flag values are compiled on first use and
// then found without a lock.
struct PatternCache {
  static constexpr int kSlots = 512;

  // Returns the pattern compiled with `flags`; compiles it on first use.
  const nubo_host::Regex& get(int flags) const;

  std::string source;
  std::shared_ptr<const nubo_host::Regex> default_compiled;
  mutable std::array<std::atomic<const nubo_host::Regex*>, kSlots> slots{};
  mutable std::mutex mutex;
  mutable std::vector<std::shared_ptr<const nubo_host::Regex>> others;
};

}  // namespace detail

// How to find the matches of one pattern, as written, faster than a search over the whole text:
// every position a match can start at, found by a plain scan, at each of which the pattern is
// then tried anchored (nubo_host::Regex::for_each_at), which gives the matches finditer gives.
// One row of the table each recognizer keeps beside its patterns (see PatternRecognizer); it
// holds only for the pattern text it was worked out for and the flag bits it names, and every
// other pattern or flag value takes the plain search.
//
// The regex layer's CandidateScan, derived from the compiled pattern or built from literals,
// serves most recognizers. A row's own scan stands where a start needs more than a code unit or
// a literal to tell it apart (a dot before a letter, two letters before two digits, a month name
// by a number, a prefix and an operator code) and the general scan measured slower on the text it
// runs over: digit-heavy text for the Indonesian phone numbers, and every text for the URL, IP,
// IBAN, date and e-mail patterns, whose starts are rare.
struct PatternScan {
  std::string_view regex;  // the pattern text the scan holds for
  int flags = 0;           // the flag bits under which it holds
  // Every position at which a match can start under `flags`, ascending and unique; null when the
  // row only says `fixed_score`.
  std::vector<std::size_t> (*starts)(std::u32string_view text, int flags) = nullptr;
  // Past every code point an attempt at `p` reads: with it, the text that the attempts read is
  // bounded, and text that the scan narrows down too little is left to a plain search. Null:
  // attempts are short anyway.
  std::size_t (*window_end)(std::u32string_view text, std::size_t p) = nullptr;
  // True when no validation changes the score of the pattern's matches (its recognizer class
  // validates none): a match gate that admits no match of the pattern's score anywhere in the
  // text spares the search.
  bool fixed_score = false;
};

// A value: copies share the compiled forms. `name` and `score` may be changed freely; changing
// `regex` after construction makes every lookup fall back to the process-wide regex cache.
class Pattern {
 public:
  // Throws nubo_host::RegexError when `regex` does not compile. `scan`, when given, lives as long
  // as the process (a row of a recognizer's table).
  Pattern(std::string name, std::string regex, double score, const PatternScan* scan = nullptr);

  // The scan of the pattern as written, when it still holds for `regex` and for `flags`; else
  // null.
  const PatternScan* scan_for(int flags) const noexcept {
    return scan_ != nullptr && scan_->regex == regex && (flags & ~scan_->flags) == 0 ? scan_
                                                                                     : nullptr;
  }

  // Returns the pattern compiled with Python flag values; compiled once per flags value and
  // shared (cheap to call on every analysis).
  std::shared_ptr<const nubo_host::Regex> compiled(int flags) const;

  // Returns the compiled pattern owned by this pattern's cache, or nullptr when `regex` was
  // changed after construction (then use `compiled`). Lock-free after the first call per flags.
  const nubo_host::Regex* cached(int flags) const;

  // The pattern compiled with `flags`: the cached form, or else one compiled now and kept alive
  // by `holder` for as long as the caller uses it.
  const nubo_host::Regex& compiled_for(int flags,
                                       std::shared_ptr<const nubo_host::Regex>& holder) const;

  std::string name;
  std::string regex;
  double score;

 private:
  std::shared_ptr<const detail::PatternCache> cache_;
  const PatternScan* scan_ = nullptr;
};

}  // namespace presidio_analyzer
