#include "platform/host/regex.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/host/detail/prefetch.hpp"
#include "platform/host/detail/regex_internal.hpp"
#include "platform/host/text.hpp"

namespace nubo_host {

using detail::all_ascii;
using detail::ascii_fast_path;
using detail::Attempts;
using detail::CodePtr;
using detail::compile_code;
using detail::digit_word_fast_path;
using detail::kAsciiBlock;
using detail::kDigitWordFlags;
using detail::kShortSubject;
using detail::MatchDataLease;
using detail::Plan;
using detail::read_differently;
using detail::run;
using detail::search_once;
using detail::Translated;
using detail::try_at;

// Which code a call runs: unanchored, anchored at the start offset, or anchored at both ends.
enum Anchoring { kSearch = 0, kAnchored = 1, kFull = 2 };

struct Regex::Impl {
  Translated translated;
  uint32_t pairs = 1;
  // Match data for the pattern's next matches (every lease has `pairs` pairs).
  mutable detail::MatchDataSlots match_data;
  // True once a match has overflowed the thread's stack (see detail::match_with_stack).
  mutable std::atomic<bool> deep{false};
  // True when the pattern is compiled with Unicode classes and therefore has a faster twin for
  // ASCII subjects. On a subject of code points below 128, UTF mode without UCP matches exactly
  // as UCP does: UCP changes only \d \w \s \b \B, which agree on ASCII, and the POSIX classes
  // (not twinned, see the constructor); caseless matching stays Unicode-aware in UTF mode either
  // way (U+212A still matches 'k').
  // The twin skips the per-character property lookups and lets PCRE2 build a start-of-match
  // bitmap, so scanning for a rare start such as \b\d is many times faster.
  bool has_ascii_twin = false;
  // True when a search over a mostly-ASCII subject may run the twin between the non-ASCII code
  // points (search_mixed()). This needs the farthest a match looks back to be `lookbehind`, which
  // nested look-behinds and \K break, and (*VERB) forms that could hide them are kept out too.
  bool mixed_ok = false;
  std::size_t lookbehind = 0;
  const uint8_t* start_bits = nullptr;  // of the unanchored original; see Plan
  // code[twin][anchoring]: twin 0 is the pattern as written, twin 1 its ASCII twin. Anchored
  // variants exist because PCRE2 runs JIT code only for the anchoring it was compiled with, so
  // match() and fullmatch() get code of their own instead of the interpreter. All but the
  // unanchored original are compiled on first use.
  mutable std::once_flag once[2][3];
  mutable CodePtr code[2][3];
  // Where matches can start, from the compiled pattern.
  CandidateScan starts;
  // True when a search gives what anchored attempts at each start in turn give: no (*VERB)
  // (which may end a search at a failing start), \G or \K.
  bool anchored_ok = false;
  // N when the pattern is \b\d{N}\b under flags where DigitWords answers it, else 0.
  std::size_t digit_word = 0;

  const pcre2_code* get(const Regex& re, bool ascii, Anchoring a) const {
    const int twin = ascii && has_ascii_twin ? 1 : 0;
    std::call_once(once[twin][a], [&] {
      static constexpr uint32_t kOptions[3] = {0, PCRE2_ANCHORED,
                                               PCRE2_ANCHORED | PCRE2_ENDANCHORED};
      if (twin == 0) {
        code[0][a] = compile_code(translated, re.pattern(), re.flags(), kOptions[a]);
      } else {
        // The rewritten pattern is shared, so \s keeps the full whitespace list in the twin.
        try {
          code[1][a] = compile_code(
              translated, re.pattern(), re.flags() | ASCII, kOptions[a],
              a != kFull ? PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD : PCRE2_JIT_COMPLETE);
        } catch (const RegexError&) {
          // Not expected (the twin differs only in an option), but the original always works.
        }
      }
      if (code[twin][a] != nullptr && !detail::jit_compiled(code[twin][a].get())) {
        match_data.stop_keeping();
      }
    });
    if (twin == 1 && code[1][a] == nullptr) return get(re, false, a);
    return code[twin][a].get();
  }

