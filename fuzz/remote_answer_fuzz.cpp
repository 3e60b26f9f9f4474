// Answers of the remote NER services, served over a plain HTTP server on 127.0.0.1 to the real
// recognizers. The input's first byte chooses the recognizer (0: the synchronous in-house one,
// 1: the asynchronous in-house one, 2: Prosa; modulo 3); the second the status (low nibble) and
// a Retry-After header (high nibble); the rest is the answer's body. Every call must give results
// inside the text (an empty span included, as the services may send one) with a finite score
// (kept as the service gave it, also outside [0, 1]), or one of the remote recognizer errors.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.hpp"
#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/recognizer/prosa_remote_recognizer.hpp"
#include "nubo_privacy/pii_detector/recognizer/velmora_ner_api_remote_recognizer.hpp"
#include "platform/host/text.hpp"
#include "testing/https_test_server.hpp"

namespace {

using namespace nubo_privacy::pii_detector::recognizer;
using presidio_analyzer::RecognizerResult;

// Code points and bytes differ in it, so offsets counted in bytes would show.
constexpr const char* kText =
    "Pak Joko dari Kementerian ke Surabaya, caf\xC3\xA9 \xF0\x9F\x98\x80 Siti";

struct Answer {
  std::mutex mutex;
  int status = 200;
  std::string retry_after;
  std::string body;
};

Answer& answer() {
  static Answer a;
  return a;
}

const nubo_testing::HttpsTestServer& server() {
  static const nubo_testing::HttpsTestServer instance(
      [](httplib::Server& s) {
        auto reply = [](const httplib::Request&, httplib::Response& res) {
          Answer& a = answer();
          std::lock_guard lock(a.mutex);
          res.status = a.status;
          if (!a.retry_after.empty()) res.set_header("Retry-After", a.retry_after);
          res.set_content(a.body, "application/json");
        };
        s.Post("/ner", reply);
        s.Post("/prosa", reply);
      },
      {.plain_http = true, .lifetime = std::chrono::hours(24 * 7), .threads = 4});
  return instance;
}

void check_results(const std::vector<RecognizerResult>& results, std::string_view input) {
  static const std::size_t length = nubo_host::utf8_length(kText);
  for (const auto& r : results) {
    nubo_fuzz::check(r.start <= r.end && r.end <= length, "a result leaves the text",
                     nubo_fuzz::escaped(input));
    nubo_fuzz::check(std::isfinite(r.score), "a result's score is not finite",
                     nubo_fuzz::escaped(input));
    nubo_fuzz::check(!r.entity_type.empty(), "a result has no entity type",
                     nubo_fuzz::escaped(input));
  }
}

std::vector<RecognizerResult> call(unsigned which) {
  static const nubo_host::Text text(kText);
  switch (which) {
    case 0: {
      static VelmoraNerApiRemoteRecognizer sync(
          {.api_url = server().url("/ner"), .api_timeout = 10.0});
      return sync.analyze(text, {}, nullptr);
    }
    case 1: {
      // One loop for every call, so the recognizer keeps one client and its connections.
      static asio::io_context loop;
      static VelmoraNerApiRemoteRecognizerAsync async(
          {.api_url = server().url("/ner"), .api_timeout = 10.0});
      auto future = asio::co_spawn(loop, async.analyze(kText), asio::use_future);
      loop.restart();
      loop.run();
      return future.get();
    }
    default: {
      static ProsaRemoteRecognizer prosa(
          {.prosa_api_url = server().url("/prosa"), .prosa_api_key = "fuzz-key"});
      return prosa.analyze(text, std::nullopt);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static constexpr int kStatuses[] = {200, 200, 200, 200, 200, 200, 200, 201,
                                      204, 400, 401, 403, 404, 429, 500, 503};
  static constexpr const char* kRetryAfter[] = {"",
                                                "",
                                                "",
                                                "",
                                                "",
                                                "",
                                                "",
                                                "",
                                                "0",
                                                "5",
                                                "-1",
                                                "abc",
                                                "1e3",
                                                "Wed, 21 Oct 2015 07:28:00 GMT",
                                                "99999999999999999999999",
                                                "Fri, 31 Dec 9999 23:59:59 GMT"};
  {
    Answer& a = answer();
    std::lock_guard lock(a.mutex);
    a.status = kStatuses[data[1] & 15];
    a.retry_after = kRetryAfter[data[1] >> 4];
    a.body.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  }
  const std::string_view input = nubo_fuzz::as_text(data, size);
  try {
    check_results(call(data[0] % 3U), input);
  } catch (const nubo_privacy::BaseRemoteRecognizerError&) {
  }
  return 0;
}
