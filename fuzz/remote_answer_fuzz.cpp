// Answers of the remote NER services, well formed or hostile, served on 127.0.0.1 to the real
// recognizers. The input's first byte chooses the recognizer (0: the synchronous in-house one,
// 1: the asynchronous in-house one, 2: Prosa; modulo 3); the second the status (low nibble) and
// a Retry-After header (high nibble); the third how the answer travels (low nibble: the
// transport, high nibble: its parameter p); the rest is the answer's body.
//
// Transports: a well-kept server library (cpp-httplib) sends the body (0 to 5, 14, 15); or a
// scripted peer (testing/https_test_server.hpp) writes byte for byte the body nested in `[`
// levels (6; p picks the depth), the body as the whole raw response, status line and head
// included (7), the body cut short of its Content-Length (8), no answer at all (9; the
// connection closed, dropped or reset), a head with one long line or many lines (10; p picks
// the kind and the size), a chunked body, well formed or broken (11), a silent server (12 with
// p = 0; else a pause of p × 5 ms before the answer), or the answer in pieces of p + 1 bytes
// (13).
//
// What must hold: every call gives results inside the text (an empty span included, as the
// services may send one) with a finite score (kept as the service gave it, also outside
// [0, 1]), or one of the remote recognizer errors, and beyond that
//  - an answer nested past 512 levels with a 2xx status is an invalid response for its JSON
//    (InvalidJsonError), and takes memory in proportion to it;
//  - an answer cut short (of its Content-Length, or a chunked body broken or left open) is an
//    error, never results; no answer at all is a connection error;
//  - a header line of 110 KiB or more, or 320 KiB of headers in all, is an invalid response for
//    its size (ResponseTooLargeError); lines of up to 90 KiB and heads of up to 256 KiB never
//    are, and heads take memory in proportion to them;
//  - a silent server is a time-out by the read limit, long before the deadline (Prosa, whose
//    read limit is fixed at 100 s, by its deadline);
//  - no answer, however malformed, is blamed on the URL (InvalidUrlError);
// memory "in proportion" meaning at most 48 bytes per byte sent plus 64 MiB for the call.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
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
using nubo_testing::Script;
using nubo_testing::ScriptStep;
using presidio_analyzer::RecognizerResult;

// Code points and bytes differ in it, so offsets counted in bytes would show.
constexpr const char* kText =
    "Pak Joko dari Kementerian ke Surabaya, caf\xC3\xA9 \xF0\x9F\x98\x80 Siti";

constexpr std::size_t kKiB = 1024;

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

