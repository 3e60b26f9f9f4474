/*
 * Python-style text handling over ICU: one strict UTF-8 decoder (decode_one) feeds validation,
 * conversion, the byte-scanning UTF-8 predicates and strip/split, while case mapping takes an
 * ASCII shortcut or goes through ICU in UTF-16. Code-point-to-byte lookups come in a stateless
 * walk (utf8_byte_offset), a stateful one over raw bytes (Utf8Slicer) and one over a decoded Text
 * (ByteOffsets). Text decodes its bytes once into cps_, and the decoder reports each non-ASCII
 * index so the positions can be kept when they are few. ByteOffsets later reads those positions to
 * turn code-point indices back into byte offsets cheaply. Malformed bytes or invalid code points
 * throw UnicodeError, and ICU failures throw std::runtime_error.
 */
#include "platform/host/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/detail/large_buffers.hpp"
#include "platform/host/regex.hpp"

namespace nubo_host {
namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;

// Surrogates are UTF-16 halves, never scalar values, so both the decoder and the encoder refuse
// them.
bool is_surrogate(char32_t c) noexcept { return c >= 0xD800 && c <= 0xDFFF; }

bool is_scalar(char32_t c) noexcept { return c <= kMaxCodePoint && !is_surrogate(c); }

// ORs every byte together and tests bit 7 once at the end, so there is no branch per byte; any
// byte of 0x80 or above leaves acc at 0x80 or above.
bool is_ascii(std::string_view s) noexcept {
  unsigned char acc = 0;
  for (char ch : s) acc |= static_cast<unsigned char>(ch);
  return acc < 0x80;
}

// Same OR test on code points: any value of 0x80 or more sets some bit from bit 7 up, so the
// accumulator ends at 0x80 or more.
bool is_ascii(std::u32string_view s) noexcept {
  char32_t acc = 0;
  for (char32_t c : s) acc |= c;
  return acc < 0x80;
}

// Decodes one code point at `i`, advancing `i`. Returns false (leaving `i` at the offending byte)
// for overlong forms, surrogates, values above U+10FFFF, stray continuation bytes and truncation.
bool decode_one(std::string_view s, std::size_t& i, char32_t& out) noexcept {
  // Requires i < s.size(). Example: C3 A9 takes the two-byte row, cp starts as 0x03, and one
  // continuation gives (0x03 << 6) | 0x29 = U+00E9.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    ++i;
    return true;
  }
  std::size_t len;
  char32_t cp;
  // min is the smallest value needing this length; anything lower could be written shorter and is
  // overlong, e.g. E0 80 80 builds 0, below 0x800, and is refused.
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return false;  // continuation byte, C0/C1 (always overlong) or F5..FF
  }
  if (s.size() - i < len) return false;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  // F4 90 80 80 builds 0x110000 and ED A0 80 builds 0xD800; both pass the lead-byte ranges but
  // fail is_scalar here. On any failure i is untouched, so callers report the lead byte's offset.
  if (cp < min || !is_scalar(cp)) return false;
  out = cp;
  i += len;
  return true;
}

// The caller must pass a scalar value. Example: U+00E9 is below 0x800 and gives 0xC0 | 0x03 and
// 0x80 | 0x29, the bytes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

[[noreturn]] void throw_invalid_utf8(std::size_t offset) {
  throw UnicodeError("invalid UTF-8 at byte offset " + std::to_string(offset));
}

[[noreturn]] void throw_invalid_code_point(char32_t c, std::size_t index) {
  // Formats c as eight hex digits, then drops leading zeros but keeps at least four: 0xD800 prints
  // D800, 0x41 prints 0041 and 0x110000 prints 110000.
  throw UnicodeError("invalid code point U+" +
                     [&] {
                       static constexpr char kHex[] = "0123456789ABCDEF";
                       std::string hex;
                       for (int shift = 28; shift >= 0; shift -= 4)
                         hex.push_back(kHex[(c >> shift) & 0xF]);
                       hex.erase(0, std::min(hex.find_first_not_of('0'), hex.size() - 4));
                       return hex;
                     }() +
                     " at index " + std::to_string(index));
}