  // Returns how to match `subject`. An ASCII subject runs the twin; a search over a subject
  // with few other code points runs the twin between them. A subject checked here is valid UTF
  // by construction, so PCRE2's own check is skipped for it. `text`, when given, is the Text
  // whose code points `subject` is; its non-ASCII positions are then used instead of a pass
  // over the subject. Otherwise the positions found are kept in `scratch`.
  Plan plan(const Regex& re, std::u32string_view subject, Anchoring a, const Text* text,
            std::vector<std::size_t>& scratch) const {
    Plan p;
    p.deep = &deep;
    // A short subject of ASCII code points only runs the twin whatever the anchoring, as the
    // paths below decide after more work; short subjects are where that work shows.
    if (text == nullptr && has_ascii_twin && subject.size() <= kShortSubject &&
        ascii_fast_path.load(std::memory_order_relaxed) && all_ascii(subject)) {
      p.code = get(re, true, a);
      p.options = PCRE2_NO_UTF_CHECK;
      return p;
    }
    p.code = get(re, false, a);
    if (text != nullptr) {
      // A Text holds valid code points only.
      p.options = PCRE2_NO_UTF_CHECK;
      if (!has_ascii_twin || !ascii_fast_path.load(std::memory_order_relaxed)) return p;
      const std::size_t count = text->non_ascii_count();
      if (count == 0) {
        p.code = get(re, true, a);
        return p;
      }
      const std::vector<std::size_t>& found = text->sparse_non_ascii();
      if (found.size() != count) return p;
      const auto [differ, differ_count] =
          read_differently(subject, found.data(), found.size(), scratch);
      // Where the twin reads every code point as the pattern does, it can run on its own, for
      // any anchoring and any pattern that has a twin.
      if (differ_count == 0) {
        p.code = get(re, true, a);
        return p;
      }
      if (a != kSearch || !mixed_ok) return p;
      mixed(re, p, differ, differ_count);
      return p;
    }
    if (!has_ascii_twin || !ascii_fast_path.load(std::memory_order_relaxed)) return p;
    if (a != kSearch || !mixed_ok) {
      if (all_ascii(subject)) {
        p.code = get(re, true, a);
        p.options = PCRE2_NO_UTF_CHECK;
      }
      return p;
    }
    // Beyond one code point in 32 the twin would run in stretches too short to pay.
    const std::size_t max_non_ascii = subject.size() / 32;
    std::vector<std::size_t>& found = scratch;
    found.clear();
    for (std::size_t i = 0; i < subject.size();) {
      if (subject.size() - i >= kAsciiBlock && all_ascii(subject.substr(i, kAsciiBlock))) {
        i += kAsciiBlock;
        continue;
      }
      const std::size_t stop = std::min(subject.size(), i + kAsciiBlock);
      for (; i < stop; ++i) {
        const char32_t c = subject[i];
        if (c < 0x80) continue;
        // Invalid code points go to PCRE2, which reports them.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return p;
        if (found.size() == max_non_ascii) return p;
        found.push_back(i);
      }
    }
    p.options = PCRE2_NO_UTF_CHECK;
    std::vector<std::size_t> filtered;
    const auto [differ, differ_count] =
        read_differently(subject, found.data(), found.size(), filtered);
    if (differ_count == 0) {
      p.code = get(re, true, kSearch);
      return p;
    }
    if (differ != found.data()) found = std::move(filtered);
    mixed(re, p, found.data(), found.size());
    return p;
  }

  // Returns how to try the pattern anchored at single positions of `text` (see try_at()).
  Attempts attempts(const Regex& re, const Text& text, std::vector<std::size_t>& scratch) const {
    Attempts a;
    a.deep = &deep;
    a.code = get(re, false, kAnchored);
    if (!has_ascii_twin || !ascii_fast_path.load(std::memory_order_relaxed)) return a;
    const std::size_t count = text.non_ascii_count();
    const std::vector<std::size_t>& found = text.sparse_non_ascii();
    if (count != 0 && found.size() != count) {
      if (!mixed_ok) return a;
      a.twin = get(re, true, kAnchored);
      a.dense = true;
      a.lookbehind = lookbehind;
      return a;
    }
    const auto [differ, differ_count] =
        read_differently(text.cps(), found.data(), found.size(), scratch);
    if (differ_count == 0) {
      a.code = get(re, true, kAnchored);
      return a;
    }
    if (!mixed_ok) return a;
    a.twin = get(re, true, kAnchored);
    a.differ = differ;
    a.differ_count = differ_count;
    a.lookbehind = lookbehind;
    return a;
  }

