// The ASCII twin: a pattern compiled without Unicode classes, which reads ASCII code points as
// the pattern does and runs several times faster. Decides which code points it reads alike and
// searches mostly-ASCII subjects with it between the others.
#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "platform/host/detail/fast_path_switches.hpp"
#include "platform/host/detail/regex_internal.hpp"
#include "platform/host/regex.hpp"

namespace nubo_host::detail {
std::atomic<bool> ascii_fast_path{true};

// Returns true when every code point is below 128. Blocks are OR-reduced without branches so the
// compiler vectorises them; a non-ASCII subject usually stops within the first blocks.
bool all_ascii(std::u32string_view s) noexcept {
  constexpr std::size_t kBlock = kAsciiBlock;
  const char32_t* p = s.data();
  std::size_t n = s.size();
  while (n >= kBlock) {
    char32_t acc = 0;
    for (std::size_t i = 0; i < kBlock; ++i) acc |= p[i];
    if (acc >= 0x80) return false;
    p += kBlock;
    n -= kBlock;
  }
  char32_t acc = 0;
  for (std::size_t i = 0; i < n; ++i) acc |= p[i];
  return acc < 0x80;
}

namespace {

// True when the ASCII twin of every pattern reads code point `c` (128 or above) exactly as the
// pattern does. Without UCP, PCRE2 takes no code point above 127 for a word character, digit or
// space; that is all the twin changes (POSIX classes have no twin), and case-insensitive matching
// is Unicode-aware in UTF mode either way. So a code point that is none of the three under UCP
// either is read alike, provided it has no case partners (kept out so as not to lean on case
// handling at all). Punctuation such as U+2014 or U+2019, common in prose, is read alike; letters,
// digits and spaces are not. The classes are asked of PCRE2 itself; answers for the BMP are
// cached, other code points count as read differently.
bool read_alike_by_twin(char32_t c) {
  if (c < 0x80) return true;
  if (c >= 0x10000 || (c >= 0xD800 && c <= 0xDFFF)) return false;
  // 0 = not yet known, 1 = read alike, 2 = read differently.
  static std::atomic<uint8_t> known[0x10000];
  const uint8_t k = known[c].load(std::memory_order_relaxed);
  if (k != 0) return k == 1;
  struct Classes {
    CodePtr word, digit, space;
  };
  static const Classes classes = [] {
    const auto compile_class = [](std::u32string_view p) {
      int err = 0;
      PCRE2_SIZE at = 0;
      pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(),
                                       PCRE2_UTF | PCRE2_UCP, &err, &at, nullptr);
      if (code == nullptr) throw std::bad_alloc();
      return CodePtr(code);
    };
    return Classes{compile_class(U"\\w"), compile_class(U"\\d"), compile_class(U"\\s")};
  }();
  const auto u = static_cast<UChar32>(c);
  bool alike = !u_hasBinaryProperty(u, UCHAR_CASED) &&
               !u_hasBinaryProperty(u, UCHAR_CASE_SENSITIVE) &&
               !u_hasBinaryProperty(u, UCHAR_CHANGES_WHEN_CASEFOLDED) &&
               !u_hasBinaryProperty(u, UCHAR_CHANGES_WHEN_CASEMAPPED);
  if (alike) {
    pcre2_match_data* md = pcre2_match_data_create(1, nullptr);
    if (md == nullptr) throw std::bad_alloc();
    const char32_t subject[1] = {c};
    for (const CodePtr* code : {&classes.word, &classes.digit, &classes.space}) {
      if (pcre2_match(code->get(), reinterpret_cast<PCRE2_SPTR>(subject), 1, 0, PCRE2_ANCHORED, md,
                      nullptr) != PCRE2_ERROR_NOMATCH) {
        alike = false;
      }
    }
    pcre2_match_data_free(md);
  }
  known[c].store(alike ? 1 : 2, std::memory_order_relaxed);
  return alike;
}

}  // namespace

// Of the ascending non-ASCII positions `at` in `subject`, returns those whose code points the
// twin may read differently: `at` itself when that is all of them, else a copy in `scratch`.
std::pair<const std::size_t*, std::size_t> read_differently(std::u32string_view subject,
                                                            const std::size_t* at,
                                                            std::size_t count,
                                                            std::vector<std::size_t>& scratch) {
  std::size_t differ = 0;
  for (std::size_t i = 0; i < count; ++i) differ += read_alike_by_twin(subject[at[i]]) ? 0 : 1;
  if (differ == count) return {at, count};
  if (differ == 0) return {nullptr, 0};
  std::vector<std::size_t> kept;
  kept.reserve(differ);
  for (std::size_t i = 0; i < count; ++i) {
    if (!read_alike_by_twin(subject[at[i]])) kept.push_back(at[i]);
  }
  scratch = std::move(kept);
  return {scratch.data(), scratch.size()};
}

namespace {

// True when a match of the pattern whose first-code-unit table is `bits` may start with `c`.
// PCRE2 itself skips every other start with the same table, so skipping them changes nothing.
bool may_start_with(const uint8_t* bits, char32_t c) noexcept {
  const uint32_t u = c > 255 ? 255u : static_cast<uint32_t>(c);
  return (bits[u / 8] & (1u << (u % 8))) != 0;
}

}  // namespace

