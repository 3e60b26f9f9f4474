// The stacks and match data pcre2_match runs with.
#include <algorithm>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/host/detail/regex_internal.hpp"
#include "platform/host/regex.hpp"

namespace nubo_host::detail {
namespace {

// The most stack one JIT match may grow to. A match remembering a run step by step uses about
// 10 to 12 bytes per character (an e-mail local part of "a." repeated, capitalised words after
// "PT"), so this covers single runs of about 80 million characters; past it the match fails with
// RegexLimitError.
constexpr std::size_t kDeepJitStackBytes = std::size_t{1} << 30;

// Per-thread match resources. Match data is pooled (not a single object) because a for_each
// callback may run other patterns on the same thread while an iteration holds its match data.
class ThreadResources {
 public:
  ThreadResources() {
    mcontext_ = pcre2_match_context_create(nullptr);
    // The default 32 KiB JIT stack is too small for patterns with deep nesting or long
    // alternations over long subjects; the stack grows on demand up to the maximum.
    jit_stack_ = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
    if (mcontext_ != nullptr && jit_stack_ != nullptr) {
      pcre2_jit_stack_assign(mcontext_, nullptr, jit_stack_);
    }
  }
  ~ThreadResources() {
    for (pcre2_match_data* md : free_) pcre2_match_data_free(md);
    if (jit_stack_ != nullptr) pcre2_jit_stack_free(jit_stack_);
    if (mcontext_ != nullptr) pcre2_match_context_free(mcontext_);
    if (deep_stack_ != nullptr) pcre2_jit_stack_free(deep_stack_);
    if (deep_context_ != nullptr) pcre2_match_context_free(deep_context_);
  }
  ThreadResources(const ThreadResources&) = delete;
  ThreadResources& operator=(const ThreadResources&) = delete;

  pcre2_match_context* context() const noexcept { return mcontext_; }

  // The context for a match that overflowed the ordinary stack: a JIT stack that grows on demand
  // up to kDeepJitStackBytes, made on first need and kept for the thread. Only address space is
  // reserved up front; memory is taken as the stack grows. Throws std::bad_alloc when it cannot
  // be made.
  pcre2_match_context* deep_context() {
    if (deep_context_ == nullptr) {
      pcre2_match_context* context = pcre2_match_context_create(nullptr);
      pcre2_jit_stack* stack = pcre2_jit_stack_create(1024 * 1024, kDeepJitStackBytes, nullptr);
      if (context == nullptr || stack == nullptr) {
        if (stack != nullptr) pcre2_jit_stack_free(stack);
        if (context != nullptr) pcre2_match_context_free(context);
        throw std::bad_alloc();
      }
      pcre2_jit_stack_assign(context, nullptr, stack);
      deep_context_ = context;
      deep_stack_ = stack;
    }
    return deep_context_;
  }

  pcre2_match_data* acquire(uint32_t pairs) {
    for (auto it = free_.rbegin(); it != free_.rend(); ++it) {
      if (pcre2_get_ovector_count(*it) >= pairs) {
        pcre2_match_data* md = *it;
        free_.erase(std::next(it).base());
        return md;
      }
    }
    pcre2_match_data* md = pcre2_match_data_create(std::max<uint32_t>(pairs, 16), nullptr);
    if (md == nullptr) throw std::bad_alloc();
    return md;
  }

  void release(pcre2_match_data* md) noexcept {
    if (free_.size() < kMaxPooled) {
      try {
        free_.push_back(md);
        return;
      } catch (...) {
      }
    }
    pcre2_match_data_free(md);
  }

 private:
  static constexpr std::size_t kMaxPooled = 8;
  pcre2_match_context* mcontext_ = nullptr;
  pcre2_jit_stack* jit_stack_ = nullptr;
  pcre2_match_context* deep_context_ = nullptr;
  pcre2_jit_stack* deep_stack_ = nullptr;
  std::vector<pcre2_match_data*> free_;
};

ThreadResources& thread_resources() {
  thread_local ThreadResources resources;
  return resources;
}

}  // namespace

pcre2_match_context* match_context() { return thread_resources().context(); }
pcre2_match_context* deep_match_context() { return thread_resources().deep_context(); }
pcre2_match_data* acquire_match_data(uint32_t pairs) { return thread_resources().acquire(pairs); }
void release_match_data(pcre2_match_data* md) noexcept { thread_resources().release(md); }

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
