#include "platform/host/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>
#include <unicode/uchar.h>
#include <unicode/uset.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "platform/host/detail/fast_path_switches.hpp"
#include "platform/host/large_buffers.hpp"
#include "platform/host/text.hpp"

namespace nubo_host {
namespace {

std::string pcre2_message(int code) {
  PCRE2_UCHAR buf[256];
  const int n = pcre2_get_error_message(code, buf, sizeof(buf) / sizeof(buf[0]));
  if (n < 0) return "PCRE2 error " + std::to_string(code);
  std::string out;
  for (int i = 0; i < n; ++i) {
    const auto c = static_cast<char32_t>(buf[i]);
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return out;
}

bool is_hex(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}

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

// Rewrites the few constructs where Python's `re` and PCRE2 read the same text differently:
//   \Z            Python: end of subject only           -> \z
//   \v            Python: U+000B only (PCRE2: a class)  -> \x{b}
//   \s, \S        Python: str.isspace, which adds U+001C..U+001F and U+0085 to PCRE2's set
//                 -> the explicit list of Python's whitespace
//   \uXXXX, \UXXXXXXXX  Python code point escapes       -> \x{...}
//   {,n}          Python: {0,n} (PCRE2 10.42: literal)  -> {0,n}
// Inside a character class \S stays PCRE2's (a class cannot hold a negated union); it differs
// from Python only on U+001C..U+001F and U+0085.
// Comments ((?#...), and '#' to end of line with VERBOSE) are copied untouched.
Translated translate(std::u32string_view p, int flags) {
  // Python's whitespace spelled out: an explicit range list is both exact and, under JIT, much
  // faster than a class mixing \s (a Unicode property under UCP) with extra ranges.
  const std::u32string_view space_ranges =
      (flags & ASCII) != 0 ? U"\\t-\\r\\x{20}"
                           : U"\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}"
                             U"\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";
  const bool verbose = (flags & VERBOSE) != 0;
  Translated t;
  t.text.reserve(p.size() + 16);
  t.origin.reserve(p.size() + 16);
  bool in_class = false;
  std::size_t class_start = 0;  // index just past '[' or '[^'
  std::size_t i = 0;
  while (i < p.size()) {
    const char32_t c = p[i];
    if (c == U'\\' && i + 1 < p.size()) {
      const char32_t e = p[i + 1];
      if (e == U'Z' && !in_class) {
        t.add(U"\\z", i);
      } else if (e == U'v') {
        t.add(U"\\x{b}", i);
      } else if (e == U's') {
        if (in_class) {
          t.add(space_ranges, i);
        } else {
          t.add(U"[", i);
          t.add(space_ranges, i);
          t.add(U"]", i);
        }
      } else if (e == U'S' && !in_class) {
        t.add(U"[^", i);
        t.add(space_ranges, i);
        t.add(U"]", i);
      } else if ((e == U'u' || e == U'U') && [&] {
                   const std::size_t n = e == U'u' ? 4 : 8;
                   if (p.size() - (i + 2) < n) return false;
                   return std::all_of(p.begin() + static_cast<std::ptrdiff_t>(i + 2),
                                      p.begin() + static_cast<std::ptrdiff_t>(i + 2 + n), is_hex);
                 }()) {
        const std::size_t n = e == U'u' ? 4 : 8;
        t.add(U"\\x{", i);
        t.add(p.substr(i + 2, n), i);
        t.add(U"}", i);
        i += 2 + n;
        continue;
      } else {
        t.add(p.substr(i, 2), i);
      }
      i += 2;
      continue;
    }
    if (in_class) {
      if (c == U']' && i != class_start) in_class = false;
      t.add(p.substr(i, 1), i);
      ++i;
      continue;
    }
    if ((c == U'#' && verbose) || p.substr(i, 3) == U"(?#") {
      const std::size_t stop = p.find(c == U'#' ? U'\n' : U')', i);
      const std::size_t j = stop == std::u32string_view::npos ? p.size() : stop + 1;
      t.add(p.substr(i, j - i), i);
      i = j;
      continue;
    }
    if (c == U'[') {
      in_class = true;
      class_start = i + 1;
      if (class_start < p.size() && p[class_start] == U'^') ++class_start;
      t.add(p.substr(i, class_start - i), i);
      i = class_start;
      continue;
    }
    if (c == U'{' && i + 1 < p.size() && p[i + 1] == U',') {
      std::size_t j = i + 2;
      while (j < p.size() && p[j] >= U'0' && p[j] <= U'9') ++j;
      if (j < p.size() && p[j] == U'}') {
        t.add(U"{0", i);
        t.add(p.substr(i + 1, j + 1 - (i + 1)), i + 1);
        i = j + 1;
        continue;
      }
    }
    t.add(p.substr(i, 1), i);
    ++i;
  }
  return t;
}

uint32_t compile_options(int flags) {
  uint32_t opts = PCRE2_UTF;
  if ((flags & ASCII) == 0) opts |= PCRE2_UCP;
  if (flags & IGNORECASE) opts |= PCRE2_CASELESS;
  if (flags & MULTILINE) opts |= PCRE2_MULTILINE;
  if (flags & DOTALL) opts |= PCRE2_DOTALL;
  if (flags & VERBOSE) opts |= PCRE2_EXTENDED;
  // Python's multiline '^' also matches after a newline that ends the subject.
  opts |= PCRE2_ALT_CIRCUMFLEX;
  return opts;
}

struct CodeDeleter {
  void operator()(pcre2_code* c) const noexcept { pcre2_code_free(c); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;

CodePtr compile_code(const Translated& t, std::u32string_view original, int flags,
                     uint32_t extra_options, uint32_t jit_options = PCRE2_JIT_COMPLETE) {
  pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
  if (ctx == nullptr) throw std::bad_alloc();
  pcre2_set_newline(ctx, PCRE2_NEWLINE_LF);
  int err = 0;
  PCRE2_SIZE err_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(t.text.data()), t.text.size(),
                                   compile_options(flags) | extra_options, &err, &err_offset, ctx);
  pcre2_compile_context_free(ctx);
  if (code == nullptr) {
    const std::size_t at = err_offset < t.origin.size() ? t.origin[err_offset] : original.size();
    std::string pattern;
    try {
      pattern = utf32_to_utf8(original);
    } catch (const UnicodeError&) {
      pattern = "<invalid code points>";
    }
    throw RegexError(pcre2_message(err) + " at position " + std::to_string(at) + " in pattern \"" +
                     pattern + "\"");
  }
  // JIT may be unavailable (build without it, or a locked-down platform); the interpreter then
  // runs the same code, only slower.
  pcre2_jit_compile(code, jit_options);
  return CodePtr(code);
}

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

class MatchDataLease {
 public:
  explicit MatchDataLease(uint32_t pairs) : md_(thread_resources().acquire(pairs)) {}
  ~MatchDataLease() { thread_resources().release(md_); }
  MatchDataLease(const MatchDataLease&) = delete;
  MatchDataLease& operator=(const MatchDataLease&) = delete;
  pcre2_match_data* get() const noexcept { return md_; }

 private:
  pcre2_match_data* md_;
};

// Runs pcre2_match; a match that overflows the ordinary JIT stack (a long run that the pattern
// has to remember step by step) is run again on the thread's deep stack.
[[gnu::always_inline]] inline int match_with_stack(const pcre2_code* code,
                                                   std::u32string_view subject, std::size_t length,
                                                   std::size_t pos, uint32_t options,
                                                   pcre2_match_data* md) {
  const auto* data = reinterpret_cast<PCRE2_SPTR>(subject.data());
  ThreadResources& resources = thread_resources();
  const int rc = pcre2_match(code, data, length, pos, options, md, resources.context());
  if (rc != PCRE2_ERROR_JIT_STACKLIMIT) return rc;
  return pcre2_match(code, data, length, pos, options, md, resources.deep_context());
}

bool is_limit_error(int rc) {
  return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
         rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT;
}

std::atomic<bool> ascii_fast_path{true};

constexpr std::size_t kAsciiBlock = 64;
constexpr std::size_t kShortSubject = 4 * kAsciiBlock;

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

// How one call matches one subject. Plain: run `code` with `options`. Mixed: the subject is
// mostly ASCII, with code points of 128 and above at `non_ascii`; see search_mixed().
struct Plan {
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
  const pcre2_code* code = nullptr;
  const pcre2_code* twin = nullptr;
  const std::size_t* differ = nullptr;
  std::size_t differ_count = 0;
  std::size_t lookbehind = 0;
  bool dense = false;
  std::size_t next = 0;
};

// True when a match of the pattern whose first-code-unit table is `bits` may start with `c`.
// PCRE2 itself skips every other start with the same table, so skipping them changes nothing.
bool may_start_with(const uint8_t* bits, char32_t c) noexcept {
  const uint32_t u = c > 255 ? 255u : static_cast<uint32_t>(c);
  return (bits[u / 8] & (1u << (u % 8))) != 0;
}

std::atomic<bool> digit_word_fast_path{true};

// Patterns written exactly as \b\d{N}\b, common among identifier recognizers, are answered from
// an index of the text's words made only of digits: since a digit is a word character, a match
// is precisely a maximal run of word characters that is N digits long. Lengths up to this many
// are indexed.
constexpr std::size_t kMaxDigitWord = 64;

// Flags under which such a pattern means the above: none but ASCII changes \b or \d, and the
// pattern has no whitespace, '#', '.', '^', '$' or letter for the others to act on.
constexpr int kDigitWordFlags = IGNORECASE | MULTILINE | DOTALL | VERBOSE | ASCII;

// Returns N when `pattern` is exactly \b\d{N}\b with 1 <= N <= kMaxDigitWord, else 0.
std::size_t digit_word_length(std::u32string_view pattern) noexcept {
  constexpr std::u32string_view head = U"\\b\\d{";
  constexpr std::u32string_view tail = U"}\\b";
  if (pattern.size() <= head.size() + tail.size() || pattern.substr(0, head.size()) != head ||
      pattern.substr(pattern.size() - tail.size()) != tail) {
    return 0;
  }
  const std::u32string_view count =
      pattern.substr(head.size(), pattern.size() - head.size() - tail.size());
  if (count.size() > 2 || count[0] == U'0') return 0;
  std::size_t n = 0;
  for (char32_t c : count) {
    if (c < U'0' || c > U'9') return 0;
    n = n * 10 + (c - U'0');
  }
  return n <= kMaxDigitWord ? n : 0;
}

// How \w and \d read a code point: not a word character, a word character but no digit, a digit
// (every digit is a word character, with or without Unicode classes).
enum WordClass : uint8_t { kNonWord = 0, kWordNotDigit = 1, kDigit = 2 };

constexpr std::array<uint8_t, 128> kAsciiWordClass = [] {
  std::array<uint8_t, 128> t{};
  for (char32_t c = 0; c < 128; ++c) {
    if (c >= U'0' && c <= U'9') {
      t[c] = kDigit;
    } else if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'_') {
      t[c] = kWordNotDigit;
    }
  }
  return t;
}();

// The class of code point `c` (128 or above, valid) as PCRE2 reads \w and \d in UTF mode, with
// Unicode classes or (`ascii`) without. Asked of PCRE2 itself, so that the answer follows its
// Unicode tables and version exactly; answers are cached.
WordClass non_ascii_word_class(char32_t c, bool ascii) {
  // 0 = not yet known, else the class plus one.
  static std::atomic<uint8_t> known[2][0x110000];
  const uint8_t k = known[ascii ? 1 : 0][c].load(std::memory_order_relaxed);
  if (k != 0) return static_cast<WordClass>(k - 1);
  struct Classes {
    CodePtr word[2], digit[2];
  };
  static const Classes classes = [] {
    const auto compile_class = [](std::u32string_view p, uint32_t options) {
      int err = 0;
      PCRE2_SIZE at = 0;
      pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(), options,
                                       &err, &at, nullptr);
      if (code == nullptr) throw std::bad_alloc();
      return CodePtr(code);
    };
    return Classes{
        {compile_class(U"\\w", PCRE2_UTF | PCRE2_UCP), compile_class(U"\\w", PCRE2_UTF)},
        {compile_class(U"\\d", PCRE2_UTF | PCRE2_UCP), compile_class(U"\\d", PCRE2_UTF)}};
  }();
  pcre2_match_data* md = pcre2_match_data_create(1, nullptr);
  if (md == nullptr) throw std::bad_alloc();
  const char32_t subject[1] = {c};
  const auto matches = [&](const CodePtr& code) {
    return pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(subject), 1, 0, PCRE2_ANCHORED, md,
                       nullptr) >= 0;
  };
  const int mode = ascii ? 1 : 0;
  WordClass cls = kNonWord;
  if (matches(classes.digit[mode])) {
    cls = kDigit;
  } else if (matches(classes.word[mode])) {
    cls = kWordNotDigit;
  }
  pcre2_match_data_free(md);
  known[mode][c].store(static_cast<uint8_t>(cls + 1), std::memory_order_relaxed);
  return cls;
}

// A text's words made only of digits (maximal runs of word characters, all of them digits), by
// length: the words of n digits start at starts[offsets[n]] .. starts[offsets[n + 1]], ascending.
struct DigitWords final : detail::DerivedSlot::Value {
  std::array<std::size_t, kMaxDigitWord + 2> offsets{};
  LargeVector<std::size_t> starts;

