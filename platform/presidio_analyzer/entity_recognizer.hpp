// The recognizer contract: a recognizer finds entities of its supported types in a text of its
// language. Subclasses implement `analyze`; the engine stamps results with the recognizer's name
// and id and lets the recognizer adjust scores with `enhance_using_context`.
//
// Recognizers are shared between concurrent analyses: `analyze` must not change shared state
// without its own synchronisation.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/nlp_artifacts.hpp"
#include "platform/presidio_analyzer/recognizer_result.hpp"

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

struct EntityRecognizerOptions {
  std::vector<std::string> supported_entities{};  // entity types this recognizer reports
  std::string name{};                             // empty: "EntityRecognizer"
  std::string supported_language = "en";          // language code
  std::string version = "0.0.1";                  // free-form version string
  std::vector<std::string> context{};             // context words that raise scores nearby
};

class EntityRecognizer {
 public:
  static constexpr double MIN_SCORE = 0.0;
  static constexpr double MAX_SCORE = 1.0;

  explicit EntityRecognizer(EntityRecognizerOptions options);
  virtual ~EntityRecognizer() = default;
  EntityRecognizer(const EntityRecognizer&) = delete;
  EntityRecognizer& operator=(const EntityRecognizer&) = delete;

  // Loads whatever the recognizer needs; the base does nothing and marks itself loaded. A new
  // recognizer starts loaded; the engine never calls `load`.
  virtual void load();

  // Returns the entities of the requested types (`entities`; empty = all supported) in `text`.
  virtual std::vector<RecognizerResult> analyze(const nubo_host::Text& text,
                                                const std::vector<std::string>& entities,
                                                const NlpArtifacts* nlp_artifacts) = 0;

  // Lets the recognizer adjust its own results' scores from context; the base returns them as
  // they are. The analysis engine passes `other_raw_recognizer_results` empty (copying every
  // raw result for each analysis costs more than the matching); direct callers may pass more.
  virtual std::vector<RecognizerResult> enhance_using_context(
      const nubo_host::Text& text, std::vector<RecognizerResult> raw_recognizer_results,
      const std::vector<RecognizerResult>& other_raw_recognizer_results,
      const NlpArtifacts* nlp_artifacts, const std::vector<std::string>& context);

  virtual std::vector<std::string> get_supported_entities() const { return supported_entities; }
  const std::string& get_supported_language() const noexcept { return supported_language; }
  const std::string& get_version() const noexcept { return version; }

  // A process-unique identifier: the name, an underscore and a per-object number (fixed at
  // construction, so renaming the recognizer later does not change it).
  const std::string& id() const noexcept { return id_; }

  // Removes results with the same type and span (keeping the higher score) and results contained
  // in another of the same type with no higher score. Order of the survivors is kept.
  static std::vector<RecognizerResult> remove_duplicates(std::vector<RecognizerResult> results);

  // Attributes, as the recognizer was configured. Written only before the recognizer is shared.
  std::vector<std::string> supported_entities;
  std::string name;
  std::string supported_language;
  std::string version;
  std::vector<std::string> context;
  bool is_loaded = false;

 private:
  friend detail::MatchGateUse detail::match_gate_use_of(
      const EntityRecognizer& recognizer) noexcept;

  // How far the engine's match gate may act on this object's matches. The base takes no part; a
  // class whose `analyze` consults the gate overrides this and answers, through
  // detail::match_gate_use_for, for objects of exactly that class.
  virtual detail::MatchGateUse match_gate_use() const noexcept {
    return detail::MatchGateUse::kNone;
  }

  std::string id_;
};

// A recognizer that delegates detection to a remote service or another process.
class RemoteRecognizer : public EntityRecognizer {
 public:
  using EntityRecognizer::EntityRecognizer;
};

}  // namespace presidio_analyzer