// ICU works on UTF-16; the code points here are already validated scalar values.
std::u16string to_utf16(std::u32string_view s) {
  std::u16string out;
  // The reserve allows for one surrogate pair per four code points; more just makes the string
  // grow.
  out.reserve(s.size() + s.size() / 4);
  for (char32_t c : s) {
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // Example: U+1F600 minus 0x10000 is 0xF600, whose top ten bits give 0xD83D and low ten bits
      // 0xDE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  return out;
}

// Rejoins high/low pairs into one code point; a surrogate without its partner is copied through
// unchanged.
std::u32string from_utf16(const std::u16string& s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

// Runs before to_utf16, which assumes scalar values: a surrogate or a value above U+10FFFF throws
// UnicodeError naming its index instead of being encoded.
void check_scalars(std::u32string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!is_scalar(s[i])) throw_invalid_code_point(s[i], i);
  }
}

enum class CaseOp { kFold, kLower, kUpper };

// Runs one ICU full case mapping. Full mappings can grow the text (ß -> ss, ŉ -> ʼn), so the
// first attempt leaves room and a second pass uses ICU's exact preflighted size.
std::u32string icu_case(std::u32string_view s, CaseOp op) {
  check_scalars(s);
  const std::u16string in = to_utf16(s);
  // First guess is half again the input plus eight units. On overflow ICU still returns the full
  // length needed, which the second attempt allocates exactly; a second overflow or any other
  // failure throws runtime_error.
  std::u16string out(in.size() + in.size() / 2 + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    auto* dest = reinterpret_cast<UChar*>(out.data());
    const auto cap = static_cast<int32_t>(out.size());
    const auto* src = reinterpret_cast<const UChar*>(in.data());
    const auto n = static_cast<int32_t>(in.size());
    int32_t len = 0;
    switch (op) {
      case CaseOp::kFold:
        len = u_strFoldCase(dest, cap, src, n, U_FOLD_CASE_DEFAULT, &status);
        break;
      case CaseOp::kLower:
        // The empty locale string selects ICU's root locale, so no language-specific mappings
        // apply.
        len = u_strToLower(dest, cap, src, n, "", &status);
        break;
      case CaseOp::kUpper:
        len = u_strToUpper(dest, cap, src, n, "", &status);
        break;
    }
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(len), u'\0');
      continue;
    }
    if (U_FAILURE(status)) {
      throw std::runtime_error(std::string("ICU case mapping failed: ") + u_errorName(status));
    }
    // len counts the UTF-16 units written, so the buffer is trimmed to it before pairs are
    // rejoined.
    out.resize(static_cast<std::size_t>(len));
    return from_utf16(out);
  }
  throw std::runtime_error("ICU case mapping failed");
}

// to_upper false serves both lowering and folding, which agree on ASCII: 'A'..'Z' gain 32.
std::u32string ascii_map(std::u32string_view s, bool to_upper) {
  std::u32string out(s);
  for (char32_t& c : out) {
    if (to_upper) {
      if (c >= U'a' && c <= U'z') c -= 32;
    } else if (c >= U'A' && c <= U'Z') {
      c += 32;
    }
  }
  return out;
}

std::string ascii_map(std::string_view s, bool to_upper) {
  std::string out(s);
  for (char& c : out) {
    if (to_upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 32);
    }
  }
  return out;
}

// True for any Numeric_Type other than None (decimal, digit and numeric alike); isalnum relies on
// this for non-ASCII.
bool is_numeric(char32_t c) noexcept {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Empty input is false, as with Python's string predicates.
template <typename Pred>
bool all_of_nonempty(std::u32string_view s, Pred pred) noexcept {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [&](char32_t c) { return pred(c); });
}

// Linear search; an empty set matches nothing, so strip with empty chars returns s unchanged.
bool in_set(char32_t c, std::u32string_view chars) noexcept {
  return chars.find(c) != std::u32string_view::npos;
}

