// The asynchronous HTTP client on one loop thread: 1,000 small JSON POSTs to an HTTPS server on
// 127.0.0.1 with 1, 8 and 64 requests in flight. Reports requests per second and the 99th
// percentile latency of one request. Beside it, what decoding an answer of 1 MiB costs
// (Response::json) for the dearest shape a hostile service can send within the depth limit, an
// array of empty objects, for an array of numbers, and for an answer of entities like the
// in-house service's; and for 60 MB of "[", refused before anything is built.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "platform/http/async_client.hpp"
#include "testing/https_test_server.hpp"

namespace {

constexpr int kRequests = 1000;

nubo_testing::HttpsTestServer& server() {
  static nubo_testing::HttpsTestServer instance(
      [](httplib::Server& s) {
        s.Post("/ner", [](const httplib::Request&, httplib::Response& res) {
          res.set_content(R"({"entities": [{"entity_type": "PERSON", "start": 0, "end": 4, )"
                          R"("score": 0.9}]})",
                          "application/json");
        });
      },
      {.lifetime = std::chrono::seconds(3600), .threads = 96});
  return instance;
}

struct Run {
  nubo_http::AsyncClient& client;
  std::string url;
  nlohmann::ordered_json body;
  int next = 0;
  std::vector<double> latencies_ms;
};

asio::awaitable<void> worker(Run& run) {
  while (run.next < kRequests) {
    ++run.next;
    const auto start = std::chrono::steady_clock::now();
    nubo_http::Response response = co_await run.client.post(run.url, run.body);
    response.raise_for_status();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    run.latencies_ms.push_back(took.count());
  }
}

void BM_AsyncPosts(benchmark::State& state) {
  const int in_flight = static_cast<int>(state.range(0));
  asio::io_context loop;
  const auto n = static_cast<std::size_t>(in_flight);
  nubo_http::AsyncClient client(
      loop.get_executor(), {.timeout = {.connect = std::chrono::seconds(10),
                                        .read = std::chrono::seconds(30),
                                        .write = std::chrono::seconds(30),
                                        .pool = std::chrono::seconds(30)},
                            .limits = {.max_connections = n, .max_keepalive_connections = n},
                            .tls = {.ca_file = nubo_testing::test_certificates().ca.cert_file}});
  auto run_all = [&](int requests) {
    Run run{client,
            server().url("/ner"),
            {{"text", "Budi tinggal di Jakarta"}},
            kRequests - requests,
            {}};
    run.latencies_ms.reserve(kRequests);
    for (int i = 0; i < in_flight; ++i) {
      asio::co_spawn(loop, worker(run), [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
    }
    loop.restart();
    loop.run();
    return run.latencies_ms;
  };
  // Opens the connections first: the measured requests run on kept-alive connections, as a
  // long-lived client's do. (The test server's small listen backlog makes many simultaneous
  // connects wait for SYN retries.)
  run_all(2 * in_flight);
  std::vector<double> all;
  for (auto _ : state) {
    std::vector<double> latencies = run_all(kRequests);
    all.insert(all.end(), latencies.begin(), latencies.end());
  }
  std::sort(all.begin(), all.end());
  state.counters["requests_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kRequests, benchmark::Counter::kIsRate);
  state.counters["p99_latency_ms"] =
      all.empty() ? 0.0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRequests);
}

BENCHMARK(BM_AsyncPosts)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

// Returns an array of `item` (which ends in a comma) of about `size` bytes.
std::string array_of(const std::string& item, std::size_t size) {
  std::string text = "[";
  while (text.size() + item.size() < size) text += item;
  text.back() = ']';
  return text;
}

void BM_DecodeAnswer(benchmark::State& state) {
  constexpr std::size_t kSize = std::size_t{1} << 20;
  const std::string entity =
      R"({"entity_type": "PERSON", "start": 1200, "end": 1210, "score": 0.9731},)";
  const std::string bodies[] = {
      array_of("{},", kSize),
      array_of("0,", kSize),
      R"({"entities": )" + array_of(entity, kSize) + "}",
      std::string(60'000'000, '['),
  };
  const nubo_http::Response response(200, {}, bodies[state.range(0)]);
  for (auto _ : state) {
    try {
      nlohmann::ordered_json value = response.json();
      benchmark::DoNotOptimize(value);
    } catch (const nubo_http::InvalidJsonError&) {
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(response.text().size()));
}

BENCHMARK(BM_DecodeAnswer)
    ->ArgName("shape")  // 0: empty objects, 1: numbers, 2: entities, 3: 60 MB of "["
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