// Searches from `pos` a subject whose code points of 128 and above sit at plan.non_ascii, with
// the result the original code would give. A match attempt that starts at s and reads only ASCII
// code points gives the same result under the twin, and it reads nothing before s - lookbehind.
// So starts whose look-behind window holds a non-ASCII code point (or that are one) are tried
// one by one with the anchored original. Between them the twin runs on the subject cut just
// before the next non-ASCII code point, with hard partial matching: an attempt that needs to read
// past the cut (including \b, $, \z and look-aheads there) comes back as a partial match at its
// start, and that one start is decided by the anchored original before the twin goes on. (PCRE2
// also reports $ before a newline that ends the cut subject as partial.)
bool search_mixed(const Plan& plan, std::u32string_view subject, std::size_t pos, uint32_t options,
                  pcre2_match_data* md) {
  // After this many starts in a row tried one by one, the original searches the rest itself.
  constexpr std::size_t kMaxSingleStarts = 16;
  const std::size_t* const na = plan.non_ascii;
  const std::size_t na_size = plan.non_ascii_size;
  const std::size_t n = subject.size();
  const uint32_t notempty = options & PCRE2_NOTEMPTY_ATSTART;
  const auto opts = [&](std::size_t s) { return PCRE2_NO_UTF_CHECK | (s == pos ? notempty : 0u); };
  std::size_t k = static_cast<std::size_t>(std::lower_bound(na, na + na_size, pos) - na);
  std::size_t single = 0;
  std::size_t s = pos;
  while (s <= n) {
    while (k < na_size && na[k] < s) ++k;
    const bool dirty = (k < na_size && na[k] == s) || (k > 0 && na[k - 1] + plan.lookbehind >= s);
    if (dirty) {
      // A start the pattern cannot begin with is passed over, as PCRE2 would pass over it.
      if (s < n && plan.start_bits != nullptr && !may_start_with(plan.start_bits, subject[s])) {
        ++s;
        continue;
      }
      if (++single > kMaxSingleStarts) return run(plan.deep, plan.code, subject, s, opts(s), md);
      if (run(plan.deep, plan.anchored, subject, s, opts(s), md)) return true;
      ++s;
      continue;
    }
    single = 0;
    const std::size_t next = k < na_size ? na[k] : n;
    if (next == n) return run(plan.deep, plan.twin, subject, s, opts(s), md);
    while (s < next) {
      const int rc = match_with_stack(plan.deep, plan.twin, subject, next, s,
                                      opts(s) | PCRE2_PARTIAL_HARD, md);
      if (rc >= 0) return true;
      if (rc == PCRE2_ERROR_NOMATCH) break;
      if (rc != PCRE2_ERROR_PARTIAL) throw_match_error(rc);
      const std::size_t at = std::max<std::size_t>(pcre2_get_ovector_pointer(md)[0], s);
      if (at >= next) break;
      if (run(plan.deep, plan.anchored, subject, at, opts(at), md)) return true;
      s = at + 1;
    }
    s = next;
  }
  return false;
}

// Tries the pattern anchored at `p` as `a` says. An attempt that reads no code point the twin
// reads differently gives the same result under the twin; one that would read past the next such
// code point comes back partial from the twin run on the subject cut there, and is decided by
// the original.
bool try_at(Attempts& a, std::u32string_view subject, std::size_t p, pcre2_match_data* md) {
  if (a.twin != nullptr) {
    std::size_t cut = subject.size();
    bool dirty = false;
    if (a.dense) {
      a.next = std::max(a.next, p);
      while (a.next < subject.size() && subject[a.next] < 0x80) ++a.next;
      cut = a.next;
      dirty = cut == p;
      for (std::size_t i = p - std::min(p, a.lookbehind); i < p && !dirty; ++i) {
        dirty = subject[i] >= 0x80;
      }
    } else {
      const std::size_t* const end = a.differ + a.differ_count;
      const std::size_t* k = std::lower_bound(a.differ, end, p);
      dirty = (k != end && *k == p) || (k != a.differ && k[-1] + a.lookbehind >= p);
      if (k != end) cut = *k;
    }
    if (!dirty) {
      if (cut == subject.size()) return run(a.deep, a.twin, subject, p, PCRE2_NO_UTF_CHECK, md);
      const int rc = match_with_stack(a.deep, a.twin, subject, cut, p,
                                      PCRE2_NO_UTF_CHECK | PCRE2_PARTIAL_HARD, md);
      if (rc >= 0) return true;
      if (rc == PCRE2_ERROR_NOMATCH) return false;
      if (rc != PCRE2_ERROR_PARTIAL) throw_match_error(rc);
    }
  }
  return run(a.deep, a.code, subject, p, PCRE2_NO_UTF_CHECK, md);
}

void set_ascii_fast_path(bool enabled) noexcept {
  ascii_fast_path.store(enabled, std::memory_order_relaxed);
}

}  // namespace nubo_host::detail
