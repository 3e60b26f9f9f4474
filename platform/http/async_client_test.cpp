// What only the asynchronous client has: concurrent requests on one loop thread, the pool and
// its limits, connection reuse, close and cancellation.
#include "platform/http/async_client.hpp"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/nubo_core/cancellation.hpp"
#include "testing/https_test_server.hpp"

namespace {

using nubo_testing::Gate;
using nubo_testing::HttpsTestServer;
using namespace std::chrono_literals;

// Trusts the test CA, so the HTTPS test server's certificate verifies, and bounds every phase at 5
// s, so a stuck test fails instead of hanging.
nubo_http::AsyncClientOptions trusting_options() {
  return {.timeout = {.connect = 5s, .read = 5s, .write = 5s, .pool = 5s},
          .tls = {.ca_file = nubo_testing::test_certificates().ca.cert_file}};
}

// Counts requests in the handler at once and holds each until `release` of them have arrived.
struct Overlap {
  // Guards every field below; the handler runs on server threads while the test reads the results
  // after the loop has finished.
  std::mutex mutex;
  std::condition_variable arrived;
  // Requests in the handler right now; `most` keeps its peak, which shows how many requests the
  // client had on the wire at once.
  int inside = 0;
  int most = 0;
  // Requests that have arrived in total; the wait below compares it with `release`.
  int seen = 0;
  // Distinct client ports, one per TCP connection, so its size counts the connections the client
  // opened.
  std::set<int> client_ports;

  // With `release` 0 the predicate is already true, so each request passes straight through. With
  // 8, the first seven block until the eighth arrives, so `most` reaches 8 only if all eight were
  // in flight together. The 3 s bound lets a client that fails to overlap end the test instead of
  // deadlocking it.
  void handle(const httplib::Request& req, httplib::Response& res, int release) {
    std::unique_lock lock(mutex);
    ++seen;
    most = std::max(most, ++inside);
    client_ports.insert(req.remote_port);
    // Wakes the waiting handlers so they recheck `seen` against `release`.
    arrived.notify_all();
    arrived.wait_for(lock, 3s, [&] { return seen >= release; });
    --inside;
    // The body carries "n", the key post_and_count checks before it counts a success.
    res.set_content(R"({"n": )" + std::to_string(seen) + "}", "application/json");
  }
};

// A server whose handler is an Overlap that holds each request until `release` have arrived.
struct OverlapServer {
  // `overlap` is declared before `server`, so it is built first and destroyed after the server
  // whose handler uses it.
  explicit OverlapServer(int release)
      : server([this, release](httplib::Server& s) {
          s.Post("/", [this, release](const auto& req, auto& res) {
            overlap.handle(req, res, release);
          });
        }) {}

  std::string url() const { return server.url("/"); }

  Overlap overlap;
  HttpsTestServer server;
};

// Completes a spawned coroutine by rethrowing its failure out of the loop's run().
void rethrow(std::exception_ptr e) {
  // A null pointer means the coroutine succeeded; a failure escapes `loop.run()` and fails the
  // test.
  if (e) std::rethrow_exception(e);
}

nlohmann::ordered_json payload() { return {{"text", "x"}}; }

// A server whose answers wait until `gate` opens (3 s at most).
struct HeldServer {
  Gate gate;
  // The handler waits on `gate` for at most 3 s, then answers, so a request stays held on the
  // server until the test opens the gate.
  HttpsTestServer server{[this](httplib::Server& s) {
    s.Post("/", [this](const httplib::Request&, httplib::Response& res) {
      gate.wait(3s);
      res.set_content("{}", "application/json");
    });
  }};

