// The analysis engine's match gate: while the engine runs a recognizer whose results it would
// drop under its score threshold, the recognizer's `analyze` may ask the gate which matches to
// make into results at all. Internal to the analysis library and the recognizers that take part.
#pragma once

#include <cstddef>
#include <optional>
#include <typeinfo>

namespace presidio_analyzer {

class EntityRecognizer;

namespace detail {

// Decides which matches of one recognizer become results during one analysis. The analysis
// engine installs one while it runs a recognizer whose results it would drop, after enhancement,
// under its score threshold: a match the gate turns away is never made into a result (with its
// explanation and metadata) only to be dropped, and a stretch of text in which no match could pass
// need not be searched. Used by one thread.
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

// Makes `gate` the one `recognizer`'s matches pass on this thread while the scope lasts, then
// restores the previous one. Matches of any other recognizer are not gated.
class ScopedMatchGate {
 public:
  ScopedMatchGate(const EntityRecognizer& recognizer, MatchGate& gate) noexcept;
  ~ScopedMatchGate();
  ScopedMatchGate(const ScopedMatchGate&) = delete;
  ScopedMatchGate& operator=(const ScopedMatchGate&) = delete;

 private:
  const EntityRecognizer* previous_recognizer_;
  MatchGate* previous_gate_;
};

// Returns the gate installed on this thread for `recognizer`, or nullptr.
MatchGate* match_gate_for(const EntityRecognizer& recognizer) noexcept;

// How far the analysis engine's match gate (detail::MatchGate) may act on a recognizer's matches.
enum class MatchGateUse {
  // The engine installs no gate for the recognizer.
  kNone,
  // The results `analyze` returns are those it made, as made or dropped one by one on their own
  // merits or with lower scores, and `enhance_using_context` is the base one: a match whose result
  // would be dropped after enhancement may be skipped before it is made.
  kSkipsMatches,
  // Beyond that, every result is made by PatternRecognizer::add_match_result or scores
  // MAX_SCORE, and `analyze` changes no score: the scores the gate settles are final.
  kSettlesScores,
};

// The engine's reading of how `recognizer` takes part in the match gate.
MatchGateUse match_gate_use_of(const EntityRecognizer& recognizer) noexcept;

// True when `self` is an object of exactly the class `Declaring`, not of a subclass.
template <class Declaring>
bool is_exactly(const Declaring& self) noexcept {
  return typeid(self) == typeid(Declaring);
}

// Returns `use` for an object of exactly the class `Declaring` and kNone for one of a subclass: a
// subclass may make its results otherwise (override `analyze` or `enhance_using_context`), so it
// takes part only when it says so itself.
template <class Declaring>
MatchGateUse match_gate_use_for(const Declaring& self, MatchGateUse use) noexcept {
  return is_exactly(self) ? use : MatchGateUse::kNone;
}

}  // namespace detail

}  // namespace presidio_analyzer
