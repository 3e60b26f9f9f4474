// A recognizer that sends a text to the Prosa NER API, an outside vendor's named-entity web
// service for Indonesian, and maps the service's entity-type codes ("PER", "ORG", "LOC", ...) to
// the system's entity types.
//
//   auto prosa = std::make_shared<ProsaRemoteRecognizer>(ProsaRemoteRecognizerOptions{
//       .prosa_api_url = "https://api.prosa.ai/v2/text/ner", .prosa_api_key = key});
//   TextAnalyzer analyzer({prosa});
//
// Wire protocol: POST {"version": "v2", "text": <the text, unchanged>} with the headers
// "Content-Type: application/json", "User-Agent: NUBO-Privacy" and "x-api-key: <key>". The
// time-out of 100 seconds limits connecting and each wait for the server (between bytes), not
// the request as a whole; the exchange up to the answer's last byte is bounded by `deadline`
// (200 seconds unless set), and an answer larger than `max_response_bytes`, or with headers past
// libcurl's limits, is refused as an invalid response before more of it is read. Decoding the
// answer nests at most 512 levels and takes at most 48 bytes per byte of the answer. The answer is
// an object whose every member is a list of entities {"type": code, "begin_offset": n, "length":
// n}, offsets counted in code points of the sent text. Entities of unknown codes are skipped; every
// other one is checked before it becomes a result (score 0.5, metadata {"name": type}). Failures
// are raised as the package error resolve_remote_error chooses; the API key never reaches a log
// line, a message or the diagnostics.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/http/options.hpp"
#include "platform/presidio_analyzer/entity_recognizer.hpp"
#include "platform/presidio_analyzer/nlp_artifacts.hpp"
#include "platform/presidio_analyzer/recognizer_result.hpp"

namespace nubo_privacy::pii_detector::recognizer {

struct ProsaRemoteRecognizerOptions {
  std::string prosa_api_url{};  // endpoint URL, used as given
  std::string prosa_api_key{};  // API key, sent in the "x-api-key" header
  // Entity types reported when a call requests none; none: a copy of
  // DEFAULT_PROSA_SUPPORTED_PII_ENTITIES ("PERSON", "ORGANIZATION", "LOCATION").
  std::optional<std::vector<std::string>> supported_entities_list = std::nullopt;
  // Seconds allowed for the whole request, from the call until the last byte of the answer,
  // however steadily it arrives (decoding the answer comes after); none: twice the 100-second
  // time-out, the time to connect plus one wait.
  std::optional<double> deadline = std::nullopt;
  // Largest answer body taken, in bytes (64 MiB); a larger one is an invalid response.
  std::size_t max_response_bytes = nubo_http::DEFAULT_MAX_RESPONSE_BYTES;
};

// Calls the Prosa NER API synchronously, one stand-alone request per `analyze`. Nothing is
// written after construction: one instance may serve several threads at once.
class ProsaRemoteRecognizer : public presidio_analyzer::RemoteRecognizer {
 public:
  // Recognizer name used to resolve failures.
  static constexpr const char* RECOGNIZER_NAME = "ProsaRemoteRecognizer";
  // Diagnostics reason of an answer entity of a known type without its offset or length.
  static constexpr const char* MISSING_OFFSET_REASON =
      "The Prosa API returned a supported entity without a start offset or length.";

  // Stores the settings and builds the request headers. Checks nothing: an empty URL or key is
  // kept as given.
  explicit ProsaRemoteRecognizer(ProsaRemoteRecognizerOptions options);

  // What the analysis engine calls: `entities` empty means none was requested, so the results
  // are kept by `supported_entities_list`.
  std::vector<presidio_analyzer::RecognizerResult> analyze(
      const nubo_host::Text& text, const std::vector<std::string>& entities,
      const presidio_analyzer::NlpArtifacts* nlp_artifacts) override;

  // Returns the service's entities in `text`, in answer order, of the types in `entities` (none:
  // those of `supported_entities_list`; an empty list keeps nothing). Throws the package error
  // resolve_remote_error chooses for a failure of the exchange or an answer of the wrong shape
  // (RemoteRecognizerInvalidResponseError); nubo_core::CancelledError passes unchanged.
  std::vector<presidio_analyzer::RecognizerResult> analyze(
      const nubo_host::Text& text, const std::optional<std::vector<std::string>>& entities);

  // Returns `supported_entities_list`.
  std::vector<std::string> get_supported_entities() const override {
    return supported_entities_list;
  }

  // Returns the results of the decoded answer `detection_result` for a text of `text_length`
  // code points, in answer order (members in order, then list order), skipping entities whose
  // type is no code of PROSA_ENTITY_MAP. Throws RemoteRecognizerInvalidResponseError (reason
  // MISSING_OFFSET_REASON) for a known entity whose "begin_offset" or "length" is null, and
  // std::invalid_argument when the answer is not an object of lists of objects, an entity lacks
  // "type", "begin_offset" or "length", its type is not a string, or its offsets are not
  // integers with 0 <= begin <= begin + length <= text_length (a length of 0 gives a result whose
  // end equals its start).
  static std::vector<presidio_analyzer::RecognizerResult> _convert_response_to_recognizer_result(
      const nlohmann::ordered_json& detection_result, std::size_t text_length);

  // Applies each post-processing step in order and returns the last output.
  std::vector<presidio_analyzer::RecognizerResult> _post_process(
      std::vector<presidio_analyzer::RecognizerResult> recognizer_results,
      const std::optional<std::vector<std::string>>& entities) const;

  // Returns, in order, the results whose type is in `entities`, or in `supported_entities_list`
  // when `entities` is none.
  std::vector<presidio_analyzer::RecognizerResult> _filter_supported_entities(
      std::vector<presidio_analyzer::RecognizerResult> recognizer_results,
      const std::optional<std::vector<std::string>>& entities = std::nullopt) const;

  const std::string prosa_api_url;
  const std::string prosa_api_key;
  const std::vector<std::string> supported_entities_list;
  // The request headers: content type, user agent, API key, in this order.
  const std::vector<std::pair<std::string, std::string>> headers;
  // The limits of each request (see the options).
  const std::optional<double> deadline;
  const std::size_t max_response_bytes;

 protected:
  // Returns the TLS files of each request; by default none, so the server is verified against
  // the system's trust store. A subclass reaching the service behind a private CA returns its CA
  // file (which then alone is trusted). A file that cannot be used fails the call with
  // RemoteRecognizerTLSError.
  virtual nubo_http::TlsOptions _tls_options() const { return {}; }

 private:
  using PostProcessingFn = std::function<std::vector<presidio_analyzer::RecognizerResult>(
      std::vector<presidio_analyzer::RecognizerResult>,
      const std::optional<std::vector<std::string>>&)>;

  std::vector<PostProcessingFn> post_processing_fn_;
};

}  // namespace nubo_privacy::pii_detector::recognizer
