// DigitWords: the index of a text's words made only of digits, which answers patterns written
// exactly as \b\d{N}\b without running PCRE2.
#include <array>
#include <atomic>
#include <memory>
#include <new>
#include <utility>

#include "platform/host/detail/fast_path_switches.hpp"
#include "platform/host/detail/large_buffers.hpp"
#include "platform/host/detail/regex_internal.hpp"
#include "platform/host/detail/text_marks.hpp"
#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"

namespace nubo_host::detail {
std::atomic<bool> digit_word_fast_path{true};

std::size_t digit_word_length(std::u32string_view pattern) noexcept {
  constexpr std::u32string_view head = U"\\b\\d{";
  constexpr std::u32string_view tail = U"}\\b";
  if (pattern.size() <= head.size() + tail.size() || pattern.substr(0, head.size()) != head ||
      pattern.substr(pattern.size() - tail.size()) != tail) {
    return 0;
  }
  const std::u32string_view count =
      pattern.substr(head.size(), pattern.size() - head.size() - tail.size());
  if (count.size() > 2 || count[0] == U'0') return 0;
  std::size_t n = 0;
  for (char32_t c : count) {
    if (c < U'0' || c > U'9') return 0;
    n = n * 10 + (c - U'0');
  }
  return n <= DigitWords::MAX_LENGTH ? n : 0;
}

namespace {

// How \w and \d read a code point: not a word character, a word character but no digit, a digit
// (every digit is a word character, with or without Unicode classes).
enum WordClass : uint8_t { kNonWord = 0, kWordNotDigit = 1, kDigit = 2 };

constexpr std::array<uint8_t, 128> kAsciiWordClass = [] {
  std::array<uint8_t, 128> t{};
  for (char32_t c = 0; c < 128; ++c) {
    if (c >= U'0' && c <= U'9') {
      t[c] = kDigit;
    } else if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'_') {
      t[c] = kWordNotDigit;
    }
  }
  return t;
}();

// The class of code point `c` (128 or above, valid) as PCRE2 reads \w and \d in UTF mode, with
// Unicode classes or (`ascii`) without. Asked of PCRE2 itself, so that the answer follows its
// Unicode tables and version exactly; answers are cached.
WordClass non_ascii_word_class(char32_t c, bool ascii) {
  // 0 = not yet known, else the class plus one.
  static std::atomic<uint8_t> known[2][0x110000];
  const uint8_t k = known[ascii ? 1 : 0][c].load(std::memory_order_relaxed);
  if (k != 0) return static_cast<WordClass>(k - 1);
  struct Classes {
    CodePtr word[2], digit[2];
  };
  static const Classes classes = [] {
    const auto compile_class = [](std::u32string_view p, uint32_t options) {
      int err = 0;
      PCRE2_SIZE at = 0;
      pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(), options,
                                       &err, &at, nullptr);
      if (code == nullptr) throw std::bad_alloc();
      return CodePtr(code);
    };
    return Classes{
        {compile_class(U"\\w", PCRE2_UTF | PCRE2_UCP), compile_class(U"\\w", PCRE2_UTF)},
        {compile_class(U"\\d", PCRE2_UTF | PCRE2_UCP), compile_class(U"\\d", PCRE2_UTF)}};
  }();
  pcre2_match_data* md = pcre2_match_data_create(1, nullptr);
  if (md == nullptr) throw std::bad_alloc();
  const char32_t subject[1] = {c};
  const auto matches = [&](const CodePtr& code) {
    return pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(subject), 1, 0, PCRE2_ANCHORED, md,
                       nullptr) >= 0;
  };
  const int mode = ascii ? 1 : 0;
  WordClass cls = kNonWord;
  if (matches(classes.digit[mode])) {
    cls = kDigit;
  } else if (matches(classes.word[mode])) {
    cls = kWordNotDigit;
  }
  pcre2_match_data_free(md);
  known[mode][c].store(static_cast<uint8_t>(cls + 1), std::memory_order_relaxed);
  return cls;
}

}  // namespace

void set_digit_word_fast_path(bool enabled) noexcept {
  digit_word_fast_path.store(enabled, std::memory_order_relaxed);
}

}  // namespace nubo_host::detail

namespace nubo_host {

using detail::kDigit;
using detail::kNonWord;
using detail::WordClass;

template <class NextCandidate>
void DigitWords::index(std::u32string_view s, bool ascii, NextCandidate next_candidate) {
  const auto word_class = [ascii](char32_t c) {
    return c < 0x80 ? static_cast<WordClass>(detail::kAsciiWordClass[c])
                    : detail::non_ascii_word_class(c, ascii);
  };
  LargeVector<std::pair<std::size_t, std::size_t>> found;  // (length, start)
  const std::size_t n = s.size();
  std::size_t i = 0;
  for (;;) {
    i = next_candidate(i);
    if (i >= n) break;
    if (word_class(s[i]) != kDigit) {
      ++i;
      continue;
    }
    // A word character before this digit belongs to the same word, and it is no digit (an
    // earlier digit would have brought the scan through the whole word already).
    const std::size_t start = i;
    bool digits_only = start == 0 || word_class(s[start - 1]) == kNonWord;
    for (++i; i < n; ++i) {
      const WordClass k = word_class(s[i]);
      if (k == kNonWord) break;
      digits_only = digits_only && k == kDigit;
    }
    if (digits_only && i - start <= MAX_LENGTH) {
      grow_large(found);
      found.emplace_back(i - start, start);
    }
  }
  for (const auto& [length, start] : found) ++offsets_[length + 1];
  for (std::size_t k = 1; k < offsets_.size(); ++k) offsets_[k] += offsets_[k - 1];
  reserve_large(starts_, found.size());
  starts_.resize(found.size());
  std::array<std::size_t, MAX_LENGTH + 2> next = offsets_;
  for (const auto& [length, start] : found) starts_[next[length]++] = start;
  keep_for_reuse(found);
}

DigitWords::DigitWords(std::u32string_view s, bool ascii) {
  // Only an ASCII digit or a code point of 128 and above can be a digit.
  const auto may_be_digit = [](char32_t c) { return c - U'0' < 10u || c >= 0x80; };
  const std::size_t n = s.size();
  index(s, ascii, [&](std::size_t i) {
    // Blocks without a candidate are passed over branch-free, which the compiler vectorises.
    constexpr std::size_t kBlock = 16;
    while (n - i >= kBlock) {
      bool any = false;
      for (std::size_t k = 0; k < kBlock; ++k) any |= may_be_digit(s[i + k]);
      if (any) break;
      i += kBlock;
    }
    while (i < n && !may_be_digit(s[i])) ++i;
    return i;
  });
}

DigitWords detail::digit_words_from_marks(std::u32string_view s, bool ascii,
                                          const TextMarks& marks) {
  // A candidate of the scan above is an ASCII digit or a code point of 128 and above; the scan
  // asks for the next one only after a code point that is no digit, so the digit it finds first
  // is the first of a run of them: a mark.
  TextMarks::Walk walk(marks, TextMarks::kDigits | TextMarks::kNonAscii);
  DigitWords words;
  words.index(s, ascii, [&](std::size_t i) { return walk.next(i, s.size()); });
  return words;
}

DigitWords::~DigitWords() { keep_for_reuse(starts_); }

std::span<const std::size_t> DigitWords::of_length(std::size_t length) const noexcept {
  if (length == 0 || length > MAX_LENGTH) return {};
  return {starts_.data() + offsets_[length], offsets_[length + 1] - offsets_[length]};
}

}  // namespace nubo_host