  ~DigitWords() override { keep_for_reuse(starts); }
};

std::unique_ptr<DigitWords> find_digit_words(std::u32string_view s, bool ascii) {
  const auto word_class = [ascii](char32_t c) {
    return c < 0x80 ? static_cast<WordClass>(kAsciiWordClass[c]) : non_ascii_word_class(c, ascii);
  };
  // Only an ASCII digit or a code point of 128 and above can be a digit.
  const auto may_be_digit = [](char32_t c) { return c - U'0' < 10u || c >= 0x80; };
  LargeVector<std::pair<std::size_t, std::size_t>> found;  // (length, start)
  const std::size_t n = s.size();
  std::size_t i = 0;
  for (;;) {
    // Blocks without a candidate are passed over branch-free, which the compiler vectorises.
    constexpr std::size_t kBlock = 16;
    while (n - i >= kBlock) {
      bool any = false;
      for (std::size_t k = 0; k < kBlock; ++k) any |= may_be_digit(s[i + k]);
      if (any) break;
      i += kBlock;
    }
    while (i < n && !may_be_digit(s[i])) ++i;
    if (i >= n) break;
    if (word_class(s[i]) != kDigit) {
      ++i;
      continue;
    }
    // A word character before this digit belongs to the same word, and it is no digit (an
    // earlier digit would have brought the scan through the whole word already).
    const std::size_t start = i;
    bool digits_only = start == 0 || word_class(s[start - 1]) == kNonWord;
    for (++i; i < n; ++i) {
      const WordClass k = word_class(s[i]);
      if (k == kNonWord) break;
      digits_only = digits_only && k == kDigit;
    }
    if (digits_only && i - start <= kMaxDigitWord) {
      grow_large(found);
      found.emplace_back(i - start, start);
    }
  }
  auto words = std::make_unique<DigitWords>();
  for (const auto& [length, start] : found) ++words->offsets[length + 1];
  for (std::size_t k = 1; k < words->offsets.size(); ++k) {
    words->offsets[k] += words->offsets[k - 1];
  }
  reserve_large(words->starts, found.size());
  words->starts.resize(found.size());
  std::array<std::size_t, kMaxDigitWord + 2> next = words->offsets;
  for (const auto& [length, start] : found) words->starts[next[length]++] = start;
  keep_for_reuse(found);
  return words;
}

// The index of `text`'s digit-only words under Unicode or ASCII classes, built on first use.
const DigitWords& digit_words(const Text& text, bool ascii) {
  const detail::DerivedSlot& slot = text.derived(ascii ? 1 : 0);
  if (const auto* words = slot.get()) return static_cast<const DigitWords&>(*words);
  return static_cast<const DigitWords&>(*slot.set(find_digit_words(text.cps(), ascii)));
}

}  // namespace