// Calls fn(code point, byte offset, byte end) for each code point of `utf8`, stopping when fn
// returns false; throws UnicodeError at the first malformed sequence. Lets the UTF-8 forms of
// the predicates and strip work without decoding into a buffer.
template <typename Fn>
void scan_utf8(std::string_view utf8, Fn&& fn) {
  std::size_t i = 0;
  char32_t c;
  while (i < utf8.size()) {
    const std::size_t at = i;
    // The offset reported is where the failing sequence starts.
    if (!decode_one(utf8, i, c)) throw_invalid_utf8(at);
    if (!fn(c, at, i)) return;
  }
}

template <typename Pred>
bool all_of_nonempty(std::string_view utf8, Pred pred) {
  // Scans to the end even once the answer is known, so malformed input always throws.
  bool all = true;
  scan_utf8(utf8, [&](char32_t c, std::size_t, std::size_t) {
    if (all) all = pred(c);
    return true;
  });
  // The empty check comes after the scan: empty input decodes nothing, leaves all true and still
  // returns false.
  return all && !utf8.empty();
}

// Returns `utf8` without leading (`left`) and trailing (`right`) Python whitespace.
std::string strip_utf8(std::string_view utf8, bool left, bool right) {
  // begin starts past the end and end at zero; once a non-space is seen, begin is its offset and
  // end the byte after the last non-space. Example: "  ab " gives begin 2 and end 4, so "ab".
  std::size_t begin = utf8.size();
  std::size_t end = 0;
  bool seen = false;
  scan_utf8(utf8, [&](char32_t c, std::size_t at, std::size_t next) {
    if (!isspace(c)) {
      if (!seen) begin = at;
      seen = true;
      end = next;
    }
    return true;
  });
  if (!seen) return {};
  // An unstripped side reaches back to the string's edge; all-whitespace input has already
  // returned empty, for lstrip and rstrip too, as in Python.
  if (!left) begin = 0;
  if (!right) end = utf8.size();
  return std::string(utf8.substr(begin, end - begin));
}

}  // namespace

// Validates without building output: ASCII bytes are skipped one at a time and every other byte
// goes through decode_one's full checks.
bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  char32_t c;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    if (!decode_one(bytes, i, c)) return false;
  }
  return true;
}

namespace {

// Decodes `bytes` into `out` (replacing its contents) and calls on_non_ascii(index) for each code
// point of 128 and above; throws UnicodeError at the first malformed sequence. ASCII runs are
// copied eight bytes at a time, with no per-character growth check.
template <typename OnNonAscii>
void decode_utf8(std::string_view bytes, std::u32string& out, OnNonAscii&& on_non_ascii) {
  // The byte count bounds the code-point count, so writes through w never need to grow out; the
  // final resize trims to what was written.
  reserve_large(out, bytes.size());
  out.resize(bytes.size());
  char32_t* const first = out.data();
  char32_t* w = first;
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  char32_t c;
  while (i < n) {
    // Eight bytes with no high bit set are all ASCII and are widened one by one; memcpy reads the
    // word without alignment assumptions.
    if (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, sizeof(word));
      if ((word & 0x8080808080808080ULL) == 0) {
        for (std::size_t k = 0; k < 8; ++k) w[k] = static_cast<unsigned char>(bytes[i + k]);
        w += 8;
        i += 8;
        continue;
      }
    }
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      *w++ = b;
      ++i;
      continue;
    }
    if (!decode_one(bytes, i, c)) throw_invalid_utf8(i);
    // The index passed is the code point's position in out, not its byte offset.
    on_non_ascii(static_cast<std::size_t>(w - first));
    *w++ = c;
  }
  out.resize(static_cast<std::size_t>(w - first));
}

}  // namespace

std::u32string utf8_to_utf32(std::string_view bytes) {
  std::u32string out;
  decode_utf8(bytes, out, [](std::size_t) {});
  return out;
}

// Reserves one byte per code point, exact for ASCII; each value is checked before encoding, so an
// invalid one throws with its index.
std::string utf32_to_utf8(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (!is_scalar(cps[i])) throw_invalid_code_point(cps[i], i);
    append_utf8(out, cps[i]);
  }
  return out;
}

// Counts bytes that are not 10xxxxxx, one per lead byte; on invalid input stray bytes are counted
// too.
std::size_t utf8_length(std::string_view bytes) noexcept {
  std::size_t n = 0;
  for (char ch : bytes) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return n;
}