  // Makes `p` a search that runs the twin between the non-ASCII code points at `at`.
  void mixed(const Regex& re, Plan& p, const std::size_t* at, std::size_t count) const {
    p.twin = get(re, true, kSearch);
    p.anchored = get(re, false, kAnchored);
    p.lookbehind = lookbehind;
    p.start_bits = start_bits;
    p.non_ascii = at;
    p.non_ascii_size = count;
  }
};

namespace detail {

// Fills Matches from match data, reusing a Match's storage when it is filled again.
struct MatchBuilder {
  static void fill(Match& m, std::u32string_view subject, pcre2_match_data* md,
                   std::size_t groups) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    m.subject_ = subject;
    m.groups_.resize(groups);
    for (std::size_t g = 0; g < groups; ++g) {
      if (ov[2 * g] == PCRE2_UNSET) {
        m.groups_[g] = {Match::npos, Match::npos};
      } else {
        m.groups_[g] = {ov[2 * g], ov[2 * g + 1]};
      }
    }
  }
};

}  // namespace detail

namespace {

Match make_match(std::u32string_view subject, pcre2_match_data* md, std::size_t groups) {
  Match m;
  detail::MatchBuilder::fill(m, subject, md, groups);
  return m;
}

// Iterates as Python's sre does: each search starts where the last match ended; after an empty
// match the next one may not be empty at that same position (PCRE2_NOTEMPTY_ATSTART), but may be
// a non-empty match starting there or an empty match further on. So "a*" over "baaa" gives
// (0,0), (1,4), (4,4), and "a*|b" over "b" gives (0,0), (0,1), (1,1).
// The subject's UTF check runs on the first search only; later searches skip it, which keeps the
// iteration linear in the subject length. `fn` returns false to stop; it gets one Match object
// refilled for every match (it may move from it), so matches cost no allocation of their own.
template <typename Fn>
void iterate(const Plan& plan, detail::MatchDataSlots& slots, uint32_t pairs,
             std::u32string_view subject, std::size_t pos, Fn&& fn) {
  pos = std::min(pos, subject.size());
  MatchDataLease md(slots, pairs);
  uint32_t options = plan.options;
  Match m;
  for (;;) {
    if (!search_once(plan, subject, pos, options, md.get())) return;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    const std::size_t b = ov[0];
    const std::size_t e = ov[1];
    detail::MatchBuilder::fill(m, subject, md.get(), pairs);
    if (!fn(m)) return;
    // \K in a look-ahead can report a match ending before it starts; never move backwards.
    pos = std::max(e, b);
    options = PCRE2_NO_UTF_CHECK | (e == b ? PCRE2_NOTEMPTY_ATSTART : 0u);
    if (e == b && pos >= subject.size()) return;
  }
}

}  // namespace

std::u32string_view Match::group(std::size_t g) const {
  const auto& [b, e] = groups_.at(g);
  if (b == npos) return {};
  return subject_.substr(b, e - b);
}

Regex::Regex(std::u32string_view pattern, int flags)
    : impl_(std::make_unique<Impl>()), pattern_(pattern), flags_(flags) {
  impl_->translated = detail::translate(pattern_, flags_);
  // POSIX classes are kept out: under UCP [:upper:] and [:lower:] become \p{Lu} and \p{Ll}, which
  // ignore IGNORECASE, while the ASCII classes honour it. Any "[:" counts, so an escaped bracket
  // only costs the pattern its fast path.
  impl_->has_ascii_twin =
      (flags_ & ASCII) == 0 && impl_->translated.text.find(U"[:") == std::u32string::npos;
  // Compiled now so that an invalid pattern fails here, not at its first use.
  const pcre2_code* code = impl_->get(*this, false, kSearch);
  const std::u32string& t = impl_->translated.text;
  std::size_t lookbehinds = 0;
  for (std::u32string_view lb : {U"(?<=", U"(?<!"}) {
    for (std::size_t at = t.find(lb); at != std::u32string::npos; at = t.find(lb, at + 1)) {
      ++lookbehinds;
    }
  }
  uint32_t max_lookbehind = 0;
  pcre2_pattern_info(code, PCRE2_INFO_MAXLOOKBEHIND, &max_lookbehind);
  const uint8_t* start_bits = nullptr;
  if (pcre2_pattern_info(code, PCRE2_INFO_FIRSTBITMAP, &start_bits) == 0) {
    impl_->start_bits = start_bits;
  }
  impl_->lookbehind = max_lookbehind;
  impl_->mixed_ok = impl_->has_ascii_twin && lookbehinds <= 1 &&
                    t.find(U"(*") == std::u32string::npos && t.find(U"\\K") == std::u32string::npos;
  uint32_t captures = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
  group_count_ = captures;
  impl_->pairs = captures + 1;
  if ((flags_ & ~kDigitWordFlags) == 0) impl_->digit_word = detail::digit_word_length(pattern_);
  impl_->anchored_ok = t.find(U"(*") == std::u32string::npos &&
                       t.find(U"\\G") == std::u32string::npos &&
                       t.find(U"\\K") == std::u32string::npos;
  if (impl_->anchored_ok) {
    impl_->starts = detail::CandidateScanAccess::derived_from(code);
  }
}