namespace {

// Returns the code points caseless matching may pair with `c`, `c` first: its case variants
// under Unicode's case folding (a superset of the pairs PCRE2 makes, as a scan needs).
std::vector<char32_t> caseless_variants(char32_t c) {
  std::vector<char32_t> out{c};
  if (c > 0x10FFFF) return out;
  const auto u = static_cast<UChar32>(c);
  USet* set = uset_open(u, u);
  if (set == nullptr) throw std::bad_alloc();
  uset_closeOver(set, USET_CASE_INSENSITIVE);
  for (const UChar32 v : {u_tolower(u), u_toupper(u), u_totitle(u), u_foldCase(u, 0)}) {
    uset_add(set, v);
  }
  const int32_t items = uset_getItemCount(set);
  for (int32_t i = 0; i < items; ++i) {
    UErrorCode status = U_ZERO_ERROR;
    UChar32 first = 0;
    UChar32 last = 0;
    // Items that are strings (multi-code-point foldings) are no single code point: skipped.
    if (uset_getItem(set, i, &first, &last, nullptr, 0, &status) != 0) continue;
    for (UChar32 v = first; v <= last; ++v) {
      if (static_cast<char32_t>(v) != c) out.push_back(static_cast<char32_t>(v));
    }
  }
  uset_close(set);
  return out;
}

// A set of code points: those below 256 in a table, the others listed, or all of those from 256
// on. For the vector code it also reads as folded bytes: each member below 255 with the case bit
// set, and 255 for every member from 255 on, which tests a superset of the members.
class UnitSet {
 public:
  // Beyond this many folded bytes the vector code would cost more than a table look-up.
  static constexpr std::size_t kMaxFoldedBytes = 12;

  void add(char32_t c) {
    if (contains(c)) return;
    if (c < 256) {
      low_[c / 64] |= std::uint64_t{1} << (c % 64);
    } else {
      high_.push_back(c);
    }
    const unsigned char b = c >= 255 ? 255 : static_cast<unsigned char>(c | 0x20);
    if (std::find(folded_.begin(), folded_.end(), b) == folded_.end()) folded_.push_back(b);
  }
  // Adds every code point from 255 on (what the last entry of PCRE2's table of first code units
  // stands for).
  void add_from_255() {
    add(255);
    all_high_ = true;
  }

  [[gnu::always_inline]] bool contains(char32_t c) const noexcept {
    if (c < 256) return ((low_[c / 64] >> (c % 64)) & 1u) != 0;
    return all_high_ || std::find(high_.begin(), high_.end(), c) != high_.end();
  }
  bool lanes_ok() const noexcept { return folded_.size() <= kMaxFoldedBytes; }
  const std::vector<unsigned char>& folded_bytes() const noexcept { return folded_; }

 private:
  std::array<std::uint64_t, 4> low_{};
  std::vector<char32_t> high_;
  bool all_high_ = false;
  std::vector<unsigned char> folded_;
};

UnitSet unit_set(char32_t c, bool caseless) {
  UnitSet set;
  if (caseless) {
    for (const char32_t v : caseless_variants(c)) set.add(v);
  } else {
    set.add(c);
  }
  return set;
}

// Roughly how rare a code point is in running text: letters by their frequency in English and
// Indonesian, then digits, then everything else. A literal scan looks for each literal at its
// rarest pair of code points, so that few positions need the whole literal compared.
std::size_t rarity(char32_t c) noexcept {
  static constexpr std::u32string_view kLettersByFrequency = U"aenitrsoulkmdghpbcyjwfvzxq";
  if (c == U' ') return 0;
  if (c < 0x80 && ((c | 0x20) - U'a') < 26u) return 1 + kLettersByFrequency.find(c | 0x20);
  if (c - U'0' < 10u) return 1 + kLettersByFrequency.size();
  return 2 + kLettersByFrequency.size();
}

}  // namespace

struct CandidateScan::Impl {
  enum Kind {
    kEvery,       // every position
    kFirstUnits,  // positions holding a code point of `first`
    kLineStarts,  // the start of the subject and every position after a '\n'
    kLiterals,    // positions where one of `literals` starts
  };
  // A literal as the set of code points each of its positions accepts, and the pair of positions
  // (`anchor`, `anchor` + 1; only `anchor` in a literal of one code point) the scan looks for.
  struct Literal {
    std::vector<UnitSet> units;
    std::size_t anchor = 0;
  };

  Kind kind = kEvery;
  UnitSet first;
  // A code point every match holds at or after its start (kFirstUnits and kLineStarts): no match
  // starts after the last one in the subject.
  std::optional<UnitSet> required;
  std::vector<Literal> literals;
  // For literals: entry (a | 0x20) * 128 + (b | 0x20) is 1 when some literal may have its anchor
  // at ASCII code points a, b (a literal of one code point, at a followed by anything).
  std::vector<std::uint8_t> ascii_anchors;
  // True when the vector code can make the first test.
  bool lanes = false;

  void build_ascii_anchors() {
    ascii_anchors.assign(128 * 128, 0);
    const auto members = [](const UnitSet& set) {
      std::vector<char32_t> out;
      for (char32_t c = 0; c < 128; ++c) {
        if (set.contains(c)) out.push_back(c | 0x20);
      }
      return out;
    };
    for (const Literal& literal : literals) {
      const std::vector<char32_t> a = members(literal.units[literal.anchor]);
      std::vector<char32_t> b;
      if (literal.units.size() > literal.anchor + 1) {
        b = members(literal.units[literal.anchor + 1]);
      } else {
        for (char32_t c = 0; c < 128; ++c) b.push_back(c | 0x20);
      }
      for (const char32_t x : a) {
        for (const char32_t y : b) ascii_anchors[x * 128 + y] = 1;
      }
    }
  }

#if defined(__SSE2__)
  // The first test as the vector code makes it, sixteen positions at a time on code points
  // narrowed to bytes (every code point from 255 on becomes 255) and folded (the case bit set):
  // a position passes when its byte is one of `singles` (the literals of one code point, or the
  // first code units), or when it is one of `firsts` and the byte after it one of `seconds` (the
  // anchor pairs of the longer literals, taken together; a few pairs are tested each on its own,
  // see `pairs`). It passes more positions than the exact test, which the scalar code then makes.

  // A byte in every lane, as the tests compare with it.
  struct Broadcast {
    __m128i bytes;
  };
  std::vector<Broadcast> singles;
  std::vector<Broadcast> firsts;
  std::vector<Broadcast> seconds;

  // Adds the folded bytes that stand for the members of `set` and are not in `bytes` yet.
  static void add_bytes(const UnitSet& set, std::vector<Broadcast>& bytes) {
    for (const unsigned char b : set.folded_bytes()) {
      const __m128i v = _mm_set1_epi8(static_cast<char>(b));
      const bool known = std::any_of(bytes.begin(), bytes.end(), [&](const Broadcast& x) {
        return _mm_movemask_epi8(_mm_cmpeq_epi8(x.bytes, v)) == 0xFFFF;
      });
      if (!known) bytes.push_back({v});
    }
  }