// Returns the offset of the cp-th byte that is not a continuation byte, or the size when there are
// no more than cp. Example: in "aéb" (61 C3 A9 62) code point 2 is at byte 3.
std::size_t utf8_byte_offset(std::string_view bytes, std::size_t cp) noexcept {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) {
      if (seen == cp) return i;
      ++seen;
    }
  }
  return bytes.size();
}

// The end is found relative to b, so the second walk covers only end - start code points; an end
// past the text takes the rest.
std::string utf8_slice(std::string_view bytes, std::size_t start, std::size_t end) {
  if (start >= end) return {};
  const std::size_t b = utf8_byte_offset(bytes, start);
  const std::size_t rest = utf8_byte_offset(bytes.substr(b), end - start);
  return std::string(bytes.substr(b, rest));
}

namespace {

bool is_continuation(char ch) noexcept { return (static_cast<unsigned char>(ch) & 0xC0) == 0x80; }

}  // namespace

Utf8Slicer::Utf8Slicer(std::string_view bytes) noexcept : bytes_(bytes) {
  // Code point 0 starts at the first byte that does not continue a character, as
  // utf8_byte_offset counts (the first byte in valid UTF-8).
  while (first_ < bytes_.size() && is_continuation(bytes_[first_])) ++first_;
  byte_ = first_;
}

// Walks forward from the last lookup, then back if cp lies behind it, so cp_ and byte_ always name
// the last position reached. When the bytes run out, the forward loop stops with cp_ at the
// code-point count, which is the clamp.
std::size_t Utf8Slicer::byte_offset(std::size_t cp) noexcept {
  const std::size_t size = bytes_.size();
  while (cp_ < cp && byte_ < size) {
    // Eight ASCII bytes at a time where the text is ASCII, the common case between results.
    if (cp - cp_ >= 8 && size - byte_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes_.data() + byte_, sizeof(word));
      if ((word & 0x8080808080808080ULL) == 0) {
        byte_ += 8;
        cp_ += 8;
        continue;
      }
    }
    // One code point forward: its lead byte and every continuation byte after it.
    ++byte_;
    while (byte_ < size && is_continuation(bytes_[byte_])) ++byte_;
    ++cp_;
  }
  while (cp_ > cp) {
    --byte_;
    while (byte_ > first_ && is_continuation(bytes_[byte_])) --byte_;
    --cp_;
  }
  return byte_;
}

std::string_view Utf8Slicer::slice(std::size_t start, std::size_t end) noexcept {
  if (start >= end) return {};
  // start is looked up before end, so spans taken in ascending order keep walking forward.
  const std::size_t first = byte_offset(start);
  return bytes_.substr(first, byte_offset(end) - first);
}

namespace {

// One case mapping, on ASCII text without a call into ICU (ASCII case pairs are ASCII).
std::u32string map_case(std::u32string_view s, CaseOp op) {
  // The uppercase mapping is chosen only for kUpper; folding and lowering agree on ASCII.
  if (is_ascii(s)) return ascii_map(s, op == CaseOp::kUpper);
  return icu_case(s, op);
}

std::string map_case(std::string_view utf8, CaseOp op) {
  if (is_ascii(utf8)) return ascii_map(utf8, op == CaseOp::kUpper);
  // Non-ASCII UTF-8 takes a full round trip: decode (throwing on bad bytes), map through ICU,
  // re-encode.
  return utf32_to_utf8(icu_case(utf8_to_utf32(utf8), op));
}

}  // namespace

std::u32string casefold(std::u32string_view s) { return map_case(s, CaseOp::kFold); }
std::string casefold(std::string_view utf8) { return map_case(utf8, CaseOp::kFold); }
std::u32string lower(std::u32string_view s) { return map_case(s, CaseOp::kLower); }
std::string lower(std::string_view utf8) { return map_case(utf8, CaseOp::kLower); }
std::u32string upper(std::u32string_view s) { return map_case(s, CaseOp::kUpper); }
std::string upper(std::string_view utf8) { return map_case(utf8, CaseOp::kUpper); }