const nubo_testing::HttpsTestServer& library_server() {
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

nubo_testing::ScriptedServer& scripted_server() {
  static nubo_testing::ScriptedServer instance(
      {}, {.plain_http = true, .lifetime = std::chrono::hours(24 * 7)});
  return instance;
}

// Where the answer comes from, and with which limits.
enum class Peer { kLibrary, kScripted, kSilent };

// The recognizers, one set per peer; the silent peer's have short read limits and a long
// deadline (Prosa, whose read limit is fixed, a short deadline).
struct Recognizers {
  explicit Recognizers(Peer peer)
      : url(peer == Peer::kLibrary ? library_server().url("/ner") : scripted_server().url("/ner")),
        sync({.api_url = url,
              .api_timeout = peer == Peer::kSilent ? 0.01 : 10.0,
              .api_deadline = 30.0}),
        async({.api_url = url,
               .api_timeout = peer == Peer::kSilent ? 0.01 : 10.0,
               .api_connect_timeout = 10.0,
               .api_deadline = 30.0}),
        prosa({.prosa_api_url = url,
               .prosa_api_key = "fuzz-key",
               .deadline = peer == Peer::kSilent ? 0.01 : 30.0}) {}

  std::string url;
  VelmoraNerApiRemoteRecognizer sync;
  VelmoraNerApiRemoteRecognizerAsync async;
  ProsaRemoteRecognizer prosa;
};

Recognizers& recognizers(Peer peer) {
  static Recognizers library(Peer::kLibrary);
  static Recognizers scripted(Peer::kScripted);
  static Recognizers silent(Peer::kSilent);
  return peer == Peer::kLibrary ? library : peer == Peer::kScripted ? scripted : silent;
}

std::vector<RecognizerResult> call(unsigned which, Peer peer) {
  static const nubo_host::Text text(kText);
  Recognizers& r = recognizers(peer);
  switch (which) {
    case 0:
      return r.sync.analyze(text, {}, nullptr);
    case 1: {
      // One loop for every call, so each recognizer keeps one client and its connections.
      static asio::io_context loop;
      auto future = asio::co_spawn(loop, r.async.analyze(kText), asio::use_future);
      loop.restart();
      loop.run();
      return future.get();
    }
    default:
      return r.prosa.analyze(text, std::nullopt);
  }
}

// What the call must give beyond the general property.
struct Expected {
  bool error = false;                         // an error, never results
  std::string_view error_class = {};          // the error's class, when one is required
  std::vector<std::string_view> causes = {};  // the failure's type names allowed, when required
  std::string_view never_cause = {};          // a failure type name the call must not give
  bool bounded_memory = false;                // memory in proportion to what was sent
};

std::string status_line(int status) { return "HTTP/1.1 " + std::to_string(status) + " Fuzz\r\n"; }

// Returns a whole raw answer: the status line, `head` (lines with CRLF) and the body with its
// Content-Length (`announced` when given).
std::string raw_answer(int status, const std::string& retry_after, const std::string& head,
                       std::string_view body, std::optional<std::size_t> announced = {}) {
  std::string out = status_line(status);
  if (!retry_after.empty()) out += "Retry-After: " + retry_after + "\r\n";
  out += "Content-Type: application/json\r\nConnection: close\r\n" + head;
  out += "Content-Length: " + std::to_string(announced.value_or(body.size())) + "\r\n\r\n";
  out.append(body);
  return out;
}

// Returns `body` nested `depth` levels deeper: inside an object's new member when it opens an
// object (so a well-formed answer stays one), else wrapped in arrays.
std::string nested(std::string_view body, std::size_t depth) {
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  if (body.size() > 1 && body.front() == '{') {
    return "{\"deep\": " + deep + "," + std::string(body.substr(1));
  }
  return std::string(depth, '[') + std::string(body) + std::string(depth, ']');
}

std::string chunked(std::string_view body, unsigned p) {
  const std::size_t size = std::size_t{1} << (p & 7);
  auto hex = [](std::size_t n) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%zx", n);
    return std::string(buffer);
  };
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += size) {
    const std::string_view piece = body.substr(at, size);
    const bool last = at + size >= body.size();
    if (last && p == 8) {
      out += hex(piece.size() + 1) + "\r\n" + std::string(piece) + "\r\n";  // one byte short
    } else if (p == 10 && at == 0) {
      out += "zz\r\n" + std::string(piece) + "\r\n";
    } else if (p == 11 && at == 0) {
      out += "fffffffffffffffffffff\r\n" + std::string(piece) + "\r\n";
    } else if (p == 12) {
      out += hex(piece.size()) + ";ext=\"v\"\r\n" + std::string(piece) + "\r\n";
    } else if (p == 14 && at == 0) {
      out += hex(piece.size()) + "\r\n" + std::string(piece) + "xx\r\n";  // longer than said
    } else {
      out += hex(piece.size()) + "\r\n" + std::string(piece) + "\r\n";
    }
  }
  if (p != 9) out += p == 13 ? "0\r\nX-Trailer: 1\r\n\r\n" : "0\r\n\r\n";
  return out;
}

// The broken chunkings of `chunked`: a body cut short, one left open, a size that is no number
// or too large, data longer than its size.
bool chunking_broken(unsigned p, std::size_t body_size) {
  if (p == 9 || p == 10 || p == 11 || p == 14) return body_size > 0 || p == 9;
  return p == 8 && body_size > 0;
}

