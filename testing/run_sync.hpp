// Runs a coroutine to its end from a synchronous test:
//
//   const auto results = nubo_testing::run_sync(analyzer.execute(std::move(kwargs)));
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <utility>

namespace nubo_testing {

// Runs `awaitable` on `loop` until the loop has no more work and returns the awaitable's value,
// or rethrows its error.
template <class T>
T run_on(asio::io_context& loop, asio::awaitable<T> awaitable) {
  auto future = asio::co_spawn(loop, std::move(awaitable), asio::use_future);
  loop.restart();
  loop.run();
  return future.get();
}

// The same on an event loop of its own.
template <class T>
T run_sync(asio::awaitable<T> awaitable) {
  asio::io_context loop;
  return run_on(loop, std::move(awaitable));
}

}  // namespace nubo_testing