  // Lays out the vector tests; called once the scan is complete.
  void build_vector_tests() {
    if (kind == kFirstUnits) {
      add_bytes(first, singles);
    } else {
      for (const Literal& literal : literals) {
        if (literal.units.size() == 1) {
          add_bytes(literal.units[0], singles);
        } else {
          add_bytes(literal.units[literal.anchor], firsts);
          add_bytes(literal.units[literal.anchor + 1], seconds);
        }
      }
    }
    lanes =
        lanes && singles.size() + firsts.size() + seconds.size() <= 3 * UnitSet::kMaxFoldedBytes;
    // A few pairs are tested each on its own: about as cheap as their union, and no position
    // passes where only the bytes of two different pairs stand.
    if (kind != kLiterals) return;
    const auto longer = std::count_if(literals.begin(), literals.end(),
                                      [](const Literal& l) { return l.units.size() > 1; });
    if (static_cast<std::size_t>(longer) > kMaxExactPairs) return;
    for (const Literal& literal : literals) {
      if (literal.units.size() == 1) continue;
      std::vector<Broadcast> a;
      std::vector<Broadcast> b;
      add_bytes(literal.units[literal.anchor], a);
      add_bytes(literal.units[literal.anchor + 1], b);
      if (a.size() > 2 || b.size() > 2) {
        pairs.clear();
        return;
      }
      // A folded byte always has the case bit, so 0 stands for "no second test".
      const Broadcast none{_mm_setzero_si128()};
      pairs.push_back({a[0], a.size() > 1 ? a[1] : none, b[0], b.size() > 1 ? b[1] : none});
    }
  }

  // Up to this many anchor pairs are tested one by one, each code point against at most two
  // folded bytes; beyond, the union of their bytes is tested.
  static constexpr std::size_t kMaxExactPairs = 8;
  struct ExactPair {
    Broadcast first[2];
    Broadcast second[2];
  };
  std::vector<ExactPair> pairs;