Regex::~Regex() = default;

std::shared_ptr<const Regex> Regex::compile(std::string_view pattern, int flags) {
  return compile(std::u32string_view(utf8_to_utf32(pattern)), flags);
}

std::shared_ptr<const Regex> Regex::compile(std::u32string_view pattern, int flags) {
  // Patterns built at run time (allow lists, escaped word lists) would grow the cache without
  // bound, so it is emptied when full; callers keep their shared_ptr either way.
  static constexpr std::size_t kMaxCached = 4096;
  static std::mutex mu;
  static std::map<std::pair<std::u32string, int>, std::shared_ptr<const Regex>, std::less<>> cache;
  std::pair<std::u32string, int> key(pattern, flags);
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
  }
  // Compiled outside the lock: a slow compile must not stall every other thread. Two threads
  // racing on one new pattern both compile; the first stored wins.
  auto re = std::make_shared<const Regex>(pattern, flags);
  std::lock_guard<std::mutex> lock(mu);
  if (cache.size() >= kMaxCached) cache.clear();
  return cache.emplace(std::move(key), std::move(re)).first->second;
}

std::optional<Match> Regex::search(std::u32string_view subject, std::size_t pos) const {
  return search_in(subject, nullptr, pos);
}

std::optional<Match> Regex::search(const Text& text, std::size_t pos) const {
  return search_in(text.cps(), &text, pos);
}

std::optional<Match> Regex::search_in(std::u32string_view subject, const Text* text,
                                      std::size_t pos) const {
  pos = std::min(pos, subject.size());
  std::vector<std::size_t> scratch;
  const Plan plan = impl_->plan(*this, subject, kSearch, text, scratch);
  MatchDataLease md(impl_->match_data, impl_->pairs);
  if (!search_once(plan, subject, pos, plan.options, md.get())) return std::nullopt;
  return make_match(subject, md.get(), impl_->pairs);
}

std::optional<Match> Regex::match(std::u32string_view subject, std::size_t pos) const {
  pos = std::min(pos, subject.size());
  std::vector<std::size_t> scratch;
  const Plan plan = impl_->plan(*this, subject, kAnchored, nullptr, scratch);
  MatchDataLease md(impl_->match_data, impl_->pairs);
  if (!run(plan.deep, plan.code, subject, pos, plan.options, md.get())) return std::nullopt;
  return make_match(subject, md.get(), impl_->pairs);
}

std::optional<Match> Regex::fullmatch(std::u32string_view subject) const {
  std::vector<std::size_t> scratch;
  const Plan plan = impl_->plan(*this, subject, kFull, nullptr, scratch);
  MatchDataLease md(impl_->match_data, impl_->pairs);
  if (!run(plan.deep, plan.code, subject, 0, plan.options, md.get())) return std::nullopt;
  return make_match(subject, md.get(), impl_->pairs);
}

bool Regex::contains(std::u32string_view subject) const { return contains_in(subject, nullptr); }

bool Regex::contains(const Text& text) const { return contains_in(text.cps(), &text); }

bool Regex::contains_in(std::u32string_view subject, const Text* text) const {
  std::vector<std::size_t> scratch;
  const Plan plan = impl_->plan(*this, subject, kSearch, text, scratch);
  MatchDataLease md(impl_->match_data, impl_->pairs);
  return search_once(plan, subject, 0, plan.options, md.get());
}

void Regex::for_each(std::u32string_view subject, const std::function<bool(const Match&)>& fn,
                     std::size_t pos) const {
  for_each_in(subject, nullptr, fn, pos);
}

void Regex::for_each(const Text& text, const std::function<bool(const Match&)>& fn,
                     std::size_t pos) const {
  for_each_in(text.cps(), &text, fn, pos);
}

