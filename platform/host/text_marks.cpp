#include "platform/host/detail/text_marks.hpp"

#include <array>

namespace nubo_host::detail {

namespace {

// The kind of each ASCII code point that is a mark wherever it stands; digits are marks only at
// the start of a run, which the scan tells apart.
constexpr std::array<unsigned char, 128> kAsciiKinds = [] {
  std::array<unsigned char, 128> kinds{};
  kinds['-'] = TextMarks::kHyphen;
  kinds['.'] = TextMarks::kDot;
  kinds['/'] = TextMarks::kSlash;
  kinds[':'] = TextMarks::kColon;
  kinds['@'] = TextMarks::kAt;
  kinds['+'] = TextMarks::kPlus;
  return kinds;
}();

constexpr unsigned kDigitFlag = 0xFF;  // in kClasses: an ASCII digit (no kind of its own)

constexpr std::array<unsigned char, 128> kClasses = [] {
  std::array<unsigned char, 128> classes = kAsciiKinds;
  for (char32_t c = U'0'; c <= U'9'; ++c) classes[c] = kDigitFlag;
  return classes;
}();

}  // namespace

TextMarks::TextMarks(std::u32string_view text) {
  const std::size_t n = text.size();
  // Most texts have a mark in every ten to twenty code points.
  reserve_large(marks_, n / 8 + 16);
  const char32_t* const s = text.data();
  bool after_digit = false;
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = s[i];
    unsigned kind;
    if (c >= 0x80) {
      kind = kNonAscii;
      after_digit = false;
    } else {
      const unsigned cls = kClasses[c];
      if (cls == 0) {
        after_digit = false;
        continue;
      }
      if (cls == kDigitFlag) {
        const bool first = !after_digit;
        after_digit = true;
        if (!first) continue;
        kind = kDigits;
      } else {
        after_digit = false;
        kind = cls;
      }
    }
    if (marks_.size() == marks_.capacity()) grow_large(marks_);
    marks_.push_back(static_cast<std::uint64_t>(i) << kKindBits | kind);
  }
}

TextMarks::~TextMarks() { keep_for_reuse(marks_); }

}  // namespace nubo_host::detail
