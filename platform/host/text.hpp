// Unicode text helpers with the semantics of Python's `str`: UTF-8 <-> UTF-32 conversion,
// full case folding and lower-casing (ICU), and Python's exact `isspace`, `isalnum` and `strip`.
//
//   std::u32string cps = nubo_host::utf8_to_utf32("Straße");  // UnicodeError if invalid
//   nubo_host::casefold(cps) == U"strasse";
//
// Everything here is a pure function and safe to call from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nubo_host {

// Raised for byte strings that are not valid UTF-8 (overlong forms, surrogates, truncation).
class UnicodeError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Returns true when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes) noexcept;

// Decodes UTF-8 into code points; throws UnicodeError on malformed input.
std::u32string utf8_to_utf32(std::string_view bytes);

// Encodes code points as UTF-8; throws UnicodeError for surrogates or values above U+10FFFF.
std::string utf32_to_utf8(std::u32string_view cps);

// Returns the number of code points in valid UTF-8 `bytes` (no validation).
std::size_t utf8_length(std::string_view bytes) noexcept;

// Returns the byte offset in valid UTF-8 `bytes` of code point index `cp` (clamped to the end).
// Walks from the start of `bytes`: a call costs `cp` code points.
std::size_t utf8_byte_offset(std::string_view bytes, std::size_t cp) noexcept;

// Returns the code points [start, end) of valid UTF-8 `bytes`, as UTF-8 (Python's s[start:end]).
// Walks from the start of `bytes`, so a call costs `end` code points, and taking the texts of all
// the results of a long text this way costs the text's length once per result; Utf8Slicer takes
// them in one walk.
std::string utf8_slice(std::string_view bytes, std::size_t start, std::size_t end);

// Code-point slices of one valid UTF-8 string, for taking the texts of many spans of it (the
// results of an analysis, say): each lookup walks on from the previous one, forward or back, so
// spans in text order cost one walk over the string in all, plus their own lengths.
//
//   nubo_host::Utf8Slicer slicer(text);
//   for (const auto& r : results) std::cout << slicer.slice(r.start, r.end) << "\n";
//
// Sort the spans by start first (analysis results come in no text order); in any order, a lookup
// costs the code points between it and the previous one. Keeps a view of `bytes`, which must
// outlive the slicer; does not validate. One slicer serves one thread at a time.
class Utf8Slicer {
 public:
  explicit Utf8Slicer(std::string_view bytes) noexcept;

  // Returns the byte offset of code point `cp` (clamped to the end), as utf8_byte_offset does.
  std::size_t byte_offset(std::size_t cp) noexcept;
  // Returns code points [start, end) as a view into the bytes, as utf8_slice does (empty when
  // `start` >= `end`, clamped to the end).
  std::string_view slice(std::size_t start, std::size_t end) noexcept;

 private:
  std::string_view bytes_;
  std::size_t first_ = 0;  // the byte offset of code point 0
  std::size_t cp_ = 0;     // the code point last looked up, at most the string's length
  std::size_t byte_ = 0;   // the byte offset of its first byte (the size past the last)
};

// Full Unicode case folding (Python's str.casefold).
std::u32string casefold(std::u32string_view s);
std::string casefold(std::string_view utf8);

// Full Unicode lower-casing (Python's str.lower).
std::u32string lower(std::u32string_view s);
std::string lower(std::string_view utf8);

// Full Unicode upper-casing (Python's str.upper).
std::u32string upper(std::u32string_view s);
std::string upper(std::string_view utf8);

// Character predicates exactly as Python's str methods for a one-character string.
bool isspace(char32_t c) noexcept;    // includes U+001C..U+001F, as Python does
bool isalnum(char32_t c) noexcept;    // isalpha || isdecimal || isdigit || isnumeric
bool isalpha(char32_t c) noexcept;    // general category L*
bool isdigit(char32_t c) noexcept;    // Numeric_Type Digit or Decimal
bool isdecimal(char32_t c) noexcept;  // general category Nd
bool isupper(char32_t c) noexcept;
bool islower(char32_t c) noexcept;

// True when the regex layer's \w (Unicode mode) matches `c`: letters, numbers and the underscore,
// as the regex library's Unicode tables know them. That is isalnum(c) || c == '_' except for the
// characters newer than those tables (some supplementary-plane letters and digits that ICU knows
// already), which are no word characters here, so that code matching words by hand agrees with
// the patterns. ASCII, most of any text, is answered inline from a table; the first character
// above it builds the table of the others (once per process, from the regex layer itself).
bool is_word_char(char32_t c);

// String predicates as Python's: false for the empty string, else true when every character is.
bool isspace(std::u32string_view s) noexcept;
bool isalnum(std::u32string_view s) noexcept;
bool isdigit(std::u32string_view s) noexcept;
bool isspace(std::string_view utf8);
bool isalnum(std::string_view utf8);
bool isdigit(std::string_view utf8);

