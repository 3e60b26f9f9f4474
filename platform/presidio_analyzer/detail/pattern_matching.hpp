// How a pattern recognizer finds its matches fast: the compiled forms of its patterns, kept
// inside the recognizer beside the patterns they were compiled from; the start scans ("rows")
// worked out for the library's own patterns; and the way the analysis engine runs a recognizer
// with a match gate and shared indexes. Internal to the analysis library and the recognizers that
// take part.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/regex.hpp"
#include "platform/presidio_analyzer/detail/match_gate.hpp"
#include "platform/presidio_analyzer/pattern.hpp"
#include "platform/presidio_analyzer/pattern_recognizer.hpp"

namespace presidio_analyzer::detail {

// How to find the matches of one pattern, as written, faster than a search over the whole text:
// every position a match can start at, found by a plain scan, at each of which the pattern is
// then tried anchored (nubo_host::Regex::for_each_at), which gives the matches finditer gives.
// One row of the table each library recognizer gives its PatternRecognizer base
// (PatternRecognizerAccess::take_scans); it holds only for the pattern text it was worked out for
// and the flag bits it names, and every other pattern or flag value takes the plain search.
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
  // Every position of the text at which a match can start under `flags`, ascending and unique;
  // null when the row only says `fixed_score`. Reads the text and its shared indexes.
  TextIndexes::StartScan starts = nullptr;
  // Past every code point an attempt at `p` reads: with it, the text that the attempts read is
  // bounded, and text that the scan narrows down too little is left to a plain search. Null:
  // attempts are short anyway.
  std::size_t (*window_end)(std::u32string_view text, std::size_t p) = nullptr;
  // True when no validation changes the score of the pattern's matches (its recognizer class
  // validates none): a match gate that admits no match of the pattern's score anywhere in the
  // text spares the search.
  bool fixed_score = false;
};

// One pattern text compiled: with the default flags at construction, with other flag values on
// first use and then found without a lock. Holds the row of the pattern, when it has one.
class CompiledPattern {
 public:
  static constexpr int kSlots = 512;

  // Throws nubo_host::RegexError when `source` does not compile.
  explicit CompiledPattern(std::string source);
  CompiledPattern(const CompiledPattern&) = delete;
  CompiledPattern& operator=(const CompiledPattern&) = delete;

  const std::string& source() const noexcept { return source_; }
  // Returns the pattern compiled with `flags`; compiles it on first use.
  const nubo_host::Regex& get(int flags) const;

  // The row worked out for `source`, or null; set before the recognizer is shared.
  const PatternScan* scan = nullptr;

 private:
  std::string source_;
  std::shared_ptr<const nubo_host::Regex> default_compiled_;
  mutable std::array<std::atomic<const nubo_host::Regex*>, kSlots> slots_{};
  mutable std::mutex mutex_;
  mutable std::vector<std::shared_ptr<const nubo_host::Regex>> others_;
};

// The compiled forms of one recognizer's patterns (in their order) and of its deny list.
class PatternTable {
 public:
  std::deque<CompiledPattern> patterns;  // entries never move
  std::optional<Pattern> deny_list_pattern;
  std::optional<CompiledPattern> deny_list;
};

// What the library's code may do with a PatternRecognizer beyond its public interface.
struct PatternRecognizerAccess {
  // Gives `recognizer` the rows of some of its patterns: each row is taken by the patterns whose
  // text it was worked out for. For the constructors of the library's recognizers.
  static void take_scans(PatternRecognizer& recognizer,
                         std::initializer_list<const PatternScan*> scans);

  // The row pattern `index` of `recognizer` takes under `flags`, or null.
  static const PatternScan* scan_of(const PatternRecognizer& recognizer, std::size_t index,
                                    int flags);

  // What `recognizer.PatternRecognizer::analyze` gives for `run`, less the matches `run.gate`
  // turns away.
  static std::vector<RecognizerResult> analyze(PatternRecognizer& recognizer,
                                               const RecognizerRun& run);
};

}  // namespace presidio_analyzer::detail
