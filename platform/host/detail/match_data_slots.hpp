// Match data kept for the next match of a pattern, by whichever thread runs it. Not installed;
// the regex layer and the phone-number finder include it.
//
// Making and freeing match data for every match costs more than many of the matches it serves
// (several hundred instructions in the allocator), so a few are kept in slots that the threads
// pick by their identity: threads running one pattern at once seldom share a slot, and a thread
// that finds its slot empty makes match data of its own. What the slots keep is bounded by their
// number; only match data that never held the interpreter's heap frames is kept (see
// stop_keeping).
#pragma once

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 32
#endif
#include <pcre2.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/host/detail/thread_slot.hpp"

namespace nubo_host::detail {

class MatchDataSlots {
 public:
  // All the match data one object keeps must have the same number of pairs.
  MatchDataSlots() noexcept = default;
  ~MatchDataSlots() {
    for (Slot& s : slots_) pcre2_match_data_free(s.kept.load(std::memory_order_acquire));
  }
  MatchDataSlots(const MatchDataSlots&) = delete;
  MatchDataSlots& operator=(const MatchDataSlots&) = delete;

  // Match data of `pairs` ovector pairs from the calling thread's slot, or new. Throws
  // std::bad_alloc.
  pcre2_match_data* take(uint32_t pairs) {
    if (pcre2_match_data* md = own_slot().kept.exchange(nullptr, std::memory_order_acquire)) {
      return md;
    }
    pcre2_match_data* md = pcre2_match_data_create(pairs, nullptr);
    if (md == nullptr) throw std::bad_alloc();
    return md;
  }

  // Keeps `md` in the calling thread's slot when it is empty, else frees it.
  void give_back(pcre2_match_data* md) noexcept {
    if (keeping_.load(std::memory_order_relaxed)) {
      pcre2_match_data* expected = nullptr;
      if (own_slot().kept.compare_exchange_strong(expected, md, std::memory_order_release,
                                                  std::memory_order_relaxed)) {
        return;
      }
    }
    pcre2_match_data_free(md);
  }

  // For patterns some of whose code runs on the interpreter (no JIT code): the interpreter
  // keeps its heap frames in the match data, at least 20 KiB and as many as its deepest match
  // needed, so such match data is freed after each match instead of kept.
  void stop_keeping() noexcept { keeping_.store(false, std::memory_order_relaxed); }

 private:
  struct alignas(64) Slot {
    std::atomic<pcre2_match_data*> kept{nullptr};
  };
  static constexpr std::size_t kSlots = 4;

  Slot& own_slot() noexcept { return slots_[thread_slot(kSlots)]; }

  std::atomic<bool> keeping_{true};
  std::array<Slot, kSlots> slots_{};
};

// Match data for one call, taken from `slots` and given back when the call ends.
class MatchDataLease {
 public:
  MatchDataLease(MatchDataSlots& slots, uint32_t pairs) : slots_(slots), md_(slots.take(pairs)) {}
  ~MatchDataLease() { slots_.give_back(md_); }
  MatchDataLease(const MatchDataLease&) = delete;
  MatchDataLease& operator=(const MatchDataLease&) = delete;
  pcre2_match_data* get() const noexcept { return md_; }

 private:
  MatchDataSlots& slots_;
  pcre2_match_data* md_;
};

}  // namespace nubo_host::detail