  // The sixteen code points at `p` as bytes, those from 255 on as 255; false when one of them is
  // above 0x7FFFFFFF (no code point), which narrowing would not keep apart.
  [[gnu::always_inline]] static bool narrow(const char32_t* p, __m128i& out) noexcept {
    __m128i q[4];
    for (int k = 0; k < 4; ++k) q[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * k));
    const __m128i any = _mm_or_si128(_mm_or_si128(q[0], q[1]), _mm_or_si128(q[2], q[3]));
    if (_mm_movemask_ps(_mm_castsi128_ps(any)) != 0) return false;
    out = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
    return true;
  }

  static __m128i any_of(__m128i v, const std::vector<Broadcast>& bytes) noexcept {
    __m128i hit = _mm_setzero_si128();
    for (const Broadcast& b : bytes) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, b.bytes));
    return hit;
  }

  // Bit k set when the first test may hold at position k of the sixteen narrowed code points `v`,
  // the code point after each being at position k of `next`.
  [[gnu::always_inline]] unsigned lane_mask(__m128i v, __m128i next) const noexcept {
    const __m128i fold = _mm_set1_epi8(0x20);
    const __m128i vf = _mm_or_si128(v, fold);
    __m128i hit = any_of(vf, singles);
    if (!pairs.empty()) {
      const __m128i nf = _mm_or_si128(next, fold);
      for (const ExactPair& p : pairs) {
        const __m128i a = _mm_or_si128(_mm_cmpeq_epi8(vf, p.first[0].bytes),
                                       _mm_cmpeq_epi8(vf, p.first[1].bytes));
        const __m128i b = _mm_or_si128(_mm_cmpeq_epi8(nf, p.second[0].bytes),
                                       _mm_cmpeq_epi8(nf, p.second[1].bytes));
        hit = _mm_or_si128(hit, _mm_and_si128(a, b));
      }
    } else if (!firsts.empty()) {
      hit = _mm_or_si128(
          hit, _mm_and_si128(any_of(vf, firsts), any_of(_mm_or_si128(next, fold), seconds)));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  }
#endif

  // True when `literal` has its anchor pair at `q`.
  [[gnu::always_inline]] static bool anchor_at(const Literal& literal, std::u32string_view s,
                                               std::size_t q) noexcept {
    const std::size_t a = literal.anchor;
    return literal.units[a].contains(s[q]) &&
           (literal.units.size() == a + 1 ||
            (q + 1 < s.size() && literal.units[a + 1].contains(s[q + 1])));
  }

  // True when `literal` starts at `p`.
  static bool literal_at(const Literal& literal, std::u32string_view s, std::size_t p) noexcept {
    if (literal.units.size() > s.size() - p) return false;
    for (std::size_t k = 0; k < literal.units.size(); ++k) {
      if (!literal.units[k].contains(s[p + k])) return false;
    }
    return true;
  }

  // The first test at `q`: a first code unit, or the anchor pair of some literal.
  bool may_start(std::u32string_view s, std::size_t q) const noexcept {
    if (kind == kFirstUnits) return first.contains(s[q]);
    for (const Literal& literal : literals) {
      if (anchor_at(literal, s, q)) return true;
    }
    return false;
  }

  // Calls visit(p) for every candidate p until it returns false: ascending, but for literals,
  // whose starts come in the order of their anchors. With `vector`, the vector code makes the
  // first test.
  template <class Visit>
  void scan(std::u32string_view s, bool vector, Visit visit) const {
    std::size_t n = s.size();
    if (required) {
      std::size_t last = n;
      while (last > 0 && !required->contains(s[last - 1])) --last;
      if (last == 0) return;
      n = last;  // candidates up to the last required code point
    }
    if (kind == kLineStarts) {
      for (std::size_t p = 0; p < n;) {
        if (!visit(p)) return;
        const std::size_t nl = s.find(U'\n', p);
        if (nl == std::u32string_view::npos) return;
        // A match is never empty, so none starts at the end of the subject.
        p = nl + 1;
      }
      return;
    }
    // Positions passing the first test: a first code unit is a candidate as it is; at a literal's
    // anchor pair, the whole literal is compared.
    const auto passed = [&](std::size_t q) [[gnu::always_inline]] {
      if (kind == kFirstUnits) return !first.contains(s[q]) || visit(q);
      const char32_t a = s[q];
      const char32_t b = q + 1 < s.size() ? s[q + 1] : 0;
      if (a < 128 && b < 128 && ascii_anchors[(a | 0x20) * 128 + (b | 0x20)] == 0) return true;
      for (const Literal& literal : literals) {
        if (q < literal.anchor || !anchor_at(literal, s, q)) continue;
        if (literal_at(literal, s, q - literal.anchor) && !visit(q - literal.anchor)) return false;
      }
      return true;
    };
    std::size_t q = 0;
#if defined(__SSE2__)
    __m128i v;
    if (vector && lanes && n >= 16 && narrow(s.data(), v)) {
      // Each block of sixteen is narrowed once; the code points after those of a block are the
      // block shifted by one and the first of the next block.
      __m128i following;
      for (; q + 32 <= n && narrow(s.data() + q + 16, following); q += 16) {
        const __m128i next = _mm_or_si128(_mm_srli_si128(v, 1), _mm_slli_si128(following, 15));
        for (unsigned mask = lane_mask(v, next); mask != 0; mask &= mask - 1) {
          if (!passed(q + static_cast<std::size_t>(std::countr_zero(mask)))) return;
        }
        v = following;
      }
    }
#else
    (void)vector;
#endif
    for (; q < n; ++q) {
      if (may_start(s, q) && !passed(q)) return;
    }
  }

  std::vector<std::size_t> find(std::u32string_view s, bool vector) const {
    std::vector<std::size_t> out;
    find(s, vector, out);
    return out;
  }

  // Fills `out` with the candidates, ascending (a caller's buffer, reused across calls).
  void find(std::u32string_view s, bool vector, std::vector<std::size_t>& out) const {
    out.clear();
    if (kind == kEvery) {
      for (std::size_t p = 0; p <= s.size(); ++p) out.push_back(p);
      return;
    }
    scan(s, vector, [&](std::size_t p) {
      out.push_back(p);
      return true;
    });
    if (kind == kLiterals && !std::is_sorted(out.begin(), out.end())) {
      std::sort(out.begin(), out.end());
    }
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
};

CandidateScan::CandidateScan() = default;
CandidateScan::~CandidateScan() = default;
CandidateScan::CandidateScan(const CandidateScan&) = default;
CandidateScan::CandidateScan(CandidateScan&&) noexcept = default;
CandidateScan& CandidateScan::operator=(const CandidateScan&) = default;
CandidateScan& CandidateScan::operator=(CandidateScan&&) noexcept = default;
CandidateScan::CandidateScan(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

CandidateScan CandidateScan::literals(const std::vector<std::u32string>& literals, bool caseless) {
  auto impl = std::make_shared<Impl>();
  impl->kind = Impl::kLiterals;
  impl->lanes = true;
  for (const std::u32string& literal : literals) {
    if (literal.empty()) throw std::invalid_argument("CandidateScan::literals: empty literal");
    Impl::Literal& l = impl->literals.emplace_back();
    for (const char32_t c : literal) l.units.push_back(unit_set(c, caseless));
    // A pair is as rare as its commoner code point; between equals, the rarer other one decides.
    const auto pair_rarity = [&](std::size_t a) {
      const std::size_t x = rarity(literal[a]);
      const std::size_t y = rarity(literal[a + 1]);
      return std::min(x, y) * 64 + std::max(x, y);
    };
    for (std::size_t a = 1; a + 1 < literal.size(); ++a) {
      if (pair_rarity(a) > pair_rarity(l.anchor)) l.anchor = a;
    }
    impl->lanes = impl->lanes && l.units[l.anchor].lanes_ok() &&
                  (l.units.size() == l.anchor + 1 || l.units[l.anchor + 1].lanes_ok());
  }
  if (literals.empty()) impl->lanes = false;
  impl->build_ascii_anchors();
#if defined(__SSE2__)
  impl->build_vector_tests();
#endif
  return CandidateScan(std::move(impl));
}

bool CandidateScan::narrows() const noexcept {
  return impl_ != nullptr && impl_->kind != Impl::kEvery;
}

std::vector<std::size_t> CandidateScan::find(std::u32string_view subject) const {
  if (impl_ == nullptr) return Impl().find(subject, true);
  return impl_->find(subject, true);
}

bool CandidateScan::any(std::u32string_view subject) const {
  if (!narrows()) return true;
  bool found = false;
  impl_->scan(subject, true, [&](std::size_t) {
    found = true;
    return false;
  });
  return found;
}

namespace detail {

std::vector<std::size_t> find_candidates_scalar(const CandidateScan& scan,
                                                std::u32string_view subject) {
  if (scan.impl_ == nullptr) return CandidateScan::Impl().find(subject, false);
  return scan.impl_->find(subject, false);
}

}  // namespace detail

namespace {

// What a match of `code` can start with, as PCRE2 worked it out when it compiled the pattern.
// PCRE2 does not say whether a first or required code unit is caseless, so each one stands for
// all its caseless variants.
// The value PCRE2 reports for `what` about `code` (a 32-bit field).
uint32_t pattern_info(const pcre2_code* code, uint32_t what) {
  uint32_t value = 0;
  pcre2_pattern_info(code, what, &value);
  return value;
}

CandidateScan::Impl derive_starts(const pcre2_code* code) {
  CandidateScan::Impl scan;
  if (pattern_info(code, PCRE2_INFO_MATCHEMPTY) != 0) return scan;
  const uint32_t type = pattern_info(code, PCRE2_INFO_FIRSTCODETYPE);
  if (type == 1) {
    scan.first = unit_set(pattern_info(code, PCRE2_INFO_FIRSTCODEUNIT), true);
    scan.kind = CandidateScan::Impl::kFirstUnits;
  } else if (type == 2) {
    scan.kind = CandidateScan::Impl::kLineStarts;
  } else {
    const uint8_t* bits = nullptr;
    if (pcre2_pattern_info(code, PCRE2_INFO_FIRSTBITMAP, &bits) != 0 || bits == nullptr) {
      return scan;
    }
    for (char32_t c = 0; c < 255; ++c) {
      if ((bits[c / 8] & (1u << (c % 8))) != 0) scan.first.add(c);
    }
    if ((bits[255 / 8] & (1u << (255 % 8))) != 0) scan.first.add_from_255();
    scan.kind = CandidateScan::Impl::kFirstUnits;
  }
  scan.lanes = scan.kind == CandidateScan::Impl::kFirstUnits && scan.first.lanes_ok();
#if defined(__SSE2__)
  scan.build_vector_tests();
#endif
  if (pattern_info(code, PCRE2_INFO_LASTCODETYPE) == 1) {
    scan.required = unit_set(pattern_info(code, PCRE2_INFO_LASTCODEUNIT), true);
  }
  return scan;
}

}  // namespace

// Which code a call runs: unanchored, anchored at the start offset, or anchored at both ends.
enum Anchoring { kSearch = 0, kAnchored = 1, kFull = 2 };

struct Regex::Impl {
  Translated translated;
  uint32_t pairs = 1;
  // True when the pattern is compiled with Unicode classes and therefore has a faster twin for
  // ASCII subjects. On a subject of code points below 128, UTF mode without UCP matches exactly
  // as UCP does: UCP changes only \d \w \s \b \B, which agree on ASCII, and the POSIX classes
  // (not twinned, see the constructor); caseless matching stays Unicode-aware in UTF mode either
  // way (U+212A still matches 'k').
  // The twin skips the per-character property lookups and lets PCRE2 build a start-of-match
  // bitmap, so scanning for a rare start such as \b\d is many times faster.
  bool has_ascii_twin = false;
  // True when a search over a mostly-ASCII subject may run the twin between the non-ASCII code
  // points (search_mixed()). This needs the farthest a match looks back to be `lookbehind`, which
  // nested look-behinds and \K break, and (*VERB) forms that could hide them are kept out too.
  bool mixed_ok = false;
  std::size_t lookbehind = 0;
  const uint8_t* start_bits = nullptr;  // of the unanchored original; see Plan
  // code[twin][anchoring]: twin 0 is the pattern as written, twin 1 its ASCII twin. Anchored
  // variants exist because PCRE2 runs JIT code only for the anchoring it was compiled with, so
  // match() and fullmatch() get code of their own instead of the interpreter. All but the
  // unanchored original are compiled on first use.
  mutable std::once_flag once[2][3];
  mutable CodePtr code[2][3];
  // Where matches can start, from the compiled pattern.
  CandidateScan starts;
  // True when a search gives what anchored attempts at each start in turn give: no (*VERB)
  // (which may end a search at a failing start), \G or \K.
  bool anchored_ok = false;
  // N when the pattern is \b\d{N}\b under flags where searches over a Text may use the text's
  // index of digit-only words instead (see digit_word_length), else 0.
  std::size_t digit_word = 0;

  // The starts, ascending, of the matches in `text` (null: search with PCRE2) when the pattern is
  // \b\d{N}\b, each match being [start, start + N).
  std::optional<std::span<const std::size_t>> digit_word_starts(const Regex& re,
                                                                const Text* text) const {
    if (text == nullptr || digit_word == 0 ||
        !digit_word_fast_path.load(std::memory_order_relaxed)) {
      return std::nullopt;
    }
    const DigitWords& words = digit_words(*text, (re.flags() & ASCII) != 0);
    return std::span<const std::size_t>(words.starts.data() + words.offsets[digit_word],
                                        words.offsets[digit_word + 1] - words.offsets[digit_word]);
  }

  const pcre2_code* get(const Regex& re, bool ascii, Anchoring a) const {
    const int twin = ascii && has_ascii_twin ? 1 : 0;
    std::call_once(once[twin][a], [&] {
      static constexpr uint32_t kOptions[3] = {0, PCRE2_ANCHORED,
                                               PCRE2_ANCHORED | PCRE2_ENDANCHORED};
      if (twin == 0) {
        code[0][a] = compile_code(translated, re.pattern(), re.flags(), kOptions[a]);
        return;
      }
      // The rewritten pattern is shared, so \s keeps the full whitespace list in the twin.
      try {
        code[1][a] = compile_code(
            translated, re.pattern(), re.flags() | ASCII, kOptions[a],
            a != kFull ? PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD : PCRE2_JIT_COMPLETE);
      } catch (const RegexError&) {
        // Not expected (the twin differs only in an option), but the original always works.
      }
    });
    if (twin == 1 && code[1][a] == nullptr) return get(re, false, a);
    return code[twin][a].get();
  }

  // Returns how to match `subject`. An ASCII subject runs the twin; a search over a subject
  // with few other code points runs the twin between them. A subject checked here is valid UTF
  // by construction, so PCRE2's own check is skipped for it. `text`, when given, is the Text
  // whose code points `subject` is; its non-ASCII positions are then used instead of a pass
  // over the subject. Otherwise the positions found are kept in `scratch`.
  Plan plan(const Regex& re, std::u32string_view subject, Anchoring a, const Text* text,
            std::vector<std::size_t>& scratch) const {
    Plan p;
    // A short subject of ASCII code points only runs the twin whatever the anchoring, as the
    // paths below decide after more work; short subjects are where that work shows.
    if (text == nullptr && has_ascii_twin && subject.size() <= kShortSubject &&
        ascii_fast_path.load(std::memory_order_relaxed) && all_ascii(subject)) {
      p.code = get(re, true, a);
      p.options = PCRE2_NO_UTF_CHECK;
      return p;
    }
    p.code = get(re, false, a);
    if (text != nullptr) {
      // A Text holds valid code points only.
      p.options = PCRE2_NO_UTF_CHECK;
      if (!has_ascii_twin || !ascii_fast_path.load(std::memory_order_relaxed)) return p;
      const std::size_t count = text->non_ascii_count();
      if (count == 0) {
        p.code = get(re, true, a);
        return p;
      }
      const std::vector<std::size_t>& found = text->sparse_non_ascii();
      if (found.size() != count) return p;
      const auto [differ, differ_count] =
          read_differently(subject, found.data(), found.size(), scratch);
      // Where the twin reads every code point as the pattern does, it can run on its own, for
      // any anchoring and any pattern that has a twin.
      if (differ_count == 0) {
        p.code = get(re, true, a);
        return p;
      }
      if (a != kSearch || !mixed_ok) return p;
      mixed(re, p, differ, differ_count);
      return p;
    }
    if (!has_ascii_twin || !ascii_fast_path.load(std::memory_order_relaxed)) return p;
    if (a != kSearch || !mixed_ok) {
      if (all_ascii(subject)) {
        p.code = get(re, true, a);
        p.options = PCRE2_NO_UTF_CHECK;
      }
      return p;
    }
    // Beyond one code point in 32 the twin would run in stretches too short to pay.
    const std::size_t max_non_ascii = subject.size() / 32;
    std::vector<std::size_t>& found = scratch;
    found.clear();
    for (std::size_t i = 0; i < subject.size();) {
      if (subject.size() - i >= kAsciiBlock && all_ascii(subject.substr(i, kAsciiBlock))) {
        i += kAsciiBlock;
        continue;
      }
      const std::size_t stop = std::min(subject.size(), i + kAsciiBlock);
      for (; i < stop; ++i) {
        const char32_t c = subject[i];
        if (c < 0x80) continue;
        // Invalid code points go to PCRE2, which reports them.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return p;
        if (found.size() == max_non_ascii) return p;
        found.push_back(i);
      }
    }
    p.options = PCRE2_NO_UTF_CHECK;
    std::vector<std::size_t> filtered;
    const auto [differ, differ_count] =
        read_differently(subject, found.data(), found.size(), filtered);
    if (differ_count == 0) {
      p.code = get(re, true, kSearch);
      return p;
    }
    if (differ != found.data()) found = std::move(filtered);
    mixed(re, p, found.data(), found.size());
    return p;
  }

  // Returns how to try the pattern anchored at single positions of `text` (see try_at()).
  Attempts attempts(const Regex& re, const Text& text, std::vector<std::size_t>& scratch) const {
    Attempts a;
    a.code = get(re, false, kAnchored);
    if (!has_ascii_twin || !ascii_fast_path.load(std::memory_order_relaxed)) return a;
    const std::size_t count = text.non_ascii_count();
    const std::vector<std::size_t>& found = text.sparse_non_ascii();
    if (count != 0 && found.size() != count) {
      if (!mixed_ok) return a;
      a.twin = get(re, true, kAnchored);
      a.dense = true;
      a.lookbehind = lookbehind;
      return a;
    }
    const auto [differ, differ_count] =
        read_differently(text.cps(), found.data(), found.size(), scratch);
    if (differ_count == 0) {
      a.code = get(re, true, kAnchored);
      return a;
    }
    if (!mixed_ok) return a;
    a.twin = get(re, true, kAnchored);
    a.differ = differ;
    a.differ_count = differ_count;
    a.lookbehind = lookbehind;
    return a;
  }

  // Makes `p` a search that runs the twin between the non-ASCII code points at `at`.
  void mixed(const Regex& re, Plan& p, const std::size_t* at, std::size_t count) const {
    p.twin = get(re, true, kSearch);
    p.anchored = get(re, false, kAnchored);
    p.lookbehind = lookbehind;
    p.start_bits = start_bits;
    p.non_ascii = at;
    p.non_ascii_size = count;
  }
};

namespace {

[[noreturn]] void throw_match_error(int rc) {
  if (is_limit_error(rc)) {
    throw RegexLimitError("regular expression match aborted: " + pcre2_message(rc));
  }
  throw std::runtime_error("regular expression match failed: " + pcre2_message(rc));
}

// Runs one match; returns false for "no match" and throws for every other failure, so that a
// match PCRE2 could not decide never reads as clean text.
bool run(const pcre2_code* code, std::u32string_view subject, std::size_t pos, uint32_t options,
         pcre2_match_data* md) {
  const int rc = match_with_stack(code, subject, subject.size(), pos, options, md);
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  throw_match_error(rc);
}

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
      if (++single > kMaxSingleStarts) return run(plan.code, subject, s, opts(s), md);
      if (run(plan.anchored, subject, s, opts(s), md)) return true;
      ++s;
      continue;
    }
    single = 0;
    const std::size_t next = k < na_size ? na[k] : n;
    if (next == n) return run(plan.twin, subject, s, opts(s), md);
    while (s < next) {
      const int rc =
          match_with_stack(plan.twin, subject, next, s, opts(s) | PCRE2_PARTIAL_HARD, md);
      if (rc >= 0) return true;
      if (rc == PCRE2_ERROR_NOMATCH) break;
      if (rc != PCRE2_ERROR_PARTIAL) throw_match_error(rc);
      const std::size_t at = std::max<std::size_t>(pcre2_get_ovector_pointer(md)[0], s);
      if (at >= next) break;
      if (run(plan.anchored, subject, at, opts(at), md)) return true;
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
      if (cut == subject.size()) return run(a.twin, subject, p, PCRE2_NO_UTF_CHECK, md);
      const int rc =
          match_with_stack(a.twin, subject, cut, p, PCRE2_NO_UTF_CHECK | PCRE2_PARTIAL_HARD, md);
      if (rc >= 0) return true;
      if (rc == PCRE2_ERROR_NOMATCH) return false;
      if (rc != PCRE2_ERROR_PARTIAL) throw_match_error(rc);
    }
  }
  return run(a.code, subject, p, PCRE2_NO_UTF_CHECK, md);
}

