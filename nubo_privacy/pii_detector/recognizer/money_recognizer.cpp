#include "nubo_privacy/pii_detector/recognizer/money_recognizer.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "nubo_privacy/pii_detector/constants.hpp"
#include "nubo_privacy/pii_detector/recognizer/letter_pair_lanes.hpp"
#include "platform/host/regex.hpp"

namespace nubo_privacy::pii_detector::recognizer {

using presidio_analyzer::Pattern;
using presidio_analyzer::RecognizerResult;

namespace {

// The flags the currency-mark scan below was checked against. Other bits go to the plain search.
constexpr int kScannedFlags =
    nubo_host::IGNORECASE | nubo_host::MULTILINE | nubo_host::DOTALL | nubo_host::VERBOSE | nubo_host::ASCII;

// The currency marks the first pattern accepts: a sign of kSignClass, or a code as written.
constexpr std::string_view kSignClass = R"([\$€£¥])";
constexpr char32_t kSigns[] = {U'$', U'\u20AC', U'\u00A3', U'\u00A5'};
constexpr std::string_view kCurrencyCodes[] = {"USD", "EUR", "GBP", "JPY", "Rp"};

constexpr std::string_view kWithSymbolRegex =
    R"((?<!\d)(?:[\$€£¥]|USD|EUR|GBP|JPY|Rp)\s?(?!0+(?:\.\d+)?$)(?:\d{1,3}(?:[.,]\d{3})*|\d+)(?:\.\d{2})?(?!\d))";
constexpr std::string_view kWithoutSymbolRegex =
    R"(\b(?!0+(?:\.\d+)?$)(?:\d{1,3}(?:[.,]\d{3})*|\d{2,})(?:[.,]\d{2})?\b)";

// True when `regex` holds the mark group "(?:<kSignClass>|<code>|...)" with exactly the codes of
// kCurrencyCodes, in order, and kSignClass lists exactly kSigns: the scan below looks for nothing
// else.
constexpr bool marks_match_the_pattern(std::string_view regex) {
  std::size_t at = regex.find("(?:");
  if (at == std::string_view::npos || regex.substr(at + 3, kSignClass.size()) != kSignClass) {
    return false;
  }
  at += 3 + kSignClass.size();
  for (const std::string_view code : kCurrencyCodes) {
    if (regex.substr(at, 1) != "|" || regex.substr(at + 1, code.size()) != code) return false;
    at += 1 + code.size();
  }
  if (regex.substr(at, 1) != ")") return false;
  // Decodes the class between its brackets (escapes and UTF-8 of at most three bytes).
  std::size_t sign = 0;
  for (std::size_t i = 1; i + 1 < kSignClass.size(); ++sign) {
    if (kSignClass[i] == '\\') ++i;
    const auto b = static_cast<unsigned char>(kSignClass[i]);
    char32_t c = b;
    std::size_t length = 1;
    if (b >= 0xE0) {
      c = b & 0x0Fu;
      length = 3;
    } else if (b >= 0xC0) {
      c = b & 0x1Fu;
      length = 2;
    }
    for (std::size_t k = 1; k < length; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(kSignClass[i + k]) & 0x3Fu);
    }
    i += length;
    if (sign >= std::size(kSigns) || kSigns[sign] != c) return false;
  }
  return sign == std::size(kSigns);
}
static_assert(marks_match_the_pattern(kWithSymbolRegex));

// The lower case of an ASCII letter, 's' for U+017F and 'k' for U+212A (the code points caseless
// matching pairs with ASCII letters), else 0.
constexpr char32_t letter_fold(char32_t c) noexcept {
  if ((c | 0x20) - U'a' < 26u) return c | 0x20;
  if (c == 0x17F) return U's';
  if (c == 0x212A) return U'k';
  return 0;
}

constexpr char32_t lower(char c) noexcept { return static_cast<char32_t>(c | 0x20); }

constexpr bool is_sign(char32_t c) noexcept {
  bool sign = false;
  for (const char32_t s : kSigns) sign |= c == s;
  return sign;
}

// True when the two code points may begin a currency mark: a sign, or the first two letters of a
// code in any case. Branch-free, so that a block of text without a mark is passed over quickly.
constexpr bool may_begin_mark(char32_t c0, char32_t c1) noexcept {
  const char32_t f0 = c0 | 0x20;  // equals an ASCII lower-case letter only for that letter
  const char32_t f1 = c1 | 0x20;
  const auto is = [](char32_t folded, char32_t raw, char32_t letter) {
    return (folded == letter) | ((letter == U's') & (raw == 0x17F)) |
           ((letter == U'k') & (raw == 0x212A));
  };
  bool mark = is_sign(c0);
  for (const std::string_view code : kCurrencyCodes) {
    mark |= is(f0, c0, lower(code[0])) & is(f1, c1, lower(code[1]));
  }
  return mark;
}

// The length of the currency mark the pattern may match at `p` (0 when none may).
std::size_t mark_length(std::u32string_view s, std::size_t p) {
  if (is_sign(s[p])) return 1;
  const auto fold = [&](std::size_t i) { return i < s.size() ? letter_fold(s[i]) : char32_t{0}; };
  for (const std::string_view code : kCurrencyCodes) {
    std::size_t k = 0;
    while (k < code.size() && fold(p + k) == lower(code[k])) ++k;
    if (k == code.size()) return k;
  }
  return 0;
}

// What an amount may be made of: digits (non-ASCII ones too, as \d may match them) and the two
// separators.
constexpr bool may_be_amount(char32_t c) noexcept {
  return (c - U'0' < 10u) | (c == U'.') | (c == U',') | (c >= 0x80);
}

#if defined(__SSE2__)
// Bit k set when may_begin_mark(p[k], p[k + 1]) (k < 4).
inline unsigned mark_mask(const char32_t* p) noexcept {
  const detail::LetterPairLanes lanes(p);
  __m128i hit = _mm_setzero_si128();
  for (const char32_t sign : kSigns) hit = _mm_or_si128(hit, lanes.first_is(sign));
  for (const std::string_view code : kCurrencyCodes) {
    hit = _mm_or_si128(hit, _mm_and_si128(lanes.first_letter(lower(code[0])),
                                          lanes.second_letter(lower(code[1]))));
  }
  return detail::LetterPairLanes::bits(hit);
}
#else
inline unsigned mark_mask(const char32_t* p) noexcept {
  unsigned mask = 0;
  for (unsigned k = 0; k < 4; ++k)
    mask |= static_cast<unsigned>(may_begin_mark(p[k], p[k + 1])) << k;
  return mask;
}
#endif

// Calls fn(p, end) for every position p, ascending, at which the currency-mark pattern may match,
// with `end` past everything an attempt there reads: the mark, one code point for the optional
// \s (or the first digit), the run of what an amount may be made of, and two more code points
// for the final (?!\d) and the `$` of the zero guard (which looks at the end of the text or at
// a line break before it).
template <class Fn>
void for_each_mark(std::u32string_view s, Fn fn) {
  const std::size_t n = s.size();
  const auto visit = [&](std::size_t p) {
    const std::size_t length = mark_length(s, p);
    if (length == 0) return;
    std::size_t end = std::min(n, p + length + 1);
    while (end < n && may_be_amount(s[end])) ++end;
    fn(p, std::min(n, end + 2));
  };
  // Four positions at a time, each with the code point after it; a mark needs digits after it,
  // so it never starts at the last code point.
  std::size_t p = 0;
  for (; p + 5 <= n; p += 4) {
    for (unsigned mask = mark_mask(s.data() + p); mask != 0; mask &= mask - 1) {
      visit(p + static_cast<std::size_t>(std::countr_zero(mask)));
    }
  }
  for (; p + 1 < n; ++p) {
    if (may_begin_mark(s[p], s[p + 1])) visit(p);
  }
}

}  // namespace