// Sets the scripted peer's answer for `transport` and returns what recognizer `which` must give.
Expected script(unsigned which, unsigned transport, unsigned p, int status,
                const std::string& retry_after, std::string_view body, std::size_t& sent) {
  Script steps;
  Expected expected;
  const bool success = status >= 200 && status < 300;
  switch (transport) {
    case 6: {
      static constexpr std::size_t kDepths[] = {1,   100,  511,   512,     513,     514,
                                                600, 1000, 10000, 100000,  1000000, 4000000,
                                                2,   256,  510,   16000000};
      const std::size_t depth = kDepths[p];
      steps.push_back(ScriptStep::write(raw_answer(status, retry_after, "", nested(body, depth))));
      if (depth > 512 && success) {
        expected = {.error = true,
                    .error_class = "RemoteRecognizerInvalidResponseError",
                    .causes = {"InvalidJsonError"}};
      }
      expected.bounded_memory = true;
      break;
    }
    case 7:
      steps.push_back(ScriptStep::write(std::string(body)));
      break;
    case 8:
      steps.push_back(
          ScriptStep::write(raw_answer(status, retry_after, "", body, body.size() + 1 + p)));
      expected.error = true;
      break;
    case 9:
      expected = {.error = true, .error_class = "RemoteRecognizerConnectionError"};
      break;
    case 10: {
      static constexpr std::size_t kLine[] = {1, 16, 64, 90, 110, 128, 256, 1024};
      static constexpr std::size_t kHead[] = {64, 128, 200, 256, 320, 400, 512, 2048};
      const bool one_line = p < 8;
      const std::size_t size = (one_line ? kLine[p & 7] : kHead[p & 7]) * kKiB;
      std::string head;
      if (one_line) {
        head = "X-Long: " + std::string(size, 'a') + "\r\n";
      } else {
        for (std::size_t i = 0; head.size() < size; ++i) {
          head += "X-Part-" + std::to_string(i) + ": " + std::string(8 * kKiB, 'b') + "\r\n";
        }
      }
      steps.push_back(ScriptStep::write(raw_answer(status, retry_after, head, body)));
      if (size >= (one_line ? 110 : 320) * kKiB) {
        expected = {.error = true,
                    .error_class = "RemoteRecognizerInvalidResponseError",
                    .causes = {"ResponseTooLargeError"}};
      } else {
        expected.never_cause = "ResponseTooLargeError";
      }
      expected.bounded_memory = true;
      break;
    }
    case 11: {
      std::string head = status_line(status);
      if (!retry_after.empty()) head += "Retry-After: " + retry_after + "\r\n";
      head += "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n";
      if (p == 15) head += "Content-Length: 3\r\n";
      steps.push_back(ScriptStep::write(head + "\r\n" + chunked(body, p)));
      expected.error = chunking_broken(p, body.size());
      break;
    }
    case 12:
      if (p == 0) {
        steps.push_back(ScriptStep::hold());
        // The in-house recognizers by an inactivity limit (the read limit, or on a machine too
        // busy to keep to 10 ms the connect or write limit), never by the deadline; Prosa by
        // its deadline.
        expected = {.error = true,
                    .error_class = "RemoteRecognizerTimeoutError",
                    .never_cause = which == 2 ? "" : "DeadlineExceededError"};
        break;
      }
      steps.push_back(ScriptStep::wait(std::chrono::milliseconds(p)));
      steps.push_back(ScriptStep::write(raw_answer(status, retry_after, "", body)));
      break;
    default: {  // 13
      const std::string whole = raw_answer(status, retry_after, "", body);
      for (std::size_t at = 0; at < whole.size(); at += p + 1) {
        steps.push_back(ScriptStep::write(whole.substr(at, p + 1)));
      }
      break;
    }
  }
  // Every script ends the connection, so no connection of the peer is reused: an answer that
  // says less than it announces ends at once instead of waiting for the rest. A reset, which
  // may overtake bytes the client has not read yet, ends only the answers that must fail anyway.
  const bool must_fail = transport == 8 || transport == 9;
  steps.push_back(must_fail && p % 3 == 1   ? ScriptStep::drop()
                  : must_fail && p % 3 == 2 ? ScriptStep::reset()
                                            : ScriptStep::close());
  sent = 0;
  for (const auto& step : steps) sent += step.bytes.size();
  scripted_server().set_script(std::move(steps));
  return expected;
}

