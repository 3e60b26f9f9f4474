// Asks for the cache lines of a place in a text to be brought in ahead of their use: for loops
// that read a long text at scattered places they know in advance (the starts of a pattern's
// candidates, of results, of phone windows), each of them a cache miss once the text no longer
// fits the caches. A hint only: it changes no data and never faults.
#pragma once

#include <cstddef>

namespace nubo_host::detail {

inline void prefetch(const void* address) noexcept {
#if defined(__x86_64__) || defined(__i386__)
  // As an instruction of its own: GCC drops __builtin_prefetch from some of the loops here.
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
#else
  __builtin_prefetch(address);
#endif
}

// Texts of fewer code points stay in the caches while they are read (their code points take
// 512 KiB): asking for their lines ahead would cost instructions for nothing.
inline constexpr std::size_t PREFETCH_MIN_CODE_POINTS = std::size_t{1} << 17;

// The line of code point `position` of `text` (`size` code points) and the line before it, which
// a look back at the word before the place reads; nothing for a short text.
inline void prefetch_around(const char32_t* text, std::size_t size, std::size_t position) noexcept {
  constexpr std::size_t kLine = 64 / sizeof(char32_t);
  if (size < PREFETCH_MIN_CODE_POINTS || position >= size) return;
  prefetch(text + position);
  if (position >= kLine) prefetch(text + position - kLine);
}

}  // namespace nubo_host::detail