const std::vector<std::string>& MoneyRecognizer::STRONG_CONTEXT() {
  static const std::vector<std::string> context{
      "bill",     "bonus",    "budget",      "bunga",     "cicilan",   "cost",       "credit",
      "currency", "debt",     "expense",     "fee",       "financial", "gaji",       "income",
      "invoice",  "loss",     "monetary",    "payment",   "pemasukan", "pendapatan", "pengeluaran",
      "pesangon", "pinjaman", "pph",         "price",     "profit",    "receipt",    "revenue",
      "salary",   "THP",      "transaction", "tunjangan",
  };
  return context;
}

// The zero guard at the start of each amount rejects amounts that are zero up to the end of
// their line, so "$0.00" alone is no amount while "$0 ongkir" still is.
const std::vector<Pattern>& MoneyRecognizer::_money_patterns() {
  static const std::vector<Pattern> patterns{
      Pattern("MONEY_WITH_SYMBOL", std::string(kWithSymbolRegex), 0.7),
      Pattern("MONEY_WITHOUT_SYMBOL", std::string(kWithoutSymbolRegex), 0.01),
  };
  return patterns;
}

MoneyRecognizer::MoneyRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = std::string(Entities::MONEY),
          .patterns = _money_patterns(),
          .supported_language = std::move(language),
          .context = STRONG_CONTEXT(),
          .name = "MoneyRecognizer",
      }) {}

