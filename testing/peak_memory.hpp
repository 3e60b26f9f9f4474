// Measuring what a piece of code takes at its peak, for tests that bound memory in proportion to
// what was read from outside.
#pragma once

#include <malloc.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace nubo_testing {

// True in a build whose allocator is AddressSanitizer's: every block carries red zones and freed
// blocks wait in quarantine, so small blocks take about twice what they take otherwise. Bounds
// on memory in proportion to an input double there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizedAllocator = true;
#else
inline constexpr bool kSanitizedAllocator = false;
#endif

// Returns the growth of this process's peak resident memory while `work` runs, in bytes, or none
// where the kernel does not let the peak be reset. Free memory the allocator holds is handed back
// to the system first, so that what `work` takes is not hidden by memory that earlier work freed.
template <class F>
std::optional<std::int64_t> peak_growth(F&& work) {
  auto status_kb = [](const char* key) -> std::int64_t {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::string(key).size()));
    }
    return -1;
  };
  malloc_trim(0);
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    if (!reset.good()) return std::nullopt;
  }
  const std::int64_t before = status_kb("VmHWM:");
  if (before < 0) return std::nullopt;
  work();
  return (status_kb("VmHWM:") - before) * 1024;
}

}  // namespace nubo_testing