// Runs one search as `plan` says.
bool search_once(const Plan& plan, std::u32string_view subject, std::size_t pos, uint32_t options,
                 pcre2_match_data* md) {
  if (plan.non_ascii_size == 0) return run(plan.code, subject, pos, options, md);
  return search_mixed(plan, subject, pos, options, md);
}

}  // namespace

namespace detail {

// Fills Matches from match data, reusing a Match's storage when it is filled again.
struct MatchBuilder {
  static void set(Match& m, std::u32string_view subject, std::size_t start, std::size_t end) {
    m.subject_ = subject;
    m.groups_.assign(1, {start, end});
  }

  static void fill(Match& m, std::u32string_view subject, pcre2_match_data* md,
                   std::size_t groups) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    m.subject_ = subject;
    m.groups_.resize(groups);
    for (std::size_t g = 0; g < groups; ++g) {
      if (ov[2 * g] == PCRE2_UNSET) {
        m.groups_[g] = {Match::npos, Match::npos};
      } else {
        m.groups_[g] = {ov[2 * g], ov[2 * g + 1]};
      }
    }
  }
};

}  // namespace detail

namespace {

Match make_match(std::u32string_view subject, pcre2_match_data* md, std::size_t groups) {
  Match m;
  detail::MatchBuilder::fill(m, subject, md, groups);
  return m;
}

// Iterates as Python's sre does: each search starts where the last match ended; after an empty
// match the next one may not be empty at that same position (PCRE2_NOTEMPTY_ATSTART), but may be
// a non-empty match starting there or an empty match further on. So "a*" over "baaa" gives
// (0,0), (1,4), (4,4), and "a*|b" over "b" gives (0,0), (0,1), (1,1).
// The subject's UTF check runs on the first search only; later searches skip it, which keeps the
// iteration linear in the subject length. `fn` returns false to stop; it gets one Match object
// refilled for every match (it may move from it), so matches cost no allocation of their own.
template <typename Fn>
void iterate(const Plan& plan, uint32_t pairs, std::u32string_view subject, std::size_t pos,
             Fn&& fn) {
  pos = std::min(pos, subject.size());
  MatchDataLease md(pairs);
  uint32_t options = plan.options;
  Match m;
  for (;;) {
    if (!search_once(plan, subject, pos, options, md.get())) return;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    const std::size_t b = ov[0];
    const std::size_t e = ov[1];
    detail::MatchBuilder::fill(m, subject, md.get(), pairs);
    if (!fn(m)) return;
    // \K in a look-ahead can report a match ending before it starts; never move backwards.
    pos = std::max(e, b);
    options = PCRE2_NO_UTF_CHECK | (e == b ? PCRE2_NOTEMPTY_ATSTART : 0u);
    if (e == b && pos >= subject.size()) return;
  }
}

}  // namespace

