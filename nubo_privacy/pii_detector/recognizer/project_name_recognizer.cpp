#include "nubo_privacy/pii_detector/recognizer/project_name_recognizer.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <iterator>
#include <string_view>
#include <utility>

#include "nubo_privacy/pii_detector/constants.hpp"
#include "nubo_privacy/pii_detector/recognizer/letter_pair_lanes.hpp"
#include "nubo_privacy/pii_detector/utils/url_detection.hpp"

namespace nubo_privacy::pii_detector::recognizer {

using presidio_analyzer::Pattern;
using presidio_analyzer::RecognizerResult;

namespace {

// The generic form. It matches case-sensitively whatever the request's flags, so that the
// ordinary word "project" followed by any word ("the project was late") is no project name. "V"
// is the letter of the default name "Project V".
constexpr const char* kGenericProjectForm = R"re((?-i:Project\s(?:V|[A-Z][a-z]+)))re";
constexpr std::string_view kGenericLeadingWord = "Project";
static_assert(std::string_view(kGenericProjectForm).starts_with("(?-i:Project\\s"));

// The maker's default project names, in the order of their regex alternatives. Each is plain
// letters and single spaces, so as a regex fragment it matches only itself (caselessly under
// IGNORECASE).
constexpr std::string_view kDefaultProjectNames[] = {
    "Project V", "Velmora Nexus",   "Nubo Privacy", "Nubo Core",
    "Kepso",     "Velmora Insight", "Lintasdata",   "Merakpay",
};

// Every alternative of the pattern and of the deny list starts with one of these words (the
// generic form with "Project", matched case-sensitively, the others with the first word of a
// default name), so a text containing none of them, compared without regard to case, holds no
// match whatever the request's flags. Checked against the names and the generic form below.
constexpr std::u32string_view kLeadingWords[] = {U"project", U"velmora",    U"nubo",
                                                 U"kepso",   U"lintasdata", U"merakpay"};

// Folds a code point the way caseless matching can pair it with a lower-case ASCII letter: ASCII
// capitals, and the two other code points whose case partner is ASCII (U+017F LONG S for 's',
// U+212A KELVIN SIGN for 'k'). Any other code point is returned as it is, or as 0 when it is
// outside ASCII: it matches no letter either way.
constexpr char32_t fold_to_ascii_letter(char32_t c) noexcept {
  if (c < 0x80) return c >= U'A' && c <= U'Z' ? c + 32 : c;
  if (c == U'\u017F') return U's';
  if (c == U'\u212A') return U'k';
  return 0;
}

// Each leading word is looked for at one letter pair of its own that is rare in running text
// (one table look-up per code point); only where that pair stands is the whole word compared.
struct Anchor {
  std::size_t word;    // index into kLeadingWords
  std::size_t offset;  // where the pair starts in the word
};
constexpr Anchor kAnchors[] = {{0, 2} /* "oj" */, {1, 2} /* "lm" */, {2, 1} /* "ub" */,
                               {3, 2} /* "ps" */, {4, 5} /* "sd" */, {5, 4} /* "kp" */};

constexpr char32_t ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char32_t>(c + 32) : static_cast<char32_t>(c);
}

// True when `name` starts with `word` (lower case), compared without regard to case and followed
// by the end of the name or a space.
constexpr bool leads_with(std::string_view name, std::u32string_view word) noexcept {
  if (name.size() < word.size() || (name.size() > word.size() && name[word.size()] != ' ')) {
    return false;
  }
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (ascii_lower(name[i]) != word[i]) return false;
  }
  return true;
}

constexpr bool led_by_a_leading_word(std::string_view name) noexcept {
  for (const std::u32string_view word : kLeadingWords) {
    if (leads_with(name, word)) return true;
  }
  return false;
}

// The scan is sound only when every default name is a plain literal led by a leading word, the
// generic form is led by one too, and each leading word has exactly one anchor: a pair of its
// own lower-case letters.
constexpr bool anchors_serve_the_names() noexcept {
  for (const std::string_view name : kDefaultProjectNames) {
    for (const char c : name) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ')) return false;
    }
    if (!led_by_a_leading_word(name)) return false;
  }
  if (!led_by_a_leading_word(kGenericLeadingWord)) return false;
  if (std::size(kAnchors) != std::size(kLeadingWords)) return false;
  for (std::size_t w = 0; w < std::size(kLeadingWords); ++w) {
    const std::u32string_view word = kLeadingWords[w];
    std::size_t anchors = 0;
    for (const Anchor& a : kAnchors) {
      if (a.word != w) continue;
      ++anchors;
      if (a.offset + 1 >= word.size()) return false;
      for (const char32_t c : {word[a.offset], word[a.offset + 1]}) {
        if (c < U'a' || c > U'z') return false;
      }
    }
    if (anchors != 1) return false;
  }
  return true;
}
static_assert(anchors_serve_the_names());