void Regex::for_each_in(std::u32string_view subject, const Text* text,
                        const std::function<bool(const Match&)>& fn, std::size_t pos) const {
  std::vector<std::size_t> scratch;
  iterate(impl_->plan(*this, subject, kSearch, text, scratch), impl_->match_data, impl_->pairs,
          subject, pos, [&](Match& m) { return fn(m); });
}

std::size_t Regex::digit_word_length() const noexcept {
  return digit_word_fast_path.load(std::memory_order_relaxed) ? impl_->digit_word : 0;
}

const CandidateScan& Regex::starts() const noexcept { return impl_->starts; }

void Regex::for_each_at(const Text& text, const CandidateScan& scan,
                        const std::function<bool(const Match&)>& fn) const {
  if (!scan.narrows() || !impl_->anchored_ok) return for_each_in(text.cps(), &text, fn, 0);
  std::vector<std::size_t> candidates;
  detail::CandidateScanAccess::find(scan, text.cps(), candidates);
  for_each_at(text, candidates, fn);
  keep_for_reuse(candidates);
}

void Regex::for_each_at(const Text& text, const std::vector<std::size_t>& candidates,
                        const std::function<bool(const Match&)>& fn) const {
  const std::u32string_view subject = text.cps();
  if (!impl_->anchored_ok) return for_each_in(subject, &text, fn, 0);
  if (candidates.empty()) return;
  std::vector<std::size_t> scratch;
  Attempts attempts = impl_->attempts(*this, text, scratch);
  MatchDataLease md(impl_->match_data, impl_->pairs);
  Match m;
  // As finditer: the leftmost start at or after the end of the last match where an attempt
  // succeeds; no match starts anywhere but at a candidate.
  std::size_t resume = 0;
  // A long text's candidates are cache misses each: the code points of one a few candidates on
  // are asked for while this one is tried.
  constexpr std::size_t kAhead = 8;
  const bool ahead = subject.size() >= detail::PREFETCH_MIN_CODE_POINTS;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::size_t p = candidates[i];
    if (ahead && i + kAhead < candidates.size()) {
      detail::prefetch_around(subject.data(), subject.size(), candidates[i + kAhead]);
    }
    if (p < resume) continue;
    if (p > subject.size()) break;
    if (!try_at(attempts, subject, p, md.get())) continue;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    // After an empty match the search knows how iteration goes on; so it takes over from here.
    if (ov[1] <= ov[0]) return for_each_in(subject, &text, fn, p);
    detail::MatchBuilder::fill(m, subject, md.get(), impl_->pairs);
    if (!fn(m)) return;
    resume = ov[1];
  }
}

std::vector<Match> Regex::finditer(std::u32string_view subject, std::size_t pos) const {
  return finditer_in(subject, nullptr, pos);
}

std::vector<Match> Regex::finditer(const Text& text, std::size_t pos) const {
  return finditer_in(text.cps(), &text, pos);
}

std::vector<Match> Regex::finditer_in(std::u32string_view subject, const Text* text,
                                      std::size_t pos) const {
  std::vector<Match> out;
  std::vector<std::size_t> scratch;
  iterate(impl_->plan(*this, subject, kSearch, text, scratch), impl_->match_data, impl_->pairs,
          subject, pos, [&](Match& m) {
            out.push_back(std::move(m));
            return true;
          });
  return out;
}

std::u32string Regex::sub(std::u32string_view replacement, std::u32string_view subject,
                          std::size_t count) const {
  std::u32string out;
  out.reserve(subject.size());
  std::size_t last = 0;
  std::size_t n = 0;
  std::vector<std::size_t> scratch;
  iterate(impl_->plan(*this, subject, kSearch, nullptr, scratch), impl_->match_data, impl_->pairs,
          subject, 0, [&](const Match& m) {
            out.append(subject.substr(last, m.start() - last));
            out.append(replacement);
            last = m.end();
            ++n;
            return count == 0 || n < count;
          });
  out.append(subject.substr(last));
  return out;
}

std::u32string escape(std::u32string_view s) {
  static constexpr std::u32string_view kSpecial = U"()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::u32string out;
  out.reserve(s.size() + s.size() / 4);
  for (char32_t c : s) {
    if (kSpecial.find(c) != std::u32string_view::npos) out.push_back(U'\\');
    out.push_back(c);
  }
  return out;
}

std::string escape(std::string_view utf8) {
  static constexpr std::string_view kSpecial = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 4);
  for (char c : utf8) {
    if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace nubo_host