// Python's whitespace: bidirectional class WS, B or S, or general category Zs. Spelled out rather
// than asked of ICU because no single Unicode property gives this set.
bool isspace(char32_t c) noexcept {
  // Tab through carriage return, plus U+001C..U+0020, the four separator controls and the space.
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+2000..U+200A is the run of fixed-width spaces in general category Zs.
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool isalpha(char32_t c) noexcept {
  // OR with 0x20 maps 'A'..'Z' onto 'a'..'z', so one range test covers both cases; no other ASCII
  // value lands there, e.g. '[' (0x5B) becomes 0x7B.
  if (c < 0x80) return (c | 0x20) >= U'a' && (c | 0x20) <= U'z';
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0;
}

bool isdecimal(char32_t c) noexcept {
  if (c < 0x80) return c >= U'0' && c <= U'9';
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool isdigit(char32_t c) noexcept {
  if (c < 0x80) return c >= U'0' && c <= U'9';
  // Digit adds characters that carry a digit value without being Nd, such as superscript digits.
  const int nt = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
  return nt == U_NT_DECIMAL || nt == U_NT_DIGIT;
}

bool isalnum(char32_t c) noexcept {
  if (c < 0x80) return isalpha(c) || isdecimal(c);
  return isalpha(c) || is_numeric(c);  // decimal and digit are numeric types too
}

namespace detail {

// Read from the regex layer itself, so hand-written word scans and patterns never disagree.
bool is_non_ascii_word_char(char32_t c) {
  // Built once, on the first call: every code point from U+0001 up is matched against \w+, with
  // surrogates replaced by a space so they never count. The table has 0x110000 entries.
  static const std::vector<bool> table = [] {
    constexpr char32_t kEnd = 0x110000;
    std::u32string all;
    all.reserve(kEnd);
    for (char32_t cp = 1; cp < kEnd; ++cp) {
      all.push_back(cp >= 0xD800 && cp < 0xE000 ? U' ' : cp);  // surrogates are no characters
    }
    std::vector<bool> word(kEnd, false);
    const auto pattern = Regex::compile(std::string_view(R"(\w+)"));
    pattern->for_each(all, [&](const Match& m) {
      // Index i of all holds code point i + 1, because the string starts at U+0001, hence word[i +
      // 1].
      for (std::size_t i = m.start(); i < m.end(); ++i) word[i + 1] = true;
      return true;
    });
    return word;
  }();
  return c < table.size() && table[c];
}

}  // namespace detail

bool isupper(char32_t c) noexcept {
  if (c < 0x80) return c >= U'A' && c <= U'Z';
  // Uses the Uppercase binary property, which covers more than general category Lu.
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE) != 0;
}

bool islower(char32_t c) noexcept {
  if (c < 0x80) return c >= U'a' && c <= U'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE) != 0;
}

bool isspace(std::u32string_view s) noexcept {
  return all_of_nonempty(s, [](char32_t c) { return isspace(c); });
}

bool isalnum(std::u32string_view s) noexcept {
  return all_of_nonempty(s, [](char32_t c) { return isalnum(c); });
}

bool isdigit(std::u32string_view s) noexcept {
  return all_of_nonempty(s, [](char32_t c) { return isdigit(c); });
}

bool isspace(std::string_view utf8) {
  return all_of_nonempty(utf8, [](char32_t c) { return isspace(c); });
}

bool isalnum(std::string_view utf8) {
  return all_of_nonempty(utf8, [](char32_t c) { return isalnum(c); });
}

bool isdigit(std::string_view utf8) {
  return all_of_nonempty(utf8, [](char32_t c) { return isdigit(c); });
}

// Returns a view into s, so it is valid only while the caller's buffer is.
std::u32string_view lstrip(std::u32string_view s) noexcept {
  std::size_t b = 0;
  while (b < s.size() && isspace(s[b])) ++b;
  return s.substr(b);
}

std::u32string_view rstrip(std::u32string_view s) noexcept {
  std::size_t e = s.size();
  while (e > 0 && isspace(s[e - 1])) --e;
  return s.substr(0, e);
}

// rstrip first, then lstrip of what remains; all-whitespace input becomes empty.
std::u32string_view strip(std::u32string_view s) noexcept { return lstrip(rstrip(s)); }

// The trailing loop never passes b, so text made only of chars is consumed by the leading loop and
// gives an empty view.
std::u32string_view strip(std::u32string_view s, std::u32string_view chars) noexcept {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && in_set(s[b], chars)) ++b;
  while (e > b && in_set(s[e - 1], chars)) --e;
  return s.substr(b, e - b);
}