// 1 + the index into kAnchors of the pair (first * 128 + second) of folded ASCII code points.
constexpr auto kAnchorOfPair = [] {
  std::array<unsigned char, 128 * 128> table{};
  for (std::size_t k = 0; k < std::size(kAnchors); ++k) {
    const std::u32string_view word = kLeadingWords[kAnchors[k].word];
    const std::size_t offset = kAnchors[k].offset;
    table[word[offset] * 128 + word[offset + 1]] = static_cast<unsigned char>(k + 1);
  }
  return table;
}();

// True when one of kLeadingWords occurs in `text` with its anchor pair at `pair_start`.
bool leading_word_at(std::u32string_view text, std::size_t pair_start) noexcept {
  const char32_t first = fold_to_ascii_letter(text[pair_start]);
  const char32_t second = fold_to_ascii_letter(text[pair_start + 1]);
  if (first >= 0x80 || second >= 0x80 || first == 0 || second == 0) return false;
  const unsigned anchor = kAnchorOfPair[first * 128 + second];
  if (anchor == 0) return false;
  const Anchor& a = kAnchors[anchor - 1];
  const std::u32string_view word = kLeadingWords[a.word];
  if (pair_start < a.offset || pair_start - a.offset + word.size() > text.size()) return false;
  const std::size_t start = pair_start - a.offset;
  std::size_t k = 0;
  while (k < word.size() && fold_to_ascii_letter(text[start + k]) == word[k]) ++k;
  return k == word.size();
}

#if defined(__SSE2__)
// Bit k set when p[k], p[k + 1] (k < 4) may be one of the anchor pairs, in any case, with U+017F
// for 's' and U+212A for 'k'.
inline unsigned anchor_mask(const char32_t* p) noexcept {
  const detail::LetterPairLanes lanes(p);
  __m128i hit = _mm_setzero_si128();
  for (const Anchor& a : kAnchors) {
    const std::u32string_view word = kLeadingWords[a.word];
    hit = _mm_or_si128(hit, _mm_and_si128(lanes.first_letter(word[a.offset]),
                                          lanes.second_letter(word[a.offset + 1])));
  }
  return detail::LetterPairLanes::bits(hit);
}
#endif

// True when one of kLeadingWords occurs in `text`, letters compared without regard to case.
// Each word is found through its anchor pair; four pair positions are looked at at a time.
bool may_name_a_project(std::u32string_view text) noexcept {
  const std::size_t n = text.size();
  if (n < 2) return false;
  std::size_t p = 0;
#if defined(__SSE2__)
  for (; p + 5 <= n; p += 4) {
    for (unsigned mask = anchor_mask(text.data() + p); mask != 0; mask &= mask - 1) {
      if (leading_word_at(text, p + static_cast<std::size_t>(std::countr_zero(mask)))) return true;
    }
  }
#endif
  for (; p + 1 < n; ++p) {
    if (leading_word_at(text, p)) return true;
  }
  return false;
}

const std::vector<std::string>& project_context() {
  static const std::vector<std::string> context = {"Project", "project", "proyek"};
  return context;
}

}  // namespace

const std::vector<std::string>& ProjectNameRecognizer::default_project_names() {
  static const std::vector<std::string> names(std::begin(kDefaultProjectNames),
                                              std::end(kDefaultProjectNames));
  return names;
}

const Pattern& ProjectNameRecognizer::default_pattern() {
  static const Pattern pattern = _generate_patterns({}).front();
  return pattern;
}

std::vector<Pattern> ProjectNameRecognizer::_generate_patterns(
    const std::vector<std::string>& additional_project_names) {
  std::string regex = R"re(\b()re";
  regex += kGenericProjectForm;
  for (const std::string& name : default_project_names()) (regex += '|') += name;
  for (const std::string& name : additional_project_names) (regex += '|') += name;
  regex += R"re()\b)re";
  return {Pattern("Project (medium)", std::move(regex), 0.5)};
}

ProjectNameRecognizer::ProjectNameRecognizer(std::string language,
                                             std::vector<std::string> additional_project_names)
    : PatternRecognizer({
          .supported_entity = std::string(Entities::PROJECT.value()),
          .patterns = _generate_patterns(additional_project_names),
          .supported_language = std::move(language),
          .context = project_context(),
          .deny_list = default_project_names(),
          .name = "ProjectNameRecognizer",
      }),
      default_names_only_(additional_project_names.empty()) {}

std::vector<RecognizerResult> ProjectNameRecognizer::analyze(
    const nubo_host::Text& text, const std::vector<std::string>& entities,
    const presidio_analyzer::NlpArtifacts* nlp_artifacts, std::optional<int> regex_flags) {
  // Most texts name no project: one plain scan spares them both regex passes. Only while the
  // pattern is still the default one (no additional names, and not changed since).
  if (default_names_only_ && patterns().size() == 1 &&
      patterns().front().regex == default_pattern().regex && !may_name_a_project(text.cps())) {
    return {};
  }
  std::vector<RecognizerResult> results =
      PatternRecognizer::analyze(text, entities, nlp_artifacts, regex_flags);
  utils::remove_url_overlaps(results, text.cps());
  return results;
}

}  // namespace nubo_privacy::pii_detector::recognizer
