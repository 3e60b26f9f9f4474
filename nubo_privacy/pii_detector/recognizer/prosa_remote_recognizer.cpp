/*
 * Sends one text to a remote named-entity service and turns its JSON answer into recognizer
 * results. The constructor fixes the URL, key, headers, limits and entity list, and registers the
 * type filter as the only post-processing step. Each analyze call posts a {"version","text"} body
 * and checks the status. It then converts the decoded answer into spans bounded by the text's
 * length and runs the filter on them. Failures of the exchange become package errors, while
 * cancellation passes through unchanged.
 */
#include "nubo_privacy/pii_detector/recognizer/prosa_remote_recognizer.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>

#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/constants.hpp"
#include "nubo_privacy/pii_detector/recognizer/detail/remote_answer.hpp"
#include "nubo_privacy/pii_detector/recognizer/remote_error.hpp"
#include "nubo_privacy/pii_detector/utils/debug_info.hpp"
#include "platform/http/client.hpp"
#include "platform/nubo_core/cancellation.hpp"

namespace nubo_privacy::pii_detector::recognizer {

namespace {

using presidio_analyzer::RecognizerResult;
using C = ProsaNERConstant;
using detail::answer_member;
using detail::answer_offset;
using detail::invalid_answer;

// Marked [[noreturn]] so the null-offset checks in the conversion loop act as guards; the error's
// diagnostics carry MISSING_OFFSET_REASON, which the tests compare exactly.
[[noreturn]] void missing_offset() {
  throw RemoteRecognizerInvalidResponseError(
      utils::build_debug_info<RemoteRecognizerInvalidResponseError>(
          {.recognizer = std::string(ProsaRemoteRecognizer::RECOGNIZER_NAME),
           .reason = std::string(ProsaRemoteRecognizer::MISSING_OFFSET_REASON)}));
}

std::vector<std::string> default_supported_entities_list() {
  return {DEFAULT_PROSA_SUPPORTED_PII_ENTITIES.begin(), DEFAULT_PROSA_SUPPORTED_PII_ENTITIES.end()};
}

}  // namespace

ProsaRemoteRecognizer::ProsaRemoteRecognizer(ProsaRemoteRecognizerOptions options)
    : RemoteRecognizer(presidio_analyzer::EntityRecognizerOptions{
          .supported_entities =
              options.supported_entities_list.value_or(default_supported_entities_list()),
          .name = RECOGNIZER_NAME,
          .supported_language = C::ID_LANGUAGE,
          .version = C::VERSION_CUSTOM_NER,
      }),
      prosa_api_url(std::move(options.prosa_api_url)),
      prosa_api_key(std::move(options.prosa_api_key)),
      supported_entities_list(supported_entities),
      headers({{C::HEADER_CONTENT_TYPE_KEY, C::HEADER_CONTENT_TYPE_VAL},
               {C::HEADER_USER_AGENT, C::HEADER_USER_AGENT_VAL},
               {C::HEADER_X_API_KEY_KEY, prosa_api_key}}),
      deadline(options.deadline),
      max_response_bytes(options.max_response_bytes) {
  // The filter is the only step in the chain, and _post_process runs it after every successful
  // call, so only requested or supported types leave analyze even though the service returns all
  // it finds.
  post_processing_fn_.emplace_back([this](std::vector<RecognizerResult> results,
                                          const std::optional<std::vector<std::string>>& entities) {
    return _filter_supported_entities(std::move(results), entities);
  });
}

std::vector<RecognizerResult> ProsaRemoteRecognizer::analyze(
    const nubo_host::Text& text, const std::vector<std::string>& entities,
    const presidio_analyzer::NlpArtifacts* /*nlp_artifacts*/) {
  // An empty list from the engine means nothing was requested, so it becomes nullopt and the
  // filter falls back to supported_entities_list; the other overload treats an empty optional list
  // as keep-nothing.
  if (entities.empty()) return analyze(text, std::nullopt);
  return analyze(text, std::optional<std::vector<std::string>>(entities));
}

std::vector<RecognizerResult> ProsaRemoteRecognizer::analyze(
    const nubo_host::Text& text, const std::optional<std::vector<std::string>>& entities) {
  // ordered_json keeps insertion order, so "version" is serialized before "text", the exact bytes
  // the HTTP test expects.
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload[C::PAYLOAD_VERSION_KEY] = C::PAYLOAD_VERSION_VAL;
  payload[C::PAYLOAD_TEXT_KEY] = text.utf8();

  std::vector<RecognizerResult> results;
  try {
    // Connecting and one wait may each take the time-out; unless told otherwise, the whole
    // request may take both.
    const double limit = deadline ? *deadline : 2.0 * C::RESPONSE_TIMEOUT;
    // The per-wait time-out and the overall deadline are separate limits: with the 100-second
    // time-out and no deadline set, a server sending a byte every few seconds is still cut off at
    // 200 seconds.
    const nubo_http::Response response = nubo_http::post({
        .url = prosa_api_url,
        .json = std::move(payload),
        .headers = headers,
        .timeout = std::chrono::seconds(C::RESPONSE_TIMEOUT),
        .tls = _tls_options(),
        .deadline = nubo_http::to_timeout(limit),
        .max_response_bytes = max_response_bytes,
    });
    response.raise_for_status();
    // Conversion sits inside the try, so a wrongly shaped answer also goes through
    // resolve_call_failure; the HTTP test shows it arriving as
    // RemoteRecognizerInvalidResponseError.
    results = _convert_response_to_recognizer_result(response.json(), text.size());
  } catch (const nubo_core::CancelledError&) {
    throw;
  } catch (const std::exception&) {
    std::rethrow_exception(detail::resolve_call_failure(std::current_exception(), RECOGNIZER_NAME));
  }
  // Filtering runs outside the try and only on fully converted results, so an empty requested list
  // never hides a failure.
  return _post_process(std::move(results), entities);
}

std::vector<RecognizerResult> ProsaRemoteRecognizer::_convert_response_to_recognizer_result(
    const nlohmann::ordered_json& detection_result, std::size_t text_length) {
  if (!detection_result.is_object()) invalid_answer("the answer is not an object");
  std::vector<RecognizerResult> results;
  // Member names are ignored: every member, "entities" or any other, is read as a list, and
  // results follow member order, then list order.
  for (const auto& [key, entities] : detection_result.items()) {
    (void)key;
    if (!entities.is_array()) invalid_answer("an answer member is not a list");
    for (const nlohmann::ordered_json& entity : entities) {
      if (!entity.is_object()) invalid_answer("an answer entity is not an object");
      const nlohmann::ordered_json& code = answer_member(entity, C::ENTITY_KEY);
      if (!code.is_string()) invalid_answer("an answer entity type is not a string");
      const std::optional<Entities> mapped =
          prosa_entity_from_code(code.get_ref<const std::string&>());
      // An unknown code is skipped before its offsets are read, so such an entity may lack them or
      // hold null without failing the answer.
      if (!mapped) continue;
      const nlohmann::ordered_json& begin_value = answer_member(entity, C::START_IDX_KEY);
      // A null offset of a known type gets its own reason; a missing key or a non-integer offset
      // is instead rejected as std::invalid_argument.
      if (begin_value.is_null()) missing_offset();
      const nlohmann::ordered_json& length_value = answer_member(entity, C::LENGTH_KEY);
      if (length_value.is_null()) missing_offset();
      // Both are bounded by the text's length before they are added, so the sum cannot wrap.
      const std::uint64_t begin = answer_offset(begin_value, text_length);
      const std::uint64_t length = answer_offset(length_value, text_length);
      // With a 37-code-point text, begin 29 and length 8 end at 37 and pass, while begin 30 and
      // length 8 reach 38 and are rejected; a length of 0 at the very end is kept.
      if (begin + length > text_length) invalid_answer("an answer span runs past the text");
      const std::string entity_type(mapped->value());
      results.push_back(RecognizerResult{
          .entity_type = entity_type,
          .start = static_cast<std::size_t>(begin),
          .end = static_cast<std::size_t>(begin + length),
          .score = C::DEFAULT_SCORE,
          .recognition_metadata = std::make_shared<const nlohmann::ordered_json>(
              nlohmann::ordered_json::object({{C::NAME_KEY, entity_type}})),
      });
    }
  }
  return results;
}

std::vector<RecognizerResult> ProsaRemoteRecognizer::_post_process(
    std::vector<RecognizerResult> recognizer_results,
    const std::optional<std::vector<std::string>>& entities) const {
  for (const PostProcessingFn& fn : post_processing_fn_) {
    recognizer_results = fn(std::move(recognizer_results), entities);
  }
  return recognizer_results;
}

std::vector<RecognizerResult> ProsaRemoteRecognizer::_filter_supported_entities(
    std::vector<RecognizerResult> recognizer_results,
    const std::optional<std::vector<std::string>>& entities) const {
  // A given list, even an empty one, fully replaces the supported list, so requesting an empty
  // list removes every result.
  const std::vector<std::string>& kept = entities ? *entities : supported_entities_list;
  std::erase_if(recognizer_results, [&](const RecognizerResult& r) {
    return std::find(kept.begin(), kept.end(), r.entity_type) == kept.end();
  });
  return recognizer_results;
}

}  // namespace nubo_privacy::pii_detector::recognizer