// The UTF-8 forms return owning strings and throw UnicodeError on malformed input, since scan_utf8
// decodes every byte.
std::string strip(std::string_view utf8) { return strip_utf8(utf8, true, true); }

std::string lstrip(std::string_view utf8) { return strip_utf8(utf8, true, false); }

std::string rstrip(std::string_view utf8) { return strip_utf8(utf8, false, true); }

// field is the byte offset where the current run of non-whitespace began, or npos between runs; a
// run is emitted at the whitespace that ends it, and the last one after the scan. Example: " a
// bc" gives "a" and "bc"; empty or all-whitespace input gives none.
std::vector<std::string> split(std::string_view utf8) {
  std::vector<std::string> out;
  std::size_t field = std::string_view::npos;
  scan_utf8(utf8, [&](char32_t c, std::size_t at, std::size_t) {
    if (isspace(c)) {
      if (field != std::string_view::npos) out.emplace_back(utf8.substr(field, at - field));
      field = std::string_view::npos;
    } else if (field == std::string_view::npos) {
      field = at;
    }
    return true;
  });
  if (field != std::string_view::npos) out.emplace_back(utf8.substr(field));
  return out;
}

// The separator goes only between parts: one part comes back unchanged, no parts give an empty
// string.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

// utf8_ is declared before bytes_, so the view is built from the string after the move.
Text::Text(std::string utf8) : utf8_(std::move(utf8)), bytes_(utf8_) { decode(); }

// Only bytes_ is set and utf8_ stays empty, so this text reads the caller's buffer.
Text Text::borrowing(std::string_view utf8) {
  Text text;
  text.bytes_ = utf8;
  text.borrowed_ = true;
  text.decode();
  return text;
}

void Text::decode() {
  // A text has at most as many code points as bytes, so no more positions than this are ever
  // kept; past it the list cannot end up sparse and only the count goes on.
  const std::size_t cap = bytes_.size() / SPARSE_NON_ASCII_RATIO;
  // non_ascii_count_ grows for every non-ASCII code point while positions stop at cap.
  // keep_non_ascii_if_sparse then compares the count against code points, which can be fewer than
  // bytes: 64 bytes decoding to 40 code points give cap 2 but a limit of 1, so two positions are
  // dropped.
  decode_utf8(bytes_, cps_, [&](std::size_t at) {
    if (non_ascii_count_++ < cap) sparse_non_ascii_.push_back(at);
  });
  keep_non_ascii_if_sparse();
}

// bytes_ is copied into utf8_ however other holds its bytes, and borrowed_ keeps its default
// false.
Text::Text(const Text& other)
    : utf8_(other.bytes_),
      bytes_(utf8_),
      cps_(other.cps_),
      non_ascii_count_(other.non_ascii_count_),
      sparse_non_ascii_(other.sparse_non_ascii_) {}

// A borrowed view is kept as is; an owned one is rebuilt from this utf8_, because a moved short
// string's characters can stay in the source object's storage.
Text::Text(Text&& other) noexcept
    : utf8_(std::move(other.utf8_)),
      bytes_(other.borrowed_ ? other.bytes_ : std::string_view(utf8_)),
      borrowed_(other.borrowed_),
      cps_(std::move(other.cps_)),
      non_ascii_count_(other.non_ascii_count_),
      sparse_non_ascii_(std::move(other.sparse_non_ascii_)) {
  // other becomes an empty, owning text instead of holding a view of its moved-from string.
  other.leave_empty();
}

Text& Text::operator=(const Text& other) {
  // Copies into a temporary and move-assigns it, reusing the move path's buffer handling.
  if (this != &other) *this = Text(other);
  return *this;
}

