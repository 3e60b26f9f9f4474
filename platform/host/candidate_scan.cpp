// CandidateScan: where matches of a pattern can start, from the compiled pattern or from the
// literals it is made of, found by a scan (vectorised where SSE2 is there) far cheaper than a
// search.
#include <unicode/uchar.h>
#include <unicode/uset.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/detail/large_buffers.hpp"
#include "platform/host/detail/regex_internal.hpp"
#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"

namespace nubo_host {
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
  // The one member, when the set has exactly one.
  std::optional<char32_t> only_member() const noexcept {
    if (all_high_) return std::nullopt;
    std::optional<char32_t> member;
    std::size_t count = high_.size();
    if (count == 1) member = high_.front();
    for (char32_t c = 0; c < 256 && count <= 1; ++c) {
      if (((low_[c / 64] >> (c % 64)) & 1u) != 0) {
        ++count;
        member = c;
      }
    }
    if (count != 1) return std::nullopt;
    return member;
  }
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
  // For literals, when every one of them holds a code point that only itself matches (below
  // 128): its position in each literal, the rarest such, and that code point. Empty otherwise.
  struct Pivot {
    std::size_t position;
    char byte;
  };
  std::vector<Pivot> pivots;

  // Finds the pivots (see above), or leaves them empty.
  void find_pivots() {
    pivots.clear();
    for (const Literal& literal : literals) {
      std::optional<std::size_t> best;
      for (std::size_t k = 0; k < literal.units.size(); ++k) {
        const std::optional<char32_t> only = literal.units[k].only_member();
        if (!only || *only >= 0x80) continue;
        if (!best || rarity(*only) >= rarity(*literal.units[*best].only_member())) best = k;
      }
      if (!best) {
        pivots.clear();
        return;
      }
      pivots.push_back({*best, static_cast<char>(*literal.units[*best].only_member())});
    }
  }

  // True when `literal`, whose pivot is at `pivot`, stands around byte `at` of the valid UTF-8
  // `utf8`, where its pivot's byte stands.
  static bool literal_around(const Literal& literal, std::size_t pivot, std::string_view utf8,
                             std::size_t at) noexcept {
    std::size_t back = at;
    for (std::size_t k = pivot; k-- > 0;) {
      if (back == 0) return false;
      std::size_t lead = back - 1;
      while (lead > 0 && (static_cast<unsigned char>(utf8[lead]) & 0xC0u) == 0x80u) --lead;
      if (!literal.units[k].contains(decode_at(utf8, lead))) return false;
      back = lead;
    }
    std::size_t next = at + 1;
    for (std::size_t k = pivot + 1; k < literal.units.size(); ++k) {
      if (next >= utf8.size()) return false;
      std::size_t end = next + 1;
      while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0u) == 0x80u) ++end;
      if (!literal.units[k].contains(decode_at(utf8, next))) return false;
      next = end;
    }
    return true;
  }

  // The code point whose UTF-8 starts at byte `i` of valid `utf8`.
  static char32_t decode_at(std::string_view utf8, std::size_t i) noexcept {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(utf8[k]); };
    const unsigned lead = b(i);
    if (lead < 0x80) return lead;
    if (lead < 0xE0) return ((lead & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
    if (lead < 0xF0) return ((lead & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
    return ((lead & 0x07u) << 18) | ((b(i + 1) & 0x3Fu) << 12) | ((b(i + 2) & 0x3Fu) << 6) |
           (b(i + 3) & 0x3Fu);
  }

  // any() over the UTF-8 of a text, through the pivots.
  bool any_in_utf8(std::string_view utf8) const noexcept {
    for (std::size_t l = 0; l < literals.size(); ++l) {
      const Pivot pivot = pivots[l];
      for (std::size_t at = utf8.find(pivot.byte); at != std::string_view::npos;
           at = utf8.find(pivot.byte, at + 1)) {
        if (literal_around(literals[l], pivot.position, utf8, at)) return true;
      }
    }
    return false;
  }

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
      grow_large(out);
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
  impl->find_pivots();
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

bool CandidateScan::any(const Text& text) const {
  if (narrows() && impl_->kind == Impl::kLiterals && !impl_->pivots.empty()) {
    return impl_->any_in_utf8(text.utf8());
  }
  return any(text.cps());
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

namespace detail {

void CandidateScanAccess::find(const CandidateScan& scan, std::u32string_view s,
                               std::vector<std::size_t>& out) {
  scan.impl_->find(s, true, out);
}

CandidateScan CandidateScanAccess::derived_from(const pcre2_code* code) {
  return CandidateScan(std::make_shared<const CandidateScan::Impl>(derive_starts(code)));
}

}  // namespace detail

}  // namespace nubo_host
