// What the analysis engine hands the recognizers it runs, beside the text: its match gate, which
// tells which matches to make into results at all, and indexes of the text that several
// recognizers read; and the switch that turns every such device off, for tests that compare the
// devices with plain matching. Internal to the analysis library and the recognizers that take
// part.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/detail/large_buffers.hpp"
#include "platform/host/detail/text_marks.hpp"
#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"

namespace presidio_analyzer::detail {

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

// The indexes of one text that the recognizers of one analysis share: the text's marks (see
// nubo_host::detail::TextMarks), which most start scans read, its digit-word indexes, read by
// every pattern written as \b\d{N}\b, and the starts each start scan of the library's patterns
// found (several patterns share a scan), all built on first need. Used by one thread; lives no
// longer than the text.
class TextIndexes {
 public:
  using StartScan = std::vector<std::size_t> (*)(TextIndexes& text, int flags);

  explicit TextIndexes(const nubo_host::Text& text) noexcept : text_(text) {}
  TextIndexes(const TextIndexes&) = delete;
  TextIndexes& operator=(const TextIndexes&) = delete;

  const nubo_host::Text& text() const noexcept { return text_; }
  std::u32string_view cps() const noexcept { return text_.cps(); }

  // The positions `scan` finds in the text under `flags`.
  const std::vector<std::size_t>& starts(StartScan scan, int flags) {
    for (const Starts& s : starts_) {
      if (s.scan == scan && s.flags == flags) return *s.positions;
    }
    std::vector<std::size_t> found = scan(*this, flags);
    return *starts_.emplace_back(Starts{scan, flags, std::move(found)}).positions;
  }

  // The text's marks.
  const nubo_host::detail::TextMarks& marks() {
    if (!marks_) marks_.emplace(text_.cps());
    return *marks_;
  }

  // The text's words made only of digits, as \w and \d read them with Unicode classes or (`ascii`)
  // without.
  const nubo_host::DigitWords& digit_words(bool ascii) {
    std::optional<nubo_host::DigitWords>& words = digit_words_[ascii ? 1 : 0];
    if (!words)
      words.emplace(nubo_host::detail::digit_words_from_marks(text_.cps(), ascii, marks()));
    return *words;
  }

 private:
  struct Starts {
    StartScan scan;
    int flags;
    nubo_host::ReusedBuffer<std::vector<std::size_t>> positions;
  };

  const nubo_host::Text& text_;
  std::optional<nubo_host::detail::TextMarks> marks_;
  std::optional<nubo_host::DigitWords> digit_words_[2];
  std::deque<Starts> starts_;  // references stay valid as entries are added
};

// One run of a recognizer over one text, as the analysis engine (or the recognizer's own
// `analyze`) makes it.
struct RecognizerRun {
  const nubo_host::Text& text;
  const std::vector<std::string>& entities;  // empty: every supported type
  std::optional<int> regex_flags;            // none: the recognizer's own flags
  MatchGate* gate;                           // null: every match becomes a result
  TextIndexes& indexes;
  // True for plain matching (see set_plain_matching): no start scan, no skipping check.
  bool plain;
};

// Chooses, for tests, whether analyses use the speed devices (the default) or plain matching: no
// start scan or check that skips a text, no digit-word index, no ASCII twin of a pattern and no
// match gate. Results, explanations and scores are the same either way. Process-wide; the engine
// reads it once per analysis, a recognizer's `analyze` once per call.
void set_plain_matching(bool plain) noexcept;
bool plain_matching() noexcept;

}  // namespace presidio_analyzer::detail