Text& Text::operator=(Text&& other) noexcept {
  if (this == &other) return *this;
  // The buffers about to be replaced go to keep_for_reuse first, as in the destructor.
  keep_for_reuse(cps_);
  keep_for_reuse(utf8_);
  utf8_ = std::move(other.utf8_);
  borrowed_ = other.borrowed_;
  bytes_ = borrowed_ ? other.bytes_ : std::string_view(utf8_);
  cps_ = std::move(other.cps_);
  non_ascii_count_ = other.non_ascii_count_;
  sparse_non_ascii_ = std::move(other.sparse_non_ascii_);
  other.leave_empty();
  return *this;
}

void Text::leave_empty() noexcept {
  utf8_.clear();
  bytes_ = {};
  borrowed_ = false;
  cps_.clear();
  non_ascii_count_ = 0;
  sparse_non_ascii_.clear();
}

Text::~Text() {
  keep_for_reuse(cps_);
  keep_for_reuse(utf8_);
}

// utf8_ is declared before cps_, so encoding, which throws UnicodeError on an invalid code point,
// runs while cps is intact and before it is moved.
Text::Text(std::u32string cps) : utf8_(utf32_to_utf8(cps)), bytes_(utf8_), cps_(std::move(cps)) {
  const std::size_t cap = cps_.size() / SPARSE_NON_ASCII_RATIO;
  for (std::size_t i = 0; i < cps_.size(); ++i) {
    if (cps_[i] < 0x80) continue;
    if (non_ascii_count_++ < cap) sparse_non_ascii_.push_back(i);
  }
  keep_non_ascii_if_sparse();
}

void Text::keep_non_ascii_if_sparse() {
  // Example: 100 code points give a limit of 3; a fourth non-ASCII code point clears the list and
  // frees it, so an empty list with a nonzero count means the positions are not kept.
  if (non_ascii_count_ > cps_.size() / SPARSE_NON_ASCII_RATIO) {
    sparse_non_ascii_.clear();
    sparse_non_ascii_.shrink_to_fit();
  }
}

// Re-encodes from the code points instead of cutting bytes_, so no byte offsets are needed.
std::string Text::slice(std::size_t start, std::size_t end) const {
  return utf32_to_utf8(slice32(start, end));
}

std::u32string_view Text::slice32(std::size_t start, std::size_t end) const noexcept {
  // end is clamped to the size; a start at or past it gives an empty view.
  end = std::min(end, cps_.size());
  if (start >= end) return {};
  return std::u32string_view(cps_).substr(start, end - start);
}

namespace {

std::size_t utf8_width(char32_t c) noexcept {
  // UTF-8 length of a scalar value, by the same ranges append_utf8 uses.
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

}  // namespace

// Three modes, by what the text recorded: with no non-ASCII, byte and code-point offsets are
// equal; with complete positions only non-ASCII code points are visited; otherwise every code
// point's width is walked between lookups.
std::size_t ByteOffsets::operator()(std::size_t cp) noexcept {
  const std::u32string& cps = text_.cps();
  cp = std::min(cp, cps.size());
  if (text_.non_ascii_count() == 0) return cp;
  const std::vector<std::size_t>& sparse = text_.sparse_non_ascii();
  if (sparse.size() == text_.non_ascii_count()) {
    // extra_ sums width - 1 over recorded positions below cp. Example: in a, é, space, b (é at 1,
    // two bytes), cp 3 passes position 1, extra_ becomes 1 and the result is 4, the byte of b.
    for (; next_ < sparse.size() && sparse[next_] < cp; ++next_) {
      extra_ += utf8_width(cps[sparse[next_]]) - 1;
    }
    // For a lookup behind the previous one, positions at or past cp are taken back out.
    for (; next_ > 0 && sparse[next_ - 1] >= cp; --next_) {
      extra_ -= utf8_width(cps[sparse[next_ - 1]]) - 1;
    }
    return cp + extra_;
  }
  // Fallback walk: byte_ stays the sum of widths of the code points before cp_, going forward or
  // back.
  for (; cp_ < cp; ++cp_) byte_ += utf8_width(cps[cp_]);
  while (cp_ > cp) byte_ -= utf8_width(cps[--cp_]);
  return byte_;
}

}  // namespace nubo_host
