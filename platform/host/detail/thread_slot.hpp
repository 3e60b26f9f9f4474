// Which of a few slots the calling thread takes, for state that threads share in slots so that
// threads running at once seldom touch the same one. Not installed.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace nubo_host::detail {

// A slot in [0, slots) for the calling thread, the same for the whole life of the thread; `slots`
// is a power of two. The thread's handle (the address of its control block) is spread by
// Fibonacci hashing: two instructions, where std::hash of a thread id runs a byte-wise hash.
inline std::size_t thread_slot(std::size_t slots) noexcept {
  const auto handle = static_cast<std::uint64_t>(pthread_self());
  return static_cast<std::size_t>((handle * 0x9E3779B97F4A7C15ull) >> 32) & (slots - 1);
}

}  // namespace nubo_host::detail
