// Byte classes of sixteen bytes at once (SSE2), for the scans that read a text many bytes at a
// time. A class is a vector whose lane holds 0xFF where that byte is of the class and 0 elsewhere.
// Bytes from 128 on are negative as signed bytes, so they fall in no ASCII range.
//
//   const __m128i word = nubo_host::detail::ascii_word_bytes(_mm_loadu_si128(p));
//   const auto bits = static_cast<unsigned>(_mm_movemask_epi8(word));  // a bit per byte
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

namespace nubo_host::detail {

// The bytes of `v` from `low` to `high` (both ASCII, low <= high).
inline __m128i bytes_in(__m128i v, char low, char high) noexcept {
  return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(low - 1))),
                       _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(high + 1))));
}

// The ASCII word bytes of `v`: [0-9A-Za-z_]. Letters of either case are found at once, with the
// case bit set.
inline __m128i ascii_word_bytes(__m128i v) noexcept {
  const __m128i letter = bytes_in(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z');
  return _mm_or_si128(_mm_or_si128(bytes_in(v, '0', '9'), letter),
                      _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
}

}  // namespace nubo_host::detail
#endif
