// What the analysis engine hands the recognizers it runs, beside the text: its match gate, which
// tells which matches to make into results at all, and indexes of the text that several
// recognizers read. Internal to the analysis library and the recognizers that take part.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/host/detail/large_buffers.hpp"
#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"

namespace presidio_analyzer {

namespace detail {

// Decides which matches of one recognizer become results during one analysis. The analysis
// engine makes one for a recognizer whose results it would drop, after enhancement, under its
// score threshold: a match the gate turns away is never made into a result (with its
// explanation and metadata) only to be dropped, and a stretch of text in which no match could
// pass need not be searched. Used by one thread.
class MatchGate {
 public:
  virtual ~MatchGate() = default;
  // Returns, when the match [start, end) scored `score` (after validation) is to become a result,
  // the score the result will have after enhancement; nothing when it is not.
  virtual std::optional<double> admit(std::size_t start, std::size_t end, double score) = 0;
  // False only when no match lying within [begin, end) and scored `score` would be admitted.
  virtual bool may_admit_within(std::size_t begin, std::size_t end, double score) = 0;
  // True when the analysis reads only type, span and score and will not enhance the results:
  // they are then made with the score `admit` gave and without an explanation.
  virtual bool settles_scores() const = 0;
};

// What one analysis shares with the recognizers it runs over one text: the gate of the recognizer
// being run (none when the analysis keeps every result), the text's digit-word indexes, read by
// every pattern written as \b\d{N}\b, and the starts each start scan of the patterns' tables
// found (several patterns share a scan), all built on first need. Used by one thread; lives no
// longer than the text.
class MatchScope {
 public:
  using StartScan = std::vector<std::size_t> (*)(std::u32string_view text, int flags);

  explicit MatchScope(const nubo_host::Text& text) noexcept : text_(text) {}
  ~MatchScope() {
    for (Starts& s : starts_) nubo_host::keep_for_reuse(s.positions);
  }
  MatchScope(const MatchScope&) = delete;
  MatchScope& operator=(const MatchScope&) = delete;

  // The positions `scan` finds in the text under `flags`.
  const std::vector<std::size_t>& starts(StartScan scan, int flags) {
    for (const Starts& s : starts_) {
      if (s.scan == scan && s.flags == flags) return s.positions;
    }
    return starts_.emplace_back(Starts{scan, flags, scan(text_.cps(), flags)}).positions;
  }

  // The gate for the recognizer being run, or null.
  MatchGate* gate = nullptr;

  // The text's words made only of digits, as \w and \d read them with Unicode classes or (`ascii`)
  // without.
  const nubo_host::DigitWords& digit_words(bool ascii) {
    std::optional<nubo_host::DigitWords>& words = digit_words_[ascii ? 1 : 0];
    if (!words) words.emplace(text_.cps(), ascii);
    return *words;
  }

 private:
  struct Starts {
    StartScan scan;
    int flags;
    std::vector<std::size_t> positions;
  };

  const nubo_host::Text& text_;
  std::optional<nubo_host::DigitWords> digit_words_[2];
  std::deque<Starts> starts_;  // references stay valid as entries are added
};

}  // namespace detail

}  // namespace presidio_analyzer
