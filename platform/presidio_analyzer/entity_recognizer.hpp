// The recognizer contract: a recognizer finds entities of its supported types in a text of its
// language. Subclasses implement `analyze`; the engine stamps results with the recognizer's name
// and id and lets the recognizer adjust scores with `enhance_using_context`.
//
// Recognizers are shared between concurrent analyses: `analyze` must not change shared state
// without its own synchronisation.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/nlp_artifacts.hpp"
#include "platform/presidio_analyzer/recognizer_result.hpp"

namespace presidio_analyzer {

class AnalyzerEngine;
class EntityRecognizer;
class PatternRecognizer;
class PhoneRecognizer;

namespace detail {
class MatchGate;  // which matches of one recognizer become results in one analysis
void mark_made_by_library(EntityRecognizer& recognizer) noexcept;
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
  friend class AnalyzerEngine;
  friend class PatternRecognizer;
  friend class PhoneRecognizer;
  friend void detail::mark_made_by_library(EntityRecognizer& recognizer) noexcept;

  bool made_by_library_ = false;
  // This object as the library class the analysis engine runs in its own way, set by that class's
  // constructor (null for others), so that no call looks the class up.
  PatternRecognizer* as_pattern_ = nullptr;
  PhoneRecognizer* as_phone_ = nullptr;
  std::string id_;
  // The metadata the engine stamps on results without metadata of their own, made once: the name
  // as it was at construction and the id. Used while the name is still that one.
  std::shared_ptr<const nlohmann::ordered_json> stamp_;
};

namespace detail {

// Marks `recognizer`, which the library's own code made as an object of exactly its class, as
// one whose `analyze` is the library's, so that the analysis engine may run it with its match
// gate and the shared indexes. A recognizer made anywhere else may be of a subclass whose
// `analyze` differs from its base's, and the engine honours that `analyze` (a plain
// PatternRecognizer excepted, whose `analyze` is the library's wherever it is made). Returns
// `recognizer`.
template <class Recognizer>
std::shared_ptr<Recognizer> made_by_library(std::shared_ptr<Recognizer> recognizer) noexcept {
  if (recognizer) mark_made_by_library(*recognizer);
  return recognizer;
}

}  // namespace detail

// A recognizer that delegates detection to a remote service or another process.
class RemoteRecognizer : public EntityRecognizer {
 public:
  using EntityRecognizer::EntityRecognizer;
};

}  // namespace presidio_analyzer
