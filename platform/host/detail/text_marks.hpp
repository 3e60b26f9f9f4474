// The places of one text that the start scans of many patterns look for: where a run of ASCII
// digits starts, where a code point of 128 or above stands, and where one of a few punctuation
// marks stands ('-', '.', '/', ':', '@', '+'). Found in one pass over the text and kept in a list
// per group of kinds, so that a dozen scans that each want some of them read only the marks they
// want (a fraction of a list about a tenth of the text's length) instead of passing over the whole
// text each. Internal to the library's regex users.
//
//   const nubo_host::detail::TextMarks marks(text.cps());
//   marks.for_each(TextMarks::kHyphen | TextMarks::kDot, [&](std::size_t p, unsigned kind) {...});
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/host/detail/large_buffers.hpp"
#include "platform/host/detail/prefetch.hpp"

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

  // Reads `text`, which must outlive the marks.
  explicit TextMarks(std::u32string_view text);
  ~TextMarks();
  TextMarks(const TextMarks&) = delete;
  TextMarks& operator=(const TextMarks&) = delete;

  // Calls fn(position, kind), in text order, for every mark of one of `kinds`.
  template <class Fn>
  void for_each(unsigned kinds, Fn&& fn) const {
    std::size_t groups = 0;
    std::size_t group = 0;
    for (std::size_t g = 0; g < kGroups; ++g) {
      if ((kinds & kGroupKinds[g]) != 0) {
        ++groups;
        group = g;
      }
    }
    const bool prefetching = prefetches();
    if (groups > 1) {
      // The groups' lists merged: the least of their heads each time.
      std::array<const std::size_t*, kGroups> at{};
      std::array<const std::size_t*, kGroups> end{};
      std::size_t lanes = 0;
      for (std::size_t g = 0; g < kGroups; ++g) {
        if ((kinds & kGroupKinds[g]) == 0 || group_begin(g) == group_end(g)) continue;
        at[lanes] = group_begin(g);
        end[lanes] = group_end(g);
        ++lanes;
      }
      while (lanes > 0) {
        std::size_t least = 0;
        for (std::size_t l = 1; l < lanes; ++l) {
          if (*at[l] < *at[least]) least = l;
        }
        const std::size_t p = *at[least];
        if (prefetching) ahead(at[least], end[least]);
        if (++at[least] == end[least]) {
          --lanes;
          at[least] = at[lanes];
          end[least] = end[lanes];
        }
        const unsigned kind = kind_at(p);
        if ((kind & kinds) != 0) fn(p, kind);
      }
      return;
    }
    if (groups == 0) return;
    const std::size_t* const begin = group_begin(group);
    const std::size_t* const end = group_end(group);
    if (group != 0) {
      for (const std::size_t* at = begin; at != end; ++at) {
        if (prefetching) ahead(at, end);
        fn(*at, kGroupKinds[group]);
      }
    } else if ((kinds & kGroupKinds[0]) == kGroupKinds[0]) {
      for (const std::size_t* at = begin; at != end; ++at) {
        if (prefetching) ahead(at, end);
        fn(*at, kind_at(*at));
      }
    } else {
      for (const std::size_t* at = begin; at != end; ++at) {
        if (prefetching) ahead(at, end);
        const unsigned kind = kind_at(*at);
        if ((kind & kinds) != 0) fn(*at, kind);
      }
    }
  }

  // The number of marks.
  std::size_t size() const noexcept { return positions_.size(); }

  // Goes through the marks of some kinds in text order, for a scan that skips ahead.
  class Walk {
   public:
    Walk(const TextMarks& marks, unsigned kinds) noexcept
        : marks_(marks), prefetching_(marks.prefetches()) {
      for (std::size_t g = 0; g < kGroups; ++g) {
        if ((kinds & kGroupKinds[g]) == 0) continue;
        lanes_[lane_count_++] = Lane{marks.group_begin(g), marks.group_end(g),
                                     (kinds & kGroupKinds[g]) != kGroupKinds[g]};
      }
      kinds_ = kinds;
    }

    // The first such mark at or after `position`, or `none`; positions asked for never go back.
    std::size_t next(std::size_t position, std::size_t none) noexcept {
      std::size_t best = none;
      for (std::size_t l = 0; l < lane_count_; ++l) {
        Lane& lane = lanes_[l];
        while (
            lane.at != lane.end &&
            (*lane.at < position || (lane.filtered && (marks_.kind_at(*lane.at) & kinds_) == 0))) {
          ++lane.at;
        }
        if (prefetching_) marks_.ahead(lane.at, lane.end);
        if (lane.at != lane.end && *lane.at < best) best = *lane.at;
      }
      return best;
    }

   private:
    struct Lane {
      const std::size_t* at;
      const std::size_t* end;
      bool filtered;  // only some of the group's kinds are wanted
    };
    const TextMarks& marks_;
    bool prefetching_;
    unsigned kinds_ = 0;
    std::array<Lane, 7> lanes_{};
    std::size_t lane_count_ = 0;
  };

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // The lists: digit-run starts and non-ASCII code points together (most scans want both), then
  // one per punctuation mark.
  static constexpr std::size_t kGroups = 7;
  static constexpr std::array<unsigned, kGroups> kGroupKinds = {
      kDigits | kNonAscii, kHyphen, kDot, kSlash, kColon, kAt, kPlus};

  // True for a text long enough that its marks are scattered over code points out of the cache,
  // which the kind of a mark and the scans reading the marks read first: each walk through the
  // marks then asks for the code points of the mark a few marks on (ahead).
  bool prefetches() const noexcept { return text_.size() >= PREFETCH_MIN_CODE_POINTS; }
  void ahead(const std::size_t* at, const std::size_t* end) const noexcept {
    constexpr std::ptrdiff_t kAhead = 8;
    if (end - at > kAhead) prefetch_around(text_.data(), text_.size(), at[kAhead]);
  }

  // The kind of the mark at `p`.
  unsigned kind_at(std::size_t p) const noexcept {
    const char32_t c = text_[p];
    return c >= 0x80 ? static_cast<unsigned>(kNonAscii) : kAsciiKinds[c];
  }

  const std::size_t* group_begin(std::size_t g) const noexcept {
    return positions_.data() + group_starts_[g];
  }
  const std::size_t* group_end(std::size_t g) const noexcept {
    return positions_.data() + group_starts_[g + 1];
  }

  // The kind of each ASCII code point that is a mark where it stands (digits: at a run's start).
  static constexpr std::array<unsigned char, 128> kAsciiKinds = [] {
    std::array<unsigned char, 128> kinds{};
    for (char32_t c = U'0'; c <= U'9'; ++c) kinds[c] = kDigits;
    kinds['-'] = kHyphen;
    kinds['.'] = kDot;
    kinds['/'] = kSlash;
    kinds[':'] = kColon;
    kinds['@'] = kAt;
    kinds['+'] = kPlus;
    return kinds;
  }();

  std::u32string_view text_;
  // The marks of each group, ascending, one group after the other: group g from
  // group_starts_[g] to group_starts_[g + 1].
  LargeVector<std::size_t> positions_;
  std::array<std::size_t, kGroups + 1> group_starts_{};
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