// Returns the growth of the process's peak resident memory while `work` runs, or none where the
// peak cannot be reset. Unlike nubo_testing::peak_growth it hands no free memory back first:
// that costs a millisecond an input, and a reading lowered by reused memory still shows an
// answer decoded at many bytes per byte.
template <class F>
std::optional<std::int64_t> peak_growth(F&& work) {
  auto peak_kb = [] {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    }
    return -1LL;
  };
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    if (!reset.good()) return std::nullopt;
  }
  const long long before = peak_kb();
  work();
  if (before < 0) return std::nullopt;
  return (peak_kb() - before) * 1024;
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

void check_error(const nubo_privacy::BaseRemoteRecognizerError& e, const Expected& expected,
                 std::string_view input) {
  const std::string cause = e.debug_info().error_type.value_or("");
  const std::string detail =
      std::string(e.type_name()) + " (" + cause + ") from " + nubo_fuzz::escaped(input);
  if (!expected.error_class.empty()) {
    nubo_fuzz::check(e.type_name() == expected.error_class, "the error is of another kind", detail);
  }
  if (!expected.causes.empty()) {
    bool allowed = false;
    for (std::string_view c : expected.causes) allowed = allowed || cause == c;
    nubo_fuzz::check(allowed, "the error has another cause", detail);
  }
  nubo_fuzz::check(expected.never_cause.empty() || cause != expected.never_cause,
                   "the error has a cause it must not have", detail);
  // Every input's URL is sound: whatever the server sends, the URL is never to blame.
  nubo_fuzz::check(cause != "InvalidUrlError", "the server's answer blamed on the URL", detail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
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
  const unsigned which = data[0] % 3U;
  const int status = kStatuses[data[1] & 15];
  const std::string retry_after = kRetryAfter[data[1] >> 4];
  const unsigned transport = data[2] & 15;
  const unsigned p = data[2] >> 4;
  const std::string_view body = nubo_fuzz::as_text(data + 3, size - 3);
  const std::string_view input = nubo_fuzz::as_text(data, size);

  Peer peer = Peer::kLibrary;
  Expected expected;
  std::size_t sent = body.size();
  if (transport >= 6 && transport <= 13) {
    peer = transport == 12 && p == 0 ? Peer::kSilent : Peer::kScripted;
    expected = script(which, transport, p, status, retry_after, body, sent);
  } else {
    Answer& a = answer();
    std::lock_guard lock(a.mutex);
    a.status = status;
    a.retry_after = retry_after;
    a.body.assign(body);
  }
  auto run = [&] {
    try {
      const std::vector<RecognizerResult> results = call(which, peer);
      nubo_fuzz::check(!expected.error, "a hostile answer gave results", nubo_fuzz::escaped(input));
      check_results(results, input);
    } catch (const nubo_privacy::BaseRemoteRecognizerError& e) {
      check_error(e, expected, input);
    }
  };
  if (!expected.bounded_memory) {
    run();
    return 0;
  }
  const std::optional<std::int64_t> growth = peak_growth(run);
  nubo_fuzz::check(!growth || *growth < static_cast<std::int64_t>(48 * sent + (64 << 20)),
                   "a hostile answer took memory out of proportion to it",
                   std::to_string(growth.value_or(0)) + " bytes for " + std::to_string(sent) +
                       " sent, from " + nubo_fuzz::escaped(input));
  return 0;
}
