// The cancellation error of a future: what waiting on an asynchronous task that was cancelled
// raises. Error boundaries let it through unchanged so that cancellation always reaches the
// caller as cancellation.
//
//   if (task_was_cancelled) throw nubo_core::CancelledError();
#pragma once

#include <exception>

namespace nubo_core {

// Thrown to a waiter whose task was cancelled. An ordinary std::exception; carries no state and
// is safe to copy and share between threads.
class CancelledError : public std::exception {
 public:
  const char* what() const noexcept override { return "CancelledError"; }
};

}  // namespace nubo_core