// Python's str.strip / lstrip / rstrip: without `chars`, strip Python whitespace; with `chars`,
// strip any of those code points.
std::u32string_view strip(std::u32string_view s) noexcept;
std::u32string_view lstrip(std::u32string_view s) noexcept;
std::u32string_view rstrip(std::u32string_view s) noexcept;
std::u32string_view strip(std::u32string_view s, std::u32string_view chars) noexcept;
std::string strip(std::string_view utf8);
std::string lstrip(std::string_view utf8);
std::string rstrip(std::string_view utf8);

// Python's str.split() without arguments: runs of whitespace separate, no empty fields.
std::vector<std::string> split(std::string_view utf8);

// Joins `parts` with `sep` (Python's sep.join(parts)).
std::string join(const std::vector<std::string>& parts, std::string_view sep);

namespace detail {

inline constexpr std::array<bool, 128> ASCII_WORD_CHARS = [] {
  std::array<bool, 128> table{};
  for (char32_t c = 0; c < 128; ++c) {
    table[c] = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
               c == U'_';
  }
  return table;
}();

// is_word_char for code points of 128 and above.
bool is_non_ascii_word_char(char32_t c);

}  // namespace detail

inline bool is_word_char(char32_t c) {
  return c < 0x80 ? detail::ASCII_WORD_CHARS[c] : detail::is_non_ascii_word_char(c);
}

// One text seen both ways: the original UTF-8 bytes and its code points, decoded once.
// Offsets everywhere in the library are code-point indices into `cps()`.
// Immutable after construction and safe to share between threads.
class Text {
 public:
  Text() = default;
  // A copy owns its bytes, whether or not `other` borrows them.
  Text(const Text& other);
  // A moved text keeps borrowing what it borrowed.
  Text(Text&& other) noexcept;
  Text& operator=(const Text& other);
  Text& operator=(Text&& other) noexcept;
  // Hands its large buffers to the next long text (see detail/large_buffers.hpp).
  ~Text();
  // Decodes `utf8`; throws UnicodeError when it is not valid UTF-8.
  Text(std::string utf8);  // NOLINT(google-explicit-constructor): a text is its string
  Text(const char* utf8) : Text(std::string(utf8)) {}  // NOLINT(google-explicit-constructor)
  // Builds from code points; throws UnicodeError for invalid code points.
  explicit Text(std::u32string cps);
  // Decodes `utf8` without copying it: the text reads the caller's bytes, which must outlive it
  // unchanged (its copies own theirs). For a text decoded only for the length of one call.
  // Throws UnicodeError when they are not valid UTF-8.
  static Text borrowing(std::string_view utf8);

  std::string_view utf8() const noexcept { return bytes_; }
  const std::u32string& cps() const noexcept { return cps_; }
  std::size_t size() const noexcept { return cps_.size(); }
  bool empty() const noexcept { return cps_.empty(); }

  // Returns code points [start, end) as UTF-8 (clamped to the text, like a Python slice).
  std::string slice(std::size_t start, std::size_t end) const;
  // Returns code points [start, end) (clamped).
  std::u32string_view slice32(std::size_t start, std::size_t end) const noexcept;

  // Number of code points of 128 and above.
  std::size_t non_ascii_count() const noexcept { return non_ascii_count_; }
  // Their positions, ascending, when there are at most one per SPARSE_NON_ASCII_RATIO code
  // points; empty when there are none or more. Found while decoding, so that regex searches over
  // the text (nubo_host::Regex's Text overloads) need no pass of their own to find the stretches
  // where their faster ASCII code can run.
  const std::vector<std::size_t>& sparse_non_ascii() const noexcept { return sparse_non_ascii_; }
  static constexpr std::size_t SPARSE_NON_ASCII_RATIO = 32;

 private:
  void decode();
  void keep_non_ascii_if_sparse();
  // Empties a text whose members were moved out, as a moved text is left.
  void leave_empty() noexcept;

  std::string utf8_;        // the bytes, unless borrowed
  std::string_view bytes_;  // the bytes: utf8_, or those borrowed
  bool borrowed_ = false;
  std::u32string cps_;
  std::size_t non_ascii_count_ = 0;
  std::vector<std::size_t> sparse_non_ascii_;
};

// Byte offsets in a Text's UTF-8 of its code-point indices, for lookups that mostly go forward
// (results in start order, say): a lookup costs the non-ASCII code points between it and the
// previous one when the text keeps their positions (or has none), else the code points between.
class ByteOffsets {
 public:
  explicit ByteOffsets(const Text& text) noexcept : text_(text) {}

  // Returns the byte offset of code point `cp` (clamped to the text's size).
  std::size_t operator()(std::size_t cp) noexcept;

 private:
  const Text& text_;
  std::size_t cp_ = 0;     // the code point last looked up (walk)
  std::size_t byte_ = 0;   // its byte offset
  std::size_t next_ = 0;   // sparse positions below cp_ (sparse walk)
  std::size_t extra_ = 0;  // bytes beyond one of the non-ASCII code points below cp_
};

}  // namespace nubo_host
