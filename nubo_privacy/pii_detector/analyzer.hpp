// The abstract analyzer component: the contract every analyzer fulfils (`analyze`) and the
// pipeline entry points (`execute`, and `_run` for older core versions) through which the core
// library drives an analyzer.
//
//   std::vector<RecognizerResult> r = co_await analyzer.execute(
//       nubo_core::Kwargs{{"text", "Email saya budi@contoh.co.id"}, {"language", "id"}});
//
// `execute` checks only that "text" and "language" are non-blank strings; whether the language
// is supported and which entity types can be detected is for `analyze` to decide.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"
#include "platform/nubo_core/component.hpp"
#include "platform/nubo_core/kwargs.hpp"
#include "platform/presidio_analyzer/entity_recognizer.hpp"
#include "platform/presidio_analyzer/recognizer_result.hpp"

namespace nubo_privacy::pii_detector {

// The arguments of one analysis.
struct AnalyzeOptions {
  std::string text{};                                         // UTF-8 text to analyse (required)
  std::string language = "id";                                // language code of the text
  std::optional<std::vector<std::string>> entities{};         // none or empty: every entity type
  std::optional<double> score_threshold = 0.46;               // lowest reported score; none: 0
  std::optional<std::vector<std::string>> allow_list{};       // words never reported
  std::optional<std::string> allow_list_match = "exact";      // "exact" or "regex"
  std::optional<int> regex_flags = nubo_host::DEFAULT_FLAGS;  // none: recognizers' own
  // Recognizers used for this request only.
  std::vector<std::shared_ptr<presidio_analyzer::EntityRecognizer>> ad_hoc_recognizers{};
  std::optional<std::vector<std::string>> context{};  // request context words
  // True when the caller reads only each result's type, span and score: results may then come
  // without explanation and metadata. Which results are reported, and their scores, stay the same.
  bool spans_only = false;
  // `text` decoded, when the caller has it (it must outlive the call); null: decoded here.
  const nubo_host::Text* decoded_text = nullptr;
};

namespace detail {
// Raises the InvalidInputError naming `regex_flags`, for flags the analysis cannot take.
[[noreturn]] void raise_unsupported_regex_flags();
// Raises the InvalidInputError naming `text`, for a text that is not valid UTF-8.
[[noreturn]] void raise_text_not_utf8();
}  // namespace detail

// Turns the loggers of the analysis and anonymisation libraries ("presidio-analyzer" and
// "presidio-anonymizer") down to the critical level, once per process. Making the first analyzer or
// anonymiser does it, the way the detection package does on first use; host code may set other
// levels afterwards.
void apply_package_logger_levels();

// Analyzer class to analyze the text and extract the PII entities.
// Holds no state of its own; implementations say their own thread-safety.
class BaseTextAnalyzer : public nubo_core::Component {
 public:
  ~BaseTextAnalyzer() override = default;

  // Returns the PII entities found in `options.text`.
  virtual std::vector<presidio_analyzer::RecognizerResult> analyze(
      const AnalyzeOptions& options) = 0;

  // Returns the results `analyze` returns, for a caller that reads only their type, span and
  // score and has decoded `options.text` already (`text`): calls `analyze` with `spans_only` and
  // `decoded_text` set, so an analyzer may leave their explanation and metadata out and need not
  // decode the text again.
  virtual std::vector<presidio_analyzer::RecognizerResult> analyze_spans(
      const AnalyzeOptions& options, const nubo_host::Text& text) {
    AnalyzeOptions spans = options;
    spans.spans_only = true;
    spans.decoded_text = &text;
    return analyze(spans);
  }

  // Validates "text" and then "language" (each a string that is not blank once trimmed; else
  // InvalidInputError), then runs `analyze` synchronously with every keyword, unchanged, and
  // returns its results. The keywords map onto AnalyzeOptions: "entities", "allow_list" and
  // "context" take lists of strings, "score_threshold" a number, "allow_list_match" a string,
  // "regex_flags" an integer, "ad_hoc_recognizers" an Opaque vector of recognizers, and each may
  // be none. A keyword of another name or type is an InvalidInputError; so are flags beyond the
  // range of an int, named as `regex_flags`.
  NUBO_CORE_MAIN asio::awaitable<std::vector<presidio_analyzer::RecognizerResult>> execute(
      nubo_core::Kwargs kwargs);

  // Backwards-compatible entrypoint for nubo-core < 0.4: awaits `execute` with the same keywords.
  asio::awaitable<std::vector<presidio_analyzer::RecognizerResult>> _run(nubo_core::Kwargs kwargs);

 protected:
  BaseTextAnalyzer() = default;
  BaseTextAnalyzer(const BaseTextAnalyzer&) = default;
  BaseTextAnalyzer& operator=(const BaseTextAnalyzer&) = default;
};

}  // namespace nubo_privacy::pii_detector