  std::string url() const { return server.url("/"); }
};

// Counts only a 2xx response whose JSON has "n"; any other status throws through
// `raise_for_status`.
asio::awaitable<void> post_and_count(nubo_http::AsyncClient& client, std::string url,
                                     std::atomic<int>& ok) {
  nubo_http::Response r = co_await client.post(url, payload());
  r.raise_for_status();
  if (r.json().contains("n")) ++ok;
}

// All eight coroutines run on a single `loop.run()` thread, and the server releases none until all
// eight arrive, so `most == 8` proves that requests overlap without extra threads.
TEST(AsyncClient, RunsRequestsConcurrentlyOnOneLoopThread) {
  constexpr int kRequests = 8;
  OverlapServer served(kRequests);
  std::atomic<int> ok = 0;
  asio::io_context loop;
  nubo_http::AsyncClient client(loop.get_executor(), trusting_options());
  for (int i = 0; i < kRequests; ++i) {
    asio::co_spawn(loop, post_and_count(client, served.url(), ok), rethrow);
  }
  loop.run();
  EXPECT_EQ(ok, kRequests);
  EXPECT_EQ(served.overlap.most, kRequests);  // all in the server at once, from one thread
}

TEST(AsyncClient, PoolQueuesBeyondMaxConnectionsAndReusesConnections) {
  OverlapServer served(0);
  std::atomic<int> ok = 0;
  asio::io_context loop;
  auto options = trusting_options();
  // Six requests against two connections: four must wait for the pool, and the two connections are
  // then reused.
  options.limits.max_connections = 2;
  nubo_http::AsyncClient client(loop.get_executor(), options);
  for (int i = 0; i < 6; ++i) {
    asio::co_spawn(loop, post_and_count(client, served.url(), ok), rethrow);
  }
  loop.run();
  EXPECT_EQ(ok, 6);
  EXPECT_LE(served.overlap.most, 2);
  EXPECT_LE(served.overlap.client_ports.size(), 2u);  // keep-alive connections were reused
}

TEST(AsyncClient, KeepAliveLimitDecidesWhetherIdleConnectionsAreReused) {
  // The three requests are awaited one after another, so one connection is always enough. With 0
  // kept idle, each request opens its own connection (3 ports); with 5, one connection serves all
  // three (1 port).
  for (const std::size_t keep_alive : {std::size_t{0}, std::size_t{5}}) {
    OverlapServer served(0);
    std::atomic<int> ok = 0;
    asio::io_context loop;
    auto options = trusting_options();
    options.limits.max_keepalive_connections = keep_alive;
    nubo_http::AsyncClient client(loop.get_executor(), options);
    const std::string url = served.url();
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < 3; ++i) co_await post_and_count(client, url, ok);
        },
        rethrow);
    loop.run();
    EXPECT_EQ(ok, 3);
    EXPECT_EQ(served.overlap.client_ports.size(), keep_alive == 0 ? 3u : 1u) << keep_alive;
  }
}

TEST(AsyncClient, PoolTimeoutWhenNoConnectionFreesUp) {
  HeldServer held;
  auto options = trusting_options();
  // One connection and a 150 ms pool wait: the first request holds the connection while the server
  // sits on the gate, and the second times out in the pool.
  options.limits.max_connections = 1;
  options.timeout.pool = 150ms;
  std::string first, second;
  asio::io_context loop;
  nubo_http::AsyncClient client(loop.get_executor(), options);
  auto run = [&](std::string& outcome) -> asio::awaitable<void> {
    try {
      co_await client.post(held.url(), payload());
      outcome = "ok";
    } catch (const nubo_http::HttpError& e) {
      outcome = std::string(e.type_name());
    }
    // Opened after the second request times out, which lets the first request's held answer go;
    // without it the first would wait out the gate's 3 s bound.
    held.gate.open();  // the first to finish lets the held request go
  };
  asio::co_spawn(loop, run(first), rethrow);
  asio::co_spawn(loop, run(second), rethrow);
  loop.run();
  EXPECT_EQ(first, "ok");
  EXPECT_EQ(second, "PoolTimeoutError");
}

TEST(AsyncClient, CloseEndsRequestsInFlightAndLaterOnes) {
  HeldServer held;
  std::string in_flight, after;
  asio::io_context loop;
  nubo_http::AsyncClient client(loop.get_executor(), trusting_options());
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        try {
          co_await client.post(held.url(), payload());
        } catch (const nubo_http::ClientClosedError& e) {
          in_flight = std::string(e.type_name());
        }
      },
      rethrow);
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        // The 100 ms wait gives the first request time to reach the server before `close` aborts
        // it.
        asio::steady_timer wait(co_await asio::this_coro::executor, 100ms);
        co_await wait.async_wait(asio::use_awaitable);
        co_await client.close();
        co_await client.close();  // a second close does nothing
        try {
          co_await client.post(held.url(), payload());
        } catch (const nubo_http::ClientClosedError& e) {
          after = std::string(e.type_name());
        }
      },
      rethrow);
  loop.run();
  // Releases the server handler that the aborted request left waiting on the gate.
  held.gate.open();
  EXPECT_TRUE(client.is_closed());
  EXPECT_EQ(in_flight, "ClientClosedError");
  EXPECT_EQ(after, "ClientClosedError");
}

