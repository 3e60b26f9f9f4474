#include "platform/host/detail/text_marks.hpp"

#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/host/detail/ascii_bytes.hpp"

namespace nubo_host::detail {

namespace {

constexpr unsigned kDigitFlag = 0xFF;  // in kClasses: an ASCII digit (no kind of its own)

// The kind of each ASCII code point that is a mark wherever it stands; digits are marks only at
// the start of a run, which the scan tells apart.
constexpr std::array<unsigned char, 128> kClasses = [] {
  std::array<unsigned char, 128> classes{};
  classes['-'] = TextMarks::kHyphen;
  classes['.'] = TextMarks::kDot;
  classes['/'] = TextMarks::kSlash;
  classes[':'] = TextMarks::kColon;
  classes['@'] = TextMarks::kAt;
  classes['+'] = TextMarks::kPlus;
  for (char32_t c = U'0'; c <= U'9'; ++c) classes[c] = kDigitFlag;
  return classes;
}();

// The group (list) of each kind, by the kind's bit.
constexpr std::array<unsigned char, 8> kGroupOfBit = {0, 0, 1, 2, 3, 4, 5, 6};

}  // namespace

TextMarks::TextMarks(std::u32string_view text) : text_(text) {
  const std::size_t n = text.size();
  // The marks in text order first, each with its group, then sorted into their groups.
  constexpr unsigned kGroupBits = 3;
  ReusedBuffer<LargeVector<std::uint64_t>> marks;
  // Most texts have a mark in every ten to twenty code points.
  marks.reserve(n / 8 + 16);
  std::array<std::size_t, kGroups> counts{};
  const char32_t* const s = text.data();
  const auto add = [&](std::size_t i, unsigned kind) {
    const unsigned group = kGroupOfBit[static_cast<unsigned>(std::countr_zero(kind))];
    ++counts[group];
    marks.push_back(static_cast<std::uint64_t>(i) << kGroupBits | group);
  };
  // The kind of a code point known to be a mark (for a digit, known to start a run).
  const auto kind_of = [](char32_t c) {
    if (c >= 0x80) return static_cast<unsigned>(kNonAscii);
    const unsigned cls = kClasses[c];
    return cls == kDigitFlag ? static_cast<unsigned>(kDigits) : cls;
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen code points at a time, packed into bytes with saturation (so that every code point
  // from 127 on reads as 127): a bit for each that may be a mark ('+' to ':', which holds the
  // digits and every punctuation mark but '@', then '@' and 127 on), and one for each digit, of
  // which only the first of a run is a mark.
  const __m128i at_sign = _mm_set1_epi8('@');
  const __m128i high = _mm_set1_epi8(0x7F);
  unsigned previous_digit = 0;  // 1 when the code point before the block is a digit
  for (; i + 16 <= n; i += 16) {
    const auto* block = reinterpret_cast<const __m128i*>(s + i);
    const __m128i low_half = _mm_packs_epi32(_mm_loadu_si128(block), _mm_loadu_si128(block + 1));
    const __m128i high_half =
        _mm_packs_epi32(_mm_loadu_si128(block + 2), _mm_loadu_si128(block + 3));
    const __m128i v = _mm_packs_epi16(low_half, high_half);
    const __m128i punct = bytes_in(v, '+', ':');
    const __m128i digit = bytes_in(v, '0', '9');
    const __m128i other = _mm_or_si128(_mm_cmpeq_epi8(v, at_sign), _mm_cmpeq_epi8(v, high));
    const auto candidates = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(punct, other)));
    const auto digits = static_cast<unsigned>(_mm_movemask_epi8(digit));
    // Digits after a digit are no marks, nor are ',' (between '+' and '-') and U+007F.
    const unsigned after_digit = (digits << 1 | previous_digit) & 0xFFFFu;
    previous_digit = digits >> 15;
    for (unsigned m = candidates & ~(digits & after_digit); m != 0; m &= m - 1) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(m));
      const unsigned kind = kind_of(s[at]);
      if (kind != 0) add(at, kind);
    }
  }
#endif
  for (; i < n; ++i) {
    const char32_t c = s[i];
    const unsigned kind = kind_of(c);
    if (kind == 0) continue;
    if (kind == kDigits && i > 0 && s[i - 1] - U'0' < 10u) continue;
    add(i, kind);
  }
  for (std::size_t g = 0; g < kGroups; ++g) group_starts_[g + 1] = group_starts_[g] + counts[g];
  reserve_large(positions_, marks->size());
  positions_.resize(marks->size());
  std::array<std::size_t, kGroups> next{};
  for (std::size_t g = 0; g < kGroups; ++g) next[g] = group_starts_[g];
  for (const std::uint64_t m : *marks) {
    positions_[next[m & ((1u << kGroupBits) - 1)]++] = static_cast<std::size_t>(m >> kGroupBits);
  }
  // Freed, not kept for reuse: kept, a long text's list would stay resident through the rest of
  // its analysis, whose later buffers are of other types.
  marks.release();
}

TextMarks::~TextMarks() { keep_for_reuse(positions_); }

}  // namespace nubo_host::detail
