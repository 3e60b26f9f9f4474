/*
 * Validates an anonymisation request and dispatches it to the derived class's `anonymize` or
 * `deanonymize`. `execute` checks that the text is valid UTF-8 (with its own error), then that it
 * is not blank, then that the operation is one of the two names. Only for anonymize does it read
 * entities, language, conflict_resolution and the score threshold. Each reader tells apart an
 * absent keyword (default), None (nullopt) and a wrong type (InvalidInputError naming that
 * keyword), and all other keywords are ignored.
 */
#include "nubo_privacy/pii_detector/anonymizer.hpp"

#include <cstdint>
#include <utility>

#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/analyzer.hpp"
#include "nubo_privacy/pii_detector/utils/debug_info.hpp"
#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector {

namespace {

constexpr const char* kTextMessage =
    "The `text` input must be a non-empty string. Provide the text to anonymize, then try again.";
constexpr const char* kOperationMessage =
    "The `operation` input must be \"anonymize\" or \"deanonymize\". Choose one of them, then try "
    "again.";

[[noreturn]] void invalid(const char* message, const char* parameter) {
  throw InvalidInputError(message,
                          utils::build_debug_info<InvalidInputError>({.parameter = parameter}));
}

// The keyword's own name goes into both the message and debug_info().parameter, so the caller sees
// which input was wrong.
[[noreturn]] void invalid_keyword(const std::string& name) {
  throw InvalidInputError(
      "The `" + name + "` input has an unexpected type. Correct it, then try again.",
      utils::build_debug_info<InvalidInputError>({.parameter = name}));
}

bool is_none(const nubo_core::KwargValue& v) { return std::holds_alternative<nubo_core::None>(v); }

std::optional<std::vector<std::string>> read_entities(const nubo_core::Kwargs& kwargs) {
  const nubo_core::KwargValue* v = kwargs.find("entities");
  // Absent and None both give nullopt, which means every entity type.
  if (v == nullptr || is_none(*v)) return std::nullopt;
  if (const auto* list = std::get_if<std::vector<std::string>>(v)) return *list;
  invalid_keyword("entities");
}

std::optional<std::string> read_language(const nubo_core::Kwargs& kwargs) {
  const nubo_core::KwargValue* v = kwargs.find("language");
  // Absent gives "id", but None gives nullopt, so a caller can deliberately pass no language on to
  // the analyzer.
  if (v == nullptr) return std::string("id");
  if (is_none(*v)) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(v)) return *s;
  invalid_keyword("language");
}

std::optional<presidio_anonymizer::ConflictResolutionStrategy> read_conflict_resolution(
    const nubo_core::Kwargs& kwargs) {
  using presidio_anonymizer::ConflictResolutionStrategy;
  const nubo_core::KwargValue* v = kwargs.find("conflict_resolution");
  if (v == nullptr || is_none(*v)) return std::nullopt;
  // A string is accepted only when it exactly equals the name of one of the two strategies.
  // "MERGE" matches neither and falls through to the error.
  if (const auto* s = std::get_if<std::string>(v)) {
    for (auto strategy : {ConflictResolutionStrategy::MERGE_SIMILAR_OR_CONTAINED,
                          ConflictResolutionStrategy::REMOVE_INTERSECTIONS}) {
      if (*s == presidio_anonymizer::to_string(strategy)) return strategy;
    }
  }
  // A strategy enum value stored directly in the keywords is accepted as well.
  if (const auto* strategy = kwargs.get_if<ConflictResolutionStrategy>("conflict_resolution")) {
    return *strategy;
  }
  invalid_keyword("conflict_resolution");
}

std::optional<double> read_threshold(const nubo_core::Kwargs& kwargs) {
  const nubo_core::KwargValue* v = kwargs.find("analyzer_score_threshold");
  // An absent threshold gives the 0.46 default, None gives nullopt, and an integer such as 1
  // becomes 1.0.
  if (v == nullptr) return 0.46;
  if (is_none(*v)) return std::nullopt;
  if (const auto* d = std::get_if<double>(v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(v)) return static_cast<double>(*i);
  invalid_keyword("analyzer_score_threshold");
}

}  // namespace

asio::awaitable<std::string> BaseTextAnonymizer::execute(nubo_core::Kwargs kwargs) {
  const std::string* text = kwargs.get_if<std::string>("text");
  // UTF-8 is checked before blankness, so malformed text gets the not-UTF-8 message instead of the
  // blank one, for either operation.
  if (text != nullptr && !nubo_host::is_valid_utf8(*text)) {
    detail::raise_text_not_utf8();
  }
  // A null pointer covers a missing text, None and a non-string value alike.
  if (text == nullptr || nubo_host::strip(*text).empty()) {
    invalid(kTextMessage, utils::DiagnosticParameter::TEXT);
  }
  // An unknown operation is refused rather than taken for a deanonymisation: a caller who asked
  // for anything else must not get the original values back by accident.
  std::string_view operation = Operation::ANONYMIZE;
  if (const nubo_core::KwargValue* v = kwargs.find("operation")) {
    const auto* name = std::get_if<std::string>(v);
    // The comparison is case-sensitive, so "Anonymize" is refused. None or any other non-string is
    // refused too.
    if (name == nullptr || (*name != Operation::ANONYMIZE && *name != Operation::DEANONYMIZE)) {
      invalid(kOperationMessage, "operation");
    }
    // `name` points into `kwargs`, which lives in the coroutine frame until the end, so the view
    // stays valid.
    operation = *name;
  }
  // Deanonymize reads no other keyword, so mistyped extras are not checked on this path.
  if (operation == Operation::DEANONYMIZE) co_return deanonymize(*text);
  AnonymizeOptions options;
  options.text = *text;
  // The readers run in this order, and the first mistyped keyword stops the request before
  // `anonymize` runs. Fields not read here keep their AnonymizeOptions defaults.
  options.entities = read_entities(kwargs);
  options.language = read_language(kwargs);
  options.conflict_resolution = read_conflict_resolution(kwargs);
  options.analyzer_score_threshold = read_threshold(kwargs);
  co_return anonymize(options);
}

asio::awaitable<std::string> BaseTextAnonymizer::_run(nubo_core::Kwargs kwargs) {
  co_return co_await execute(std::move(kwargs));
}

}  // namespace nubo_privacy::pii_detector