std::vector<RecognizerResult> MoneyRecognizer::analyze(
    const nubo_host::Text& text, const std::vector<std::string>& entities,
    const presidio_analyzer::NlpArtifacts* nlp_artifacts, std::optional<int> regex_flags) {
  const int flags = regex_flags.value_or(global_regex_flags());
  const bool own_patterns = patterns().size() == 2 && patterns()[0].regex == kWithSymbolRegex &&
                            patterns()[1].regex == kWithoutSymbolRegex;
  if (!own_patterns || (flags & ~kScannedFlags) != 0 || !deny_list().empty() ||
      (!entities.empty() &&
       std::find(entities.begin(), entities.end(), supported_entities.front()) == entities.end())) {
    return PatternRecognizer::analyze(text, entities, nlp_artifacts, regex_flags);
  }
  std::vector<RecognizerResult> results;
  const std::u32string_view s(text.cps());
  {
    // As finditer: the leftmost position at or after the end of the last match where an anchored
    // match succeeds; no match starts anywhere but at a mark.
    const Pattern& pattern = patterns()[0];
    std::shared_ptr<const nubo_host::Regex> holder;
    const nubo_host::Regex& re = pattern.compiled_for(flags, holder);
    std::optional<presidio_analyzer::AnalysisExplanation> explanation;
    std::size_t resume = 0;
    for_each_mark(s, [&](std::size_t p, std::size_t end) {
      if (p < resume) return;
      // One code point before the mark for the look-behind.
      const std::size_t from = p - std::min<std::size_t>(p, 1);
      const std::optional<nubo_host::Match> m = re.match(s.substr(from, end - from), p - from);
      if (!m) return;
      resume = from + m->end();
      add_match_result(text, pattern, flags, true, from + m->start(), from + m->end(), explanation,
                       results);
    });
  }
  const Pattern& pattern = patterns()[1];
  // Every match of the plain-amount pattern keeps the pattern's score (nothing validates it):
  // when the analysis would drop all of them wherever they stand, none is looked for.
  if (presidio_analyzer::detail::MatchGate* gate = presidio_analyzer::detail::match_gate_for(*this);
      gate != nullptr && !gate->may_admit_within(0, s.size(), pattern.score)) {
    return results;
  }
  std::shared_ptr<const nubo_host::Regex> holder;
  const nubo_host::Regex& re = pattern.compiled_for(flags, holder);
  std::optional<presidio_analyzer::AnalysisExplanation> explanation;
  re.for_each(text, [&](const nubo_host::Match& m) {
    add_match_result(text, pattern, flags, true, m.start(), m.end(), explanation, results);
    return true;
  });
  return results;
}

}  // namespace nubo_privacy::pii_detector::recognizer
