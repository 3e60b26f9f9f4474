// The places of one text that the start scans of many patterns look for: where a run of ASCII
// digits starts, where a code point of 128 or above stands, and where one of a few punctuation
// marks stands ('-', '.', '/', ':', '@', '+'). Found in one pass over the text, so that a dozen
// scans that each want some of them read a list about a tenth of the text's length instead of
// passing over the whole text each. Internal to the library's regex users.
//
//   const nubo_host::detail::TextMarks marks(text.cps());
//   marks.for_each(TextMarks::kHyphen | TextMarks::kDot, [&](std::size_t p, unsigned kind) {...});
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/host/detail/large_buffers.hpp"

namespace nubo_host::detail {

class TextMarks {
 public:
  // What stands at a mark; one kind each.
  enum Kind : unsigned {
    kDigits = 1,    // an ASCII digit after none (the first of a run of them)
    kNonAscii = 2,  // a code point of 128 or above
    kHyphen = 4,    // '-'
    kDot = 8,       // '.'
    kSlash = 16,    // '/'
    kColon = 32,    // ':'
    kAt = 64,       // '@'
    kPlus = 128,    // '+'
  };

  explicit TextMarks(std::u32string_view text);
  ~TextMarks();
  TextMarks(const TextMarks&) = delete;
  TextMarks& operator=(const TextMarks&) = delete;

  // Calls fn(position, kind), in text order, for every mark of one of `kinds`.
  template <class Fn>
  void for_each(unsigned kinds, Fn&& fn) const {
    for (const std::uint64_t m : marks_) {
      const auto kind = static_cast<unsigned>(m & kKindMask);
      if ((kind & kinds) != 0) fn(static_cast<std::size_t>(m >> kKindBits), kind);
    }
  }

  // The number of marks.
  std::size_t size() const noexcept { return marks_.size(); }

  // Goes through the marks of some kinds in text order, for a scan that skips ahead.
  class Walk {
   public:
    Walk(const TextMarks& marks, unsigned kinds) noexcept : marks_(marks.marks_), kinds_(kinds) {}
    // The first such mark at or after `position`, or `none`; positions asked for never go back.
    std::size_t next(std::size_t position, std::size_t none) noexcept {
      for (; k_ < marks_.size(); ++k_) {
        const std::uint64_t m = marks_[k_];
        if ((m >> kKindBits) >= position && (m & kinds_) != 0) {
          return static_cast<std::size_t>(m >> kKindBits);
        }
      }
      return none;
    }

   private:
    const LargeVector<std::uint64_t>& marks_;
    unsigned kinds_;
    std::size_t k_ = 0;
  };

 private:
  static constexpr unsigned kKindBits = 8;
  static constexpr std::uint64_t kKindMask = (std::uint64_t{1} << kKindBits) - 1;

  LargeVector<std::uint64_t> marks_;  // position << kKindBits | kind, ascending
};

// Calls fn(i), in order, for every i with pred(s[i - 1], s[i]) (the code point before the first
// one reads as U+0000), where pred can only hold when s[i - shift] (shift 0 or 1) is a mark of one
// of `kinds`: what a pass over every position of `s` calls, from the marks alone.
template <class Pred, class Fn>
void for_each_marked(const TextMarks& marks, unsigned kinds, std::size_t shift,
                     std::u32string_view s, Pred pred, Fn fn) {
  const std::size_t n = s.size();
  marks.for_each(kinds, [&](std::size_t p, unsigned /*kind*/) {
    const std::size_t i = p + shift;
    if (i >= n) return;
    if (pred(i == 0 ? U'\0' : s[i - 1], s[i])) fn(i);
  });
}

}  // namespace nubo_host::detail
