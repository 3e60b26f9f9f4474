// The stacks and match data pcre2_match runs with.
//
// A match runs first on PCRE2's own 32 KiB of the calling thread's stack, which every match of
// ordinary text fits in. Only a match that remembers a long run step by step (an e-mail local
// part of "a." repeated, capitalised words after "PT": about 12 bytes per character) overflows
// it; it runs again on a JIT stack of its own, of 1 MiB, then four times larger at each
// overflow up to 1 GiB (single runs of some 80 million characters). Stacks of up to
// kMaxKeptStackBytes are kept for the next such match, on any thread, in the store of kept
// memory, each counted at its full size: what a stack has touched stays mapped.
#include <algorithm>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/host/detail/large_buffers.hpp"
#include "platform/host/detail/regex_internal.hpp"
#include "platform/host/regex.hpp"

namespace nubo_host::detail {
namespace {

constexpr std::size_t kFirstStackBytes = std::size_t{1} << 20;
constexpr std::size_t kLastStackBytes = std::size_t{1} << 30;
constexpr std::size_t kMaxKeptStackBytes = std::size_t{16} << 20;

// A JIT stack that grows on demand up to `bytes` (only address space is reserved up front), and
// the match context that runs matches on it.
struct MatchStack {
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* stack = nullptr;
  std::size_t bytes = 0;

  // Throws std::bad_alloc when the stack cannot be made.
  static MatchStack make(std::size_t bytes) {
    MatchStack s{pcre2_match_context_create(nullptr),
                 pcre2_jit_stack_create(std::min<std::size_t>(bytes, 256 << 10), bytes, nullptr),
                 bytes};
    if (s.context == nullptr || s.stack == nullptr) {
      s.free();
      throw std::bad_alloc();
    }
    pcre2_jit_stack_assign(s.context, nullptr, s.stack);
    return s;
  }

  void free() noexcept {
    if (stack != nullptr) pcre2_jit_stack_free(stack);
    if (context != nullptr) pcre2_match_context_free(context);
    stack = nullptr;
    context = nullptr;
  }
};

// The stacks kept for later matches, in the store of kept memory (its lock guards them).
class KeptStacks {
 public:
  static KeptStacks& instance() { return KeptMemory::kind<KeptStacks>(); }

  // The largest kept stack, or a new one of kFirstStackBytes.
  MatchStack take() {
    {
      KeptMemory& store = KeptMemory::instance();
      std::lock_guard lock(store.mutex);
      if (!stacks_.empty()) {
        const auto largest = std::max_element(
            stacks_.begin(), stacks_.end(),
            [](const MatchStack& a, const MatchStack& b) { return a.bytes < b.bytes; });
        const MatchStack s = *largest;
        stacks_.erase(largest);
        store.bytes -= s.bytes;
        return s;
      }
    }
    return MatchStack::make(kFirstStackBytes);
  }

  // Keeps `s` when it is small enough and the store's bound allows, else frees it.
  void give_back(MatchStack s) noexcept {
    if (s.bytes <= kMaxKeptStackBytes) {
      KeptMemory& store = KeptMemory::instance();
      std::lock_guard lock(store.mutex);
      if (store.bytes + s.bytes <= KEPT_MEMORY_LIMIT && stacks_.size() < kMaxKept) {
        try {
          stacks_.push_back(s);
          store.bytes += s.bytes;
          return;
        } catch (...) {  // NOLINT(bugprone-empty-catch): not kept, freed below
        }
      }
    }
    s.free();
  }

 private:
  friend class nubo_host::detail::KeptMemory;
  KeptStacks() { stacks_.reserve(kMaxKept); }

  static void release(KeptMemory& store) noexcept {
    for (MatchStack& s : instance().stacks_) {
      store.bytes -= s.bytes;
      s.free();
    }
    instance().stacks_.clear();
  }

  static constexpr std::size_t kMaxKept = 8;
  std::vector<MatchStack> stacks_;
};

}  // namespace

int match_on_own_stack(const pcre2_code* code, PCRE2_SPTR subject, std::size_t length,
                       std::size_t pos, uint32_t options, pcre2_match_data* md) {
  KeptStacks& kept = KeptStacks::instance();
  MatchStack s = kept.take();
  for (;;) {
    const int rc = pcre2_match(code, subject, length, pos, options, md, s.context);
    if (rc != PCRE2_ERROR_JIT_STACKLIMIT || s.bytes >= kLastStackBytes) {
      kept.give_back(s);
      return rc;
    }
    const std::size_t larger = std::min(s.bytes * 4, kLastStackBytes);
    s.free();
    s = MatchStack::make(larger);  // on failure nothing is left to free
  }
}

bool is_limit_error(int rc) {
  return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
         rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT;
}

[[noreturn]] void throw_match_error(int rc) {
  if (is_limit_error(rc)) {
    throw RegexLimitError("regular expression match aborted: " + pcre2_message(rc));
  }
  throw std::runtime_error("regular expression match failed: " + pcre2_message(rc));
}

}  // namespace nubo_host::detail
