// Pattern translation: Python `re` syntax rewritten for PCRE2, and compilation.
#include <string>

#include "platform/host/detail/regex_internal.hpp"
#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"

namespace nubo_host::detail {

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

namespace {

bool is_hex(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}

}  // namespace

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

namespace {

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

}  // namespace

CodePtr compile_code(const Translated& t, std::u32string_view original, int flags,
                     uint32_t extra_options, uint32_t jit_options) {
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

bool jit_compiled(const pcre2_code* code) noexcept {
  std::size_t size = 0;
  return pcre2_pattern_info(code, PCRE2_INFO_JITSIZE, &size) == 0 && size > 0;
}

}  // namespace nubo_host::detail
