#include "platform/host/detail/large_buffers.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace nubo_host {

namespace {

#if defined(MADV_HUGEPAGE) && !defined(MADV_COLLAPSE)
constexpr int MADV_COLLAPSE = 25;  // Linux 6.1; older kernels refuse it, which changes nothing
#endif

// The number of the 4 KiB pages of [begin, begin + bytes) (page-aligned) that are mapped; more
// than any range has when the system cannot tell.
std::size_t mapped_pages(std::uintptr_t begin, std::size_t bytes) noexcept {
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kMaxPages = HUGE_PAGE_BYTES / kPage;
  unsigned char resident[kMaxPages];
  const std::size_t pages = std::min(bytes / kPage, kMaxPages);
  if (mincore(reinterpret_cast<void*>(begin), pages * kPage, resident) != 0) return kMaxPages + 1;
  std::size_t mapped = 0;
  for (std::size_t i = 0; i < pages; ++i) mapped += resident[i] & 1u;
  return mapped;
}

}  // namespace

// False where the administrator turned transparent huge pages off: the advice would be ignored
// anyway, and a collapse, which does not ask the system setting, is not made either. False also
// on systems whose pages are not the 4 KiB and 2 MiB ones this is written for.
bool huge_pages_allowed() noexcept {
  static const bool allowed = [] {
    if (sysconf(_SC_PAGESIZE) != 4096) return false;
    std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
    if (f == nullptr) return false;
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    return read && std::strstr(line, "[never]") == nullptr;
  }();
  return allowed;
}

void advise_huge_pages(const void* data, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = HUGE_PAGE_BYTES;
  constexpr std::uintptr_t kSlack = 4096;  // at most one small page beyond the range
  if (data == nullptr || bytes < HUGE_PAGE_ADVICE_MIN_BYTES || !huge_pages_allowed()) return;
  const auto first = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t last = first + bytes;
  std::uintptr_t begin = first & ~(kHuge - 1);
  if (first - begin > kSlack) begin += kHuge;
  std::uintptr_t end = (last + kHuge - 1) & ~(kHuge - 1);
  if (end - last > kSlack) end -= kHuge;
  if (begin >= end) return;
  // Advice only: where the kernel has no transparent huge pages, or refuses, nothing changes.
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  // In fresh storage the allocator has already written its header into the first huge page,
  // whose first touch has so mapped a small page there, and the advice no longer applies to it:
  // that huge page is made at once instead (the header copied in), or the buffer's first 2 MiB
  // would still take a fault per 4 KiB. Storage in use before (a heap the allocator reuses) has
  // more pages mapped, and is left alone: a collapse would copy them all.
  if (begin < first && mapped_pages(begin, kHuge) <= 1) {
    (void)madvise(reinterpret_cast<void*>(begin), kHuge, MADV_COLLAPSE);
  }
#else
  (void)data;
  (void)bytes;
#endif
}

void* map_large(std::size_t bytes) {
  constexpr std::size_t kHuge = HUGE_PAGE_BYTES;
  if (bytes > std::size_t(-1) / 2 - kHuge) throw std::bad_alloc();
  const std::size_t length = detail::whole_huge_pages(bytes);
  // One huge page more than needed, so that a huge-page boundary lies within the first one; the
  // rest is unmapped at once.
  void* area =
      mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) throw std::bad_alloc();
  const auto first = reinterpret_cast<std::uintptr_t>(area);
  const std::uintptr_t begin = (first + kHuge - 1) & ~(kHuge - 1);
  if (begin > first) (void)munmap(area, begin - first);
  if (const std::uintptr_t tail = first + kHuge - begin; tail > 0) {
    (void)munmap(reinterpret_cast<void*>(begin + length), tail);
  }
  void* data = reinterpret_cast<void*>(begin);
#ifdef MADV_HUGEPAGE
  // Advice only: where the kernel refuses it, the storage is mapped in small pages.
  (void)madvise(data, length, MADV_HUGEPAGE);
#endif
  return data;
}

void unmap_large(void* data, std::size_t bytes) noexcept {
  if (data != nullptr) (void)munmap(data, detail::whole_huge_pages(bytes));
}

namespace detail {

KeptMemory& KeptMemory::instance() noexcept {
  static KeptMemory* const store = new KeptMemory();
  return *store;
}

void KeptMemory::add_release(void (*release)(KeptMemory&) noexcept) {
  std::lock_guard lock(mutex);
  releases_.push_back(release);
}

void KeptMemory::release_all() noexcept {
  std::lock_guard lock(mutex);
  for (const auto release : releases_) release(*this);
}

}  // namespace detail

std::size_t kept_memory() noexcept {
  detail::KeptMemory& store = detail::KeptMemory::instance();
  std::lock_guard lock(store.mutex);
  return store.bytes;
}

void release_kept_memory() noexcept {
  detail::KeptMemory::instance().release_all();
#if defined(__GLIBC__)
  // Freed memory stays with the allocator's per-thread arenas otherwise.
  malloc_trim(0);
#endif
}

}  // namespace nubo_host
