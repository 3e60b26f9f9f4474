// Four adjacent pairs of code points, (p[k], p[k + 1]) for k < 4, side by side in SSE2 lanes: the
// scans for letter pairs (currency codes, project-name anchors) test four positions of a text at
// a time with them.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

namespace nubo_privacy::pii_detector::recognizer::detail {

class LetterPairLanes {
 public:
  // Reads p[0] to p[4].
  explicit LetterPairLanes(const char32_t* p) noexcept
      : first_(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        second_(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1))),
        first_folded_(_mm_or_si128(first_, kCaseBit())),
        second_folded_(_mm_or_si128(second_, kCaseBit())) {}

  // The lanes whose first code point is `c`.
  __m128i first_is(char32_t c) const noexcept { return equal(first_, c); }

  // The lanes whose first (second) code point is the ASCII letter `lower` in either case, or the
  // code point caseless matching also pairs with it (U+017F for 's', U+212A for 'k').
  __m128i first_letter(char32_t lower) const noexcept {
    return letter(first_, first_folded_, lower);
  }
  __m128i second_letter(char32_t lower) const noexcept {
    return letter(second_, second_folded_, lower);
  }

  // Bit k set for lane k of `lanes`.
  static unsigned bits(__m128i lanes) noexcept {
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(lanes)));
  }

 private:
  static __m128i kCaseBit() noexcept { return _mm_set1_epi32(0x20); }
  static __m128i equal(__m128i v, char32_t c) noexcept {
    return _mm_cmpeq_epi32(v, _mm_set1_epi32(static_cast<int>(c)));
  }
  // With the case bit set, a code point equals an ASCII lower-case letter exactly when it is that
  // letter in either case.
  static __m128i letter(__m128i v, __m128i folded, char32_t lower) noexcept {
    const __m128i ascii = equal(folded, lower);
    if (lower == U's') return _mm_or_si128(ascii, equal(v, 0x17F));
    if (lower == U'k') return _mm_or_si128(ascii, equal(v, 0x212A));
    return ascii;
  }

  __m128i first_;
  __m128i second_;
  __m128i first_folded_;
  __m128i second_folded_;
};

}  // namespace nubo_privacy::pii_detector::recognizer::detail

#endif