std::u32string_view Match::group(std::size_t g) const {
  const auto& [b, e] = groups_.at(g);
  if (b == npos) return {};
  return subject_.substr(b, e - b);
}

Regex::Regex(std::u32string_view pattern, int flags)
    : impl_(std::make_unique<Impl>()), pattern_(pattern), flags_(flags) {
  impl_->translated = translate(pattern_, flags_);
  // POSIX classes are kept out: under UCP [:upper:] and [:lower:] become \p{Lu} and \p{Ll}, which
  // ignore IGNORECASE, while the ASCII classes honour it. Any "[:" counts, so an escaped bracket
  // only costs the pattern its fast path.
  impl_->has_ascii_twin =
      (flags_ & ASCII) == 0 && impl_->translated.text.find(U"[:") == std::u32string::npos;
  // Compiled now so that an invalid pattern fails here, not at its first use.
  const pcre2_code* code = impl_->get(*this, false, kSearch);
  const std::u32string& t = impl_->translated.text;
  std::size_t lookbehinds = 0;
  for (std::u32string_view lb : {U"(?<=", U"(?<!"}) {
    for (std::size_t at = t.find(lb); at != std::u32string::npos; at = t.find(lb, at + 1)) {
      ++lookbehinds;
    }
  }
  uint32_t max_lookbehind = 0;
  pcre2_pattern_info(code, PCRE2_INFO_MAXLOOKBEHIND, &max_lookbehind);
  const uint8_t* start_bits = nullptr;
  if (pcre2_pattern_info(code, PCRE2_INFO_FIRSTBITMAP, &start_bits) == 0) {
    impl_->start_bits = start_bits;
  }
  impl_->lookbehind = max_lookbehind;
  impl_->mixed_ok = impl_->has_ascii_twin && lookbehinds <= 1 &&
                    t.find(U"(*") == std::u32string::npos && t.find(U"\\K") == std::u32string::npos;
  uint32_t captures = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
  group_count_ = captures;
  impl_->pairs = captures + 1;
  if ((flags_ & ~kDigitWordFlags) == 0) impl_->digit_word = digit_word_length(pattern_);
  impl_->anchored_ok = t.find(U"(*") == std::u32string::npos &&
                       t.find(U"\\G") == std::u32string::npos &&
                       t.find(U"\\K") == std::u32string::npos;
  if (impl_->anchored_ok) {
    impl_->starts = CandidateScan(std::make_shared<const CandidateScan::Impl>(derive_starts(code)));
  }
}

Regex::~Regex() = default;

std::shared_ptr<const Regex> Regex::compile(std::string_view pattern, int flags) {
  return compile(std::u32string_view(utf8_to_utf32(pattern)), flags);
}

std::shared_ptr<const Regex> Regex::compile(std::u32string_view pattern, int flags) {
  // Patterns built at run time (allow lists, escaped word lists) would grow the cache without
  // bound, so it is emptied when full; callers keep their shared_ptr either way.
  static constexpr std::size_t kMaxCached = 4096;
  static std::mutex mu;
  static std::map<std::pair<std::u32string, int>, std::shared_ptr<const Regex>, std::less<>> cache;
  std::pair<std::u32string, int> key(pattern, flags);
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
  }
  // Compiled outside the lock: a slow compile must not stall every other thread. Two threads
  // racing on one new pattern both compile; the first stored wins.
  auto re = std::make_shared<const Regex>(pattern, flags);
  std::lock_guard<std::mutex> lock(mu);
  if (cache.size() >= kMaxCached) cache.clear();
  return cache.emplace(std::move(key), std::move(re)).first->second;
}

std::optional<Match> Regex::search(std::u32string_view subject, std::size_t pos) const {
  return search_in(subject, nullptr, pos);
}

std::optional<Match> Regex::search(const Text& text, std::size_t pos) const {
  return search_in(text.cps(), &text, pos);
}

