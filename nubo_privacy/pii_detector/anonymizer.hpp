// The abstract anonymiser component: the two operations every anonymiser offers (`anonymize` and
// `deanonymize`), the names of those operations, and the pipeline entry points (`execute`, and
// `_run` for older core versions) through which the core library drives an anonymiser.
//
//   std::string masked = co_await anonymizer.execute(
//       nubo_core::Kwargs{{"text", "Nama saya Budi"}, {"operation", "anonymize"}});
//   std::string restored = co_await anonymizer.execute(
//       nubo_core::Kwargs{{"text", masked}, {"operation", "deanonymize"}});
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/regex.hpp"
#include "platform/nubo_core/component.hpp"
#include "platform/nubo_core/kwargs.hpp"
#include "platform/presidio_analyzer/entity_recognizer.hpp"
#include "platform/presidio_anonymizer/entities.hpp"

namespace nubo_privacy::pii_detector {

// The operations `execute` dispatches to, by their string values.
struct Operation {
  static constexpr std::string_view ANONYMIZE = "anonymize";
  static constexpr std::string_view DEANONYMIZE = "deanonymize";
  Operation() = delete;
};

// The arguments of one anonymisation. The fields after `analyzer_score_threshold` are passed to
// the analyzer unchanged.
struct AnonymizeOptions {
  std::string text;  // UTF-8 text to anonymise (required)
  std::optional<std::vector<std::string>> entities = std::nullopt;  // none: every entity type
  std::optional<std::string> language = "id";  // language code; none reaches the analyzer
  // Conflict removal strategy of the first engine step (none: the engine's default).
  std::optional<presidio_anonymizer::ConflictResolutionStrategy> conflict_resolution = std::nullopt;
  std::optional<double> analyzer_score_threshold = 0.46;              // lowest score kept; none: 0
  std::optional<std::vector<std::string>> allow_list = std::nullopt;  // words never anonymised
  std::optional<std::string> allow_list_match = "exact";              // "exact" or "regex"
  std::optional<int> regex_flags = nubo_host::DEFAULT_FLAGS;          // none: recognizers' own
  // Recognizers used for this request only.
  std::vector<std::shared_ptr<presidio_analyzer::EntityRecognizer>> ad_hoc_recognizers = {};
  std::optional<std::vector<std::string>> context = std::nullopt;  // request context words
};

// Abstract anonymiser: derived classes supply `anonymize` and `deanonymize`. Holds no state of its
// own; implementations say their own thread-safety.
class BaseTextAnonymizer : public nubo_core::Component {
 public:
  ~BaseTextAnonymizer() override = default;

  // Returns `options.text` with its PII replaced.
  virtual std::string anonymize(const AnonymizeOptions& options) = 0;
  // Returns `text` with the replacements restored to their original values.
  virtual std::string deanonymize(const std::string& text) = 0;

  // Validates "text" (a string of valid UTF-8 that is not blank once trimmed, else
  // InvalidInputError, whose message says which), then runs
  // the operation named by "operation" synchronously: absent or "anonymize" calls `anonymize` with
  // "text", "entities", "language", "conflict_resolution" and "analyzer_score_threshold" (absent
  // ones take their defaults, none passes none on); "deanonymize" calls `deanonymize` with the
  // text alone. Any other operation, or one of those keywords of the wrong type, is an
  // InvalidInputError. Other keywords are ignored.
  NUBO_CORE_MAIN virtual asio::awaitable<std::string> execute(nubo_core::Kwargs kwargs);

  // Backwards-compatible entrypoint for nubo-core < 0.4: awaits `execute` (as overridden) with the
  // same keywords.
  asio::awaitable<std::string> _run(nubo_core::Kwargs kwargs);

 protected:
  BaseTextAnonymizer() = default;
  BaseTextAnonymizer(const BaseTextAnonymizer&) = default;
  BaseTextAnonymizer& operator=(const BaseTextAnonymizer&) = default;
};

}  // namespace nubo_privacy::pii_detector