// A terminal cancellation is emitted on the slot bound to the spawned `post` while the server
// still holds the request.
TEST(AsyncClient, CancellationOfTheAwaitingCoroutineIsCancelledError) {
  HeldServer held;
  asio::io_context loop;
  nubo_http::AsyncClient client(loop.get_executor(), trusting_options());
  asio::cancellation_signal cancel;
  std::exception_ptr outcome;
  asio::co_spawn(
      loop, client.post(held.url(), payload()),
      asio::bind_cancellation_slot(
          cancel.slot(), [&](std::exception_ptr e, nubo_http::Response) { outcome = e; }));
  asio::steady_timer later(loop, 100ms);
  later.async_wait(
      [&](const asio::error_code&) { cancel.emit(asio::cancellation_type::terminal); });
  loop.run();
  held.gate.open();
  ASSERT_TRUE(outcome);
  EXPECT_THROW(std::rethrow_exception(outcome), nubo_core::CancelledError);
}

TEST(AsyncClient, PostFromAnotherLoopRunsOnTheClientsLoop) {
  HttpsTestServer server([](httplib::Server& s) {
    s.Post("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"n": 1})", "application/json");
    });
  });
  asio::io_context client_loop;
  // The work guard keeps `client_loop.run()` from returning while it has no work; the client's
  // work runs on that thread.
  auto work = asio::make_work_guard(client_loop);
  std::thread client_thread([&] { client_loop.run(); });
  nubo_http::AsyncClient client(client_loop.get_executor(), trusting_options());
  int status = 0;
  // The coroutine is run through `nubo_testing::run_on_loop`, not on `client_loop`, so `post` and
  // `close` are awaited from another executor.
  nubo_testing::run_on_loop([&]() -> asio::awaitable<void> {
    nubo_http::Response r = co_await client.post(server.url("/"), payload());
    status = r.status_code();
    co_await client.close();
  });
  // Dropping the guard lets `client_loop.run()` return once idle, so the join completes.
  work.reset();
  client_thread.join();
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(client.is_closed());
}

// A program that makes a loop per call and never closes its clients: each client gives back its
// connection and libcurl's descriptors when its loop is destroyed, and can be destroyed after it.
TEST(AsyncClient, AClientOutlivingItsLoopGivesBackItsDescriptors) {
  HttpsTestServer server([](httplib::Server& s) {
    s.Post("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"n": 1})", "application/json");
    });
  });
  const std::string url = server.url("/");
  std::vector<std::shared_ptr<nubo_http::AsyncClient>> outlived;
  auto call_on_a_new_loop = [&] {
    asio::io_context loop;
    auto client = std::make_shared<nubo_http::AsyncClient>(loop.get_executor(), trusting_options());
    std::atomic<int> ok = 0;
    asio::co_spawn(loop, post_and_count(*client, url, ok), rethrow);
    loop.run();
    EXPECT_EQ(ok, 1);
    // The io_context is still alive inside the lambda; it is destroyed when the lambda returns,
    // after the client has been moved to `outlived`.
    EXPECT_FALSE(client->loop_ended());
    outlived.push_back(std::move(client));
  };
  // One call before the count, so whatever the first call opens only once is not charged to the
  // 200 later calls.
  call_on_a_new_loop();
  const int before = nubo_testing::open_descriptors();
  for (int i = 0; i < 200; ++i) call_on_a_new_loop();
  // After 200 loops with unclosed clients, the descriptor count must not exceed the count taken
  // before them.
  EXPECT_LE(nubo_testing::settle_descriptors(before), before);
  for (const auto& client : outlived) {
    EXPECT_TRUE(client->loop_ended());
    EXPECT_TRUE(client->is_closed());
  }
  outlived.clear();  // long after their loops
}

// Both sets of options are refused when the client is constructed, before any request is made.
TEST(AsyncClient, RefusesOptionsThatCannotWork) {
  asio::io_context loop;
  auto no_connections = trusting_options();
  no_connections.limits.max_connections = 0;
  EXPECT_THROW(nubo_http::AsyncClient(loop.get_executor(), no_connections),
               nubo_http::InvalidOptionsError);
  auto negative_redirects = trusting_options();
  negative_redirects.max_redirects = -1;
  EXPECT_THROW(nubo_http::AsyncClient(loop.get_executor(), negative_redirects),
               nubo_http::InvalidOptionsError);
}

}  // namespace