std::optional<Match> Regex::search_in(std::u32string_view subject, const Text* text,
                                      std::size_t pos) const {
  pos = std::min(pos, subject.size());
  if (const auto starts = impl_->digit_word_starts(*this, text)) {
    // A word starting before `pos` is no match at or after it: \b there sees the word.
    const auto it = std::lower_bound(starts->begin(), starts->end(), pos);
    if (it == starts->end()) return std::nullopt;
    Match m;
    detail::MatchBuilder::set(m, subject, *it, *it + impl_->digit_word);
    return m;
  }
  std::vector<std::size_t> scratch;
  const Plan plan = impl_->plan(*this, subject, kSearch, text, scratch);
  MatchDataLease md(impl_->pairs);
  if (!search_once(plan, subject, pos, plan.options, md.get())) return std::nullopt;
  return make_match(subject, md.get(), impl_->pairs);
}

std::optional<Match> Regex::match(std::u32string_view subject, std::size_t pos) const {
  pos = std::min(pos, subject.size());
  std::vector<std::size_t> scratch;
  const Plan plan = impl_->plan(*this, subject, kAnchored, nullptr, scratch);
  MatchDataLease md(impl_->pairs);
  if (!run(plan.code, subject, pos, plan.options, md.get())) return std::nullopt;
  return make_match(subject, md.get(), impl_->pairs);
}

std::optional<Match> Regex::fullmatch(std::u32string_view subject) const {
  std::vector<std::size_t> scratch;
  const Plan plan = impl_->plan(*this, subject, kFull, nullptr, scratch);
  MatchDataLease md(impl_->pairs);
  if (!run(plan.code, subject, 0, plan.options, md.get())) return std::nullopt;
  return make_match(subject, md.get(), impl_->pairs);
}

bool Regex::contains(std::u32string_view subject) const { return contains_in(subject, nullptr); }

bool Regex::contains(const Text& text) const { return contains_in(text.cps(), &text); }

bool Regex::contains_in(std::u32string_view subject, const Text* text) const {
  if (const auto starts = impl_->digit_word_starts(*this, text)) return !starts->empty();
  std::vector<std::size_t> scratch;
  const Plan plan = impl_->plan(*this, subject, kSearch, text, scratch);
  MatchDataLease md(impl_->pairs);
  return search_once(plan, subject, 0, plan.options, md.get());
}

void Regex::for_each(std::u32string_view subject, const std::function<bool(const Match&)>& fn,
                     std::size_t pos) const {
  for_each_in(subject, nullptr, fn, pos);
}

void Regex::for_each(const Text& text, const std::function<bool(const Match&)>& fn,
                     std::size_t pos) const {
  for_each_in(text.cps(), &text, fn, pos);
}

void Regex::for_each_in(std::u32string_view subject, const Text* text,
                        const std::function<bool(const Match&)>& fn, std::size_t pos) const {
  if (const auto starts = impl_->digit_word_starts(*this, text)) {
    Match m;
    for (auto it = std::lower_bound(starts->begin(), starts->end(), pos); it != starts->end();
         ++it) {
      detail::MatchBuilder::set(m, subject, *it, *it + impl_->digit_word);
      if (!fn(m)) return;
    }
    return;
  }
  std::vector<std::size_t> scratch;
  iterate(impl_->plan(*this, subject, kSearch, text, scratch), impl_->pairs, subject, pos,
          [&](Match& m) { return fn(m); });
}

const CandidateScan& Regex::starts() const noexcept { return impl_->starts; }

void Regex::for_each_at(const Text& text, const CandidateScan& scan,
                        const std::function<bool(const Match&)>& fn) const {
  if (!scan.narrows() || !impl_->anchored_ok) return for_each_in(text.cps(), &text, fn, 0);
  // The thread keeps one list of candidates for the next call; a nested call makes its own.
  thread_local std::vector<std::size_t> spare;
  std::vector<std::size_t> candidates = std::move(spare);
  scan.impl_->find(text.cps(), true, candidates);
  for_each_at(text, candidates, fn);
  spare = std::move(candidates);
}

void Regex::for_each_at(const Text& text, const std::vector<std::size_t>& candidates,
                        const std::function<bool(const Match&)>& fn) const {
  const std::u32string_view subject = text.cps();
  if (!impl_->anchored_ok) return for_each_in(subject, &text, fn, 0);
  if (candidates.empty()) return;
  std::vector<std::size_t> scratch;
  Attempts attempts = impl_->attempts(*this, text, scratch);
  MatchDataLease md(impl_->pairs);
  Match m;
  // As finditer: the leftmost start at or after the end of the last match where an attempt
  // succeeds; no match starts anywhere but at a candidate.
  std::size_t resume = 0;
  for (const std::size_t p : candidates) {
    if (p < resume) continue;
    if (p > subject.size()) break;
    if (!try_at(attempts, subject, p, md.get())) continue;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    // After an empty match the search knows how iteration goes on; so it takes over from here.
    if (ov[1] <= ov[0]) return for_each_in(subject, &text, fn, p);
    detail::MatchBuilder::fill(m, subject, md.get(), impl_->pairs);
    if (!fn(m)) return;
    resume = ov[1];
  }
}

std::vector<Match> Regex::finditer(std::u32string_view subject, std::size_t pos) const {
  return finditer_in(subject, nullptr, pos);
}

std::vector<Match> Regex::finditer(const Text& text, std::size_t pos) const {
  return finditer_in(text.cps(), &text, pos);
}

std::vector<Match> Regex::finditer_in(std::u32string_view subject, const Text* text,
                                      std::size_t pos) const {
  std::vector<Match> out;
  if (const auto starts = impl_->digit_word_starts(*this, text)) {
    const auto first = std::lower_bound(starts->begin(), starts->end(), pos);
    out.reserve(static_cast<std::size_t>(starts->end() - first));
    for (auto it = first; it != starts->end(); ++it) {
      detail::MatchBuilder::set(out.emplace_back(), subject, *it, *it + impl_->digit_word);
    }
    return out;
  }
  std::vector<std::size_t> scratch;
  iterate(impl_->plan(*this, subject, kSearch, text, scratch), impl_->pairs, subject, pos,
          [&](Match& m) {
            out.push_back(std::move(m));
            return true;
          });
  return out;
}

std::u32string Regex::sub(std::u32string_view replacement, std::u32string_view subject,
                          std::size_t count) const {
  std::u32string out;
  out.reserve(subject.size());
  std::size_t last = 0;
  std::size_t n = 0;
  std::vector<std::size_t> scratch;
  iterate(impl_->plan(*this, subject, kSearch, nullptr, scratch), impl_->pairs, subject, 0,
          [&](const Match& m) {
            out.append(subject.substr(last, m.start() - last));
            out.append(replacement);
            last = m.end();
            ++n;
            return count == 0 || n < count;
          });
  out.append(subject.substr(last));
  return out;
}

namespace detail {

void set_ascii_fast_path(bool enabled) noexcept {
  ascii_fast_path.store(enabled, std::memory_order_relaxed);
}

void set_digit_word_fast_path(bool enabled) noexcept {
  digit_word_fast_path.store(enabled, std::memory_order_relaxed);
}

}  // namespace detail

std::u32string escape(std::u32string_view s) {
  static constexpr std::u32string_view kSpecial = U"()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::u32string out;
  out.reserve(s.size() + s.size() / 4);
  for (char32_t c : s) {
    if (kSpecial.find(c) != std::u32string_view::npos) out.push_back(U'\\');
    out.push_back(c);
  }
  return out;
}

std::string escape(std::string_view utf8) {
  static constexpr std::string_view kSpecial = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 4);
  for (char c : utf8) {
    if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace nubo_host
