// What the regex layer's sources share: compiled code, pattern translation, the runs of
// pcre2_match, the ASCII twin's search plans, the digit-word index and the candidate scan's
// access. Not installed; only the layer's own sources include it.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/detail/large_buffers.hpp"
#include "platform/host/detail/match_data_slots.hpp"
#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"

namespace nubo_host::detail {

struct CodeDeleter {
  void operator()(pcre2_code* c) const noexcept { pcre2_code_free(c); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;

// ---------------------------------------------------------------------------------------------
// Pattern translation (regex_translation.cpp)

// PCRE2's message for an error code.
std::string pcre2_message(int code);

// A pattern rewritten from Python `re` syntax to PCRE2 syntax, with the original index of every
// rewritten code unit so that compile errors point into the pattern the caller wrote.
struct Translated {
  std::u32string text;
  std::vector<std::size_t> origin;

  void add(std::u32string_view s, std::size_t at) {
    text.append(s);
    origin.insert(origin.end(), s.size(), at);
  }
};

// Rewrites `p` (Python syntax, Python flag values) for PCRE2; see the definition.
Translated translate(std::u32string_view p, int flags);

// Compiles and JIT-compiles a translated pattern; throws RegexError naming the position in
// `original` when it does not compile.
CodePtr compile_code(const Translated& t, std::u32string_view original, int flags,
                     uint32_t extra_options, uint32_t jit_options = PCRE2_JIT_COMPLETE);

// True when `code` has JIT code (JIT may be unavailable; the interpreter then runs the code).
bool jit_compiled(const pcre2_code* code) noexcept;

// ---------------------------------------------------------------------------------------------
// Match stacks and match data (regex_match_stack.cpp)

// pcre2_match on a JIT stack of its own, for a match that overflowed the 32 KiB of the calling
// thread's stack: see regex_match_stack.cpp.
int match_on_own_stack(const pcre2_code* code, PCRE2_SPTR subject, std::size_t length,
                       std::size_t pos, uint32_t options, pcre2_match_data* md);

// A pattern whose matches have overflowed the 32 KiB of the calling thread's stack before: its
// matches over more than this many code points go straight to a stack of their own, rather
// than overflowing that one again first.
inline constexpr std::size_t kLongRemainder = 4096;

// Runs pcre2_match; a match that overflows the ordinary JIT stack (a long run that the pattern
// has to remember step by step) is run again on a stack of its own, and `deep` (the pattern's,
// or null) records that it did.
[[gnu::always_inline]] inline int match_with_stack(std::atomic<bool>* deep, const pcre2_code* code,
                                                   std::u32string_view subject, std::size_t length,
                                                   std::size_t pos, uint32_t options,
                                                   pcre2_match_data* md) {
  const auto* data = reinterpret_cast<PCRE2_SPTR>(subject.data());
  if (deep != nullptr && length - pos > kLongRemainder && deep->load(std::memory_order_relaxed))
      [[unlikely]] {
    return match_on_own_stack(code, data, length, pos, options, md);
  }
  const int rc = pcre2_match(code, data, length, pos, options, md, nullptr);
  if (rc != PCRE2_ERROR_JIT_STACKLIMIT) [[likely]]
    return rc;
  if (deep != nullptr) deep->store(true, std::memory_order_relaxed);
  return match_on_own_stack(code, data, length, pos, options, md);
}

bool is_limit_error(int rc);
// Throws RegexLimitError for PCRE2's limits, std::runtime_error for other failures.
[[noreturn]] void throw_match_error(int rc);

// Runs one match; returns false for "no match" and throws for every other failure, so that a
// match PCRE2 could not decide never reads as clean text.
inline bool run(std::atomic<bool>* deep, const pcre2_code* code, std::u32string_view subject,
                std::size_t pos, uint32_t options, pcre2_match_data* md) {
  const int rc = match_with_stack(deep, code, subject, subject.size(), pos, options, md);
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  throw_match_error(rc);
}

// ---------------------------------------------------------------------------------------------
// The ASCII twin (regex_ascii_twin.cpp)

extern std::atomic<bool> ascii_fast_path;

inline constexpr std::size_t kAsciiBlock = 64;
inline constexpr std::size_t kShortSubject = 4 * kAsciiBlock;

// Returns true when every code point is below 128.
bool all_ascii(std::u32string_view s) noexcept;

// Of the ascending non-ASCII positions `at` in `subject`, returns those whose code points the
// twin may read differently: `at` itself when that is all of them, else a copy in `scratch`.
std::pair<const std::size_t*, std::size_t> read_differently(std::u32string_view subject,
                                                            const std::size_t* at,
                                                            std::size_t count,
                                                            std::vector<std::size_t>& scratch);

// How one call matches one subject. Plain: run `code` with `options`. Mixed: the subject is
// mostly ASCII, with code points of 128 and above at `non_ascii`; see search_mixed().
struct Plan {
  std::atomic<bool>* deep = nullptr;  // the pattern's (see match_with_stack)
  const pcre2_code* code = nullptr;
  uint32_t options = 0;
  const pcre2_code* twin = nullptr;      // the ASCII twin, also JIT-compiled for partial matching
  const pcre2_code* anchored = nullptr;  // the original, anchored
  std::size_t lookbehind = 0;
  // The original's table of possible first code units (bit 255: any of 255 and above), or null.
  const uint8_t* start_bits = nullptr;
  // Ascending positions, owned by the Text searched or by the caller's scratch vector.
  const std::size_t* non_ascii = nullptr;
  std::size_t non_ascii_size = 0;
};

// How to try a pattern anchored at single positions of one subject: `code` everywhere, or, when
// `twin` is set, the twin at starts whose attempt reads none of the code points at `differ`
// (ascending, those the twin may read differently), as search_mixed() does.
// With `dense` (a text whose non-ASCII code points are not listed), every code point of 128 and
// above counts as one the twin may read differently; `next` then follows the first of them at or
// after the start tried last (starts are tried in ascending order).
struct Attempts {
  std::atomic<bool>* deep = nullptr;  // the pattern's (see match_with_stack)
  const pcre2_code* code = nullptr;
  const pcre2_code* twin = nullptr;
  const std::size_t* differ = nullptr;
  std::size_t differ_count = 0;
  std::size_t lookbehind = 0;
  bool dense = false;
  std::size_t next = 0;
};

// Searches from `pos` a subject whose non-ASCII code points sit at plan.non_ascii, with the
// result the original code would give.
bool search_mixed(const Plan& plan, std::u32string_view subject, std::size_t pos, uint32_t options,
                  pcre2_match_data* md);

// Tries the pattern anchored at `p` as `a` says.
bool try_at(Attempts& a, std::u32string_view subject, std::size_t p, pcre2_match_data* md);

// Runs one search as `plan` says.
inline bool search_once(const Plan& plan, std::u32string_view subject, std::size_t pos,
                        uint32_t options, pcre2_match_data* md) {
  if (plan.non_ascii_size == 0) return run(plan.deep, plan.code, subject, pos, options, md);
  return search_mixed(plan, subject, pos, options, md);
}

// ---------------------------------------------------------------------------------------------
// The digit-word index (regex_digit_words.cpp)

extern std::atomic<bool> digit_word_fast_path;

// Flags under which a pattern written as \b\d{N}\b means what DigitWords answers: none but
// ASCII changes \b or \d, and the pattern has no whitespace, '#', '.', '^', '$' or letter for
// the others to act on.
inline constexpr int kDigitWordFlags = IGNORECASE | MULTILINE | DOTALL | VERBOSE | ASCII;

// Returns N when `pattern` is exactly \b\d{N}\b with 1 <= N <= DigitWords::MAX_LENGTH, else 0.
std::size_t digit_word_length(std::u32string_view pattern) noexcept;

// ---------------------------------------------------------------------------------------------
// The candidate scan (candidate_scan.cpp)

// The regex code's access to a scan's implementation.
struct CandidateScanAccess {
  // Fills `out` with the candidates `scan` finds in `s`, ascending (a caller's buffer).
  static void find(const CandidateScan& scan, std::u32string_view s, std::vector<std::size_t>& out);
  // Where a match of `code` can start, as PCRE2 worked it out when it compiled the pattern.
  static CandidateScan derived_from(const pcre2_code* code);
};

}  // namespace nubo_host::detail
