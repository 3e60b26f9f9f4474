/*
 * Validates the keyword arguments of an analysis request, maps them onto AnalyzeOptions and calls
 * the derived class's `analyze`. `execute` checks "text" first and "language" second, so a request
 * that lacks both reports "text". Only after both checks pass does `to_options` walk the keywords:
 * a None value becomes nullopt, an integer score becomes a double, and an unknown name or wrong
 * type throws through `raise_bad_keyword`. Keywords that are not given leave the AnalyzeOptions
 * defaults in place. `_run` only awaits `execute`, and `apply_package_logger_levels` sets the
 * library log levels on its first call only.
 */
#include "nubo_privacy/pii_detector/analyzer.hpp"

#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/utils/debug_info.hpp"
#include "platform/host/text.hpp"
#include "platform/nubo_core/logging.hpp"

namespace nubo_privacy::pii_detector {
namespace {

using presidio_analyzer::EntityRecognizer;
using Recognizers = std::vector<std::shared_ptr<EntityRecognizer>>;

// A string that is blank once trimmed. Bytes that are not UTF-8 are not blank: `analyze` rejects
// them with its own error.
bool is_blank(const std::string& value) {
  if (!nubo_host::is_valid_utf8(value)) return false;
  // The text is decoded to UTF-32 before stripping so that multi-byte whitespace such as U+3000
  // also counts as blank, as the TextBlank test expects.
  return nubo_host::strip(nubo_host::utf8_to_utf32(value)).empty();
}

// Gives the value only when `key` holds a std::string that is not blank. A missing key, None, an
// integer and a blank string all give nullptr, so `execute` reports them all with the same
// message.
const std::string* non_blank_string(const nubo_core::Kwargs& kwargs, std::string_view key) {
  const std::string* value = kwargs.get_if<std::string>(key);
  return value != nullptr && !is_blank(*value) ? value : nullptr;
}

// Every unknown keyword name and every wrongly typed value share this one error, and its reason
// string is what the tests match.
[[noreturn]] void raise_bad_keyword() {
  throw InvalidInputError(
      "An analysis keyword argument is unknown or has a value of the wrong type. Remove it or "
      "correct its value, then try again.",
      utils::build_debug_info<InvalidInputError>(
          {.reason = "Unsupported analysis keyword argument."}));
}

// There is no conversion between types: a plain string given for a list of strings is refused
// rather than wrapped in a one-element list.
template <class T>
std::optional<T> optional_of(const nubo_core::KwargValue& value) {
  if (std::holds_alternative<nubo_core::None>(value)) return std::nullopt;
  if (const T* v = std::get_if<T>(&value)) return *v;
  raise_bad_keyword();
}

// An integer is widened, so a score_threshold of 1 arrives as 1.0. A string or a list throws.
std::optional<double> optional_number(const nubo_core::KwargValue& value) {
  if (std::holds_alternative<nubo_core::None>(value)) return std::nullopt;
  if (const double* v = std::get_if<double>(&value)) return *v;
  if (const std::int64_t* v = std::get_if<std::int64_t>(&value)) return static_cast<double>(*v);
  raise_bad_keyword();
}

// Maps the keyword arguments onto the options of `analyze`, unchanged.
AnalyzeOptions to_options(const nubo_core::Kwargs& kwargs) {
  // The options start from their declared defaults, so absent keywords keep values such as
  // regex_flags DEFAULT_FLAGS and allow_list_match "exact".
  AnalyzeOptions options;
  for (const auto& [key, value] : kwargs) {
    if (key == "text") {
      // `execute` has already confirmed that "text" and "language" hold strings, so std::get finds
      // one here. Calling `to_options` without those checks could throw std::bad_variant_access.
      options.text = std::get<std::string>(value);
    } else if (key == "language") {
      options.language = std::get<std::string>(value);
    } else if (key == "entities") {
      options.entities = optional_of<std::vector<std::string>>(value);
    } else if (key == "score_threshold") {
      options.score_threshold = optional_number(value);
    } else if (key == "allow_list") {
      options.allow_list = optional_of<std::vector<std::string>>(value);
    } else if (key == "allow_list_match") {
      options.allow_list_match = optional_of<std::string>(value);
    } else if (key == "regex_flags") {
      const std::optional<std::int64_t> flags = optional_of<std::int64_t>(value);
      if (flags) {
        // Only the int range is checked here. Without this check, a value such as 4294967296 would
        // wrap silently in the cast below.
        if (*flags < std::numeric_limits<int>::min() || *flags > std::numeric_limits<int>::max())
          detail::raise_unsupported_regex_flags();
        options.regex_flags = static_cast<int>(*flags);
      } else {
        options.regex_flags = std::nullopt;
      }
    } else if (key == "ad_hoc_recognizers") {
      // The field is not optional, so None leaves the empty default vector.
      if (std::holds_alternative<nubo_core::None>(value)) continue;
      // The recognizers arrive wrapped in nubo_core::Opaque, so they are read through the Kwargs
      // accessor typed to the recognizer vector. An Opaque of another type, such as Opaque(42),
      // gives nullptr and is refused.
      const Recognizers* recognizers = kwargs.get_if<Recognizers>(key);
      if (recognizers == nullptr) raise_bad_keyword();
      options.ad_hoc_recognizers = *recognizers;
    } else if (key == "context") {
      options.context = optional_of<std::vector<std::string>>(value);
    } else {
      // A single unknown name fails the whole request, even when every other keyword is valid.
      raise_bad_keyword();
    }
  }
  return options;
}

}  // namespace

namespace detail {
void raise_unsupported_regex_flags() {
  throw InvalidInputError(
      "The `regex_flags` input holds flags that are not supported. Combine only IGNORECASE (2), "
      "MULTILINE (8), DOTALL (16), UNICODE (32), VERBOSE (64) and ASCII (256), never ASCII "
      "with UNICODE, then try again.",
      utils::build_debug_info<InvalidInputError>({.parameter = "regex_flags"}));
}

void raise_text_not_utf8() {
  throw InvalidInputError(
      "The `text` input must be valid UTF-8. Provide the text as UTF-8, then try again.",
      utils::build_debug_info<InvalidInputError>({.parameter = utils::DiagnosticParameter::TEXT}));
}
}  // namespace detail

asio::awaitable<std::vector<presidio_analyzer::RecognizerResult>> BaseTextAnalyzer::execute(
    nubo_core::Kwargs kwargs) {
  // This check runs before `to_options`, so a blank text sent together with an unknown keyword is
  // reported as a text error.
  if (non_blank_string(kwargs, "text") == nullptr) {
    throw InvalidInputError(
        "The `text` input must be a non-empty string. Provide the text to analyze, then try "
        "again.",
        utils::build_debug_info<InvalidInputError>({.parameter = "text"}));
  }
  if (non_blank_string(kwargs, "language") == nullptr) {
    throw InvalidInputError(
        "The `language` input must be a non-empty string. Provide a language code such as `id` "
        "or `en`, then try again.",
        utils::build_debug_info<InvalidInputError>({.parameter = "language"}));
  }
  // Synchronous on purpose: the analysis runs inside this coroutine, on the caller's loop.
  co_return analyze(to_options(kwargs));
}

asio::awaitable<std::vector<presidio_analyzer::RecognizerResult>> BaseTextAnalyzer::_run(
    nubo_core::Kwargs kwargs) {
  // The keywords are moved into `execute`, so the legacy entry point gets exactly the same
  // validation and mapping.
  co_return co_await execute(std::move(kwargs));
}

void apply_package_logger_levels() {
  // call_once runs the lambda a single time even when first calls are concurrent. Later calls
  // therefore do nothing and never overwrite levels the host sets afterwards.
  static std::once_flag once;
  std::call_once(once, [] {
    nubo_core::LoggerManager::set_level("presidio-analyzer", spdlog::level::critical);
    nubo_core::LoggerManager::set_level("presidio-anonymizer", spdlog::level::critical);
  });
}

}  // namespace nubo_privacy::pii_detector
