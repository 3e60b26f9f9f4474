#include "platform/presidio_analyzer/phone_recognizer.hpp"

#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/detail/large_buffers.hpp"
#include "platform/host/detail/prefetch.hpp"
#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/detail/match_gate.hpp"
#include "platform/presidio_analyzer/detail/phone_number_finder.hpp"
#include "platform/presidio_analyzer/detail/phone_region_rules.hpp"
#include "platform/presidio_analyzer/detail/predefined_scans.hpp"

namespace presidio_analyzer {

using detail::is_ascii_digit;
using detail::requested;

namespace {

// ---------------------------------------------------------------------------------------------
// Phone numbers

// Neither libphonenumber's matcher nor the finder that reproduces it sees the whole text: phone
// numbers are clusters of digits with short non-letter gaps, and only those clusters, with the few
// characters the matcher inspects around a candidate (a leading "+" or "(", the characters just
// before and after), are handed to them, the finder first.
constexpr std::size_t kPhoneGap = 4;
constexpr std::size_t kPhoneMarginBefore = 3;
constexpr std::size_t kPhoneMarginAfter = 3;
// The most digits a number can be written with: an international prefix, a calling code of at
// most three digits and seventeen national digits.
constexpr std::size_t kMaxPhoneRun = 24;
// The most candidates libphonenumber's matcher may try in one window.
constexpr int kMaxMatcherTries = 65535;
// The longest extension word ("extension").
constexpr std::size_t kLongestExtensionWord = 9;

// What a region allows for a number written without "+", so that digit clusters that cannot hold a
// number of the region are not looked at for it:
// - `min_digits`: fewest digits of a valid number, found by asking libphonenumber about every
//   digit string of up to seven digits (Germany has valid numbers of four digits, the United
//   States, Britain and Indonesia of seven, India none below eight);
// - `max_national`: most digits of a national significant number;
// - `country_code`: the calling code, which may stand before the national number without "+";
// - `prefix_required`: every valid number of the region must be written with its trunk prefix
//   "0" (or the calling code) unless it starts with "+";
// - `min_plain_digits`: fewest digits of a number the matcher finds written as a bare run that
//   starts with "2" to "9" and not with the calling code (Germany's bare four- and five-digit
//   numbers all start with "1", found by asking libphonenumber about every such string of up to
//   six digits).
// Unknown regions get the library's bounds (at least two digits, at most seventeen national
// digits after a calling code of at most three).
// Declared in a detail header so that a test can hold the table against the linked
// libphonenumber: an upgrade that makes a bound too tight fails there.
using RegionRules = detail::PhoneRegionRules;

constexpr RegionRules kRegionRules[] = {
    {"ID", 7, 13, "62", false, 7}, {"US", 7, 10, "1", false, 7},  {"GB", 7, 10, "44", true, 7},
    {"DE", 4, 15, "49", false, 6}, {"IN", 8, 13, "91", false, 8},
};

RegionRules rules_for(const std::string& region) {
  for (const RegionRules& r : kRegionRules) {
    if (r.region == region) return r;
  }
  return {"", 2, 17, "", false, 2};
}

struct PhoneWindow {
  std::size_t begin;
  std::size_t end;
  std::size_t first_digit;
  std::size_t last_digit;
  std::size_t digits;  // most digits in one cluster of the window
  bool plus;           // a "+" precedes a cluster
  bool bare;           // one cluster, all digits, no "+": [first_digit, last_digit] is the run
};

// nubo_host::isdigit and nubo_host::isalpha with the ASCII answer inlined: the window scan asks
// about every character of the text.
bool phone_digit(char32_t c) { return c < 0x80 ? c >= U'0' && c <= U'9' : nubo_host::isdigit(c); }
bool phone_letter(char32_t c) {
  return c < 0x80 ? (c | 0x20) >= U'a' && (c | 0x20) <= U'z' : nubo_host::isalpha(c);
}

// Where a stretch of text between two digit clusters may be cut so that libphonenumber's matcher
// finds in the two sides, each read up to and including the cut, what it finds in the whole
// stretch: a code point that no candidate of the matcher holds. Its candidates hold digits, its
// punctuation and the words that mark an extension ("ext", "extn", "extension", "anexo", "int",
// "x"), and it reads one code point around a candidate. So a line break or an ASCII symbol such
// as "|" or "@" is such a point, and so is the first letter of a run of ASCII letters that is no
// extension word (a run touching a non-ASCII letter may be part of a word such as "extensión" and
// is left alone). Returns the first such point in [from, to), or `to`.
std::size_t first_cut(const std::u32string& cps, std::size_t from, std::size_t to) {
  // Every ASCII spelling of the extension words: "x", "int", "anexo", and "ext", "extn",
  // "extension" with or without the "e" and with "ensi", "ensio" or "ensin" for "ension".
  static constexpr std::u32string_view kExtensionWords[] = {
      U"x",        U"int",     U"anexo",    U"xt",       U"ext",
      U"xtn",      U"extn",    U"xtensi",   U"extensi",  U"xtensin",
      U"extensin", U"xtensio", U"extensio", U"xtension", U"extension"};
  // ASCII symbols that are neither its punctuation nor part of an extension mark.
  static constexpr std::string_view kNeverInCandidate = "!\"$%&'*<>?@\\^_`{|}";
  const auto ascii_letter = [](char32_t c) { return c < 0x80 && phone_letter(c); };
  for (std::size_t k = from; k < to; ++k) {
    const char32_t c = cps[k];
    if (c == U'\n' || c == U'\r' ||
        (c < 0x80 && kNeverInCandidate.find(static_cast<char>(c)) != std::string_view::npos)) {
      return k;
    }
    if (!ascii_letter(c)) continue;
    std::size_t end = k;
    while (end < cps.size() && ascii_letter(cps[end])) ++end;
    const bool touches_other_letter =
        (k > 0 && cps[k - 1] >= 0x80 && phone_letter(cps[k - 1])) ||
        (end < cps.size() && cps[end] >= 0x80 && phone_letter(cps[end]));
    bool extension = false;
    if (end - k <= kLongestExtensionWord) {
      char32_t folded[kLongestExtensionWord];
      for (std::size_t i = k; i < end; ++i) folded[i - k] = cps[i] | 0x20;
      const std::u32string_view word(folded, end - k);
      for (const std::u32string_view w : kExtensionWords) extension = extension || w == word;
    }
    if (!touches_other_letter && !extension) return k;
    k = end - 1;
  }
  return to;
}

// Returns the windows, in text order. Windows that touch merge, unless they can be cut between
// their digits (see first_cut): then the first ends just after the cut and the next starts at
// it. So a window spans at most one stretch of text between such code points, and a list of names
// and numbers gives one window per entry, not one for the whole list.
// With `marks`, the scan skips from one cluster to the next through them: a digit there is the
// first of a run of ASCII digits or a code point of 128 or above.
// The list is freed when done with, not kept for reuse: it is done with while the analysis still
// grows, and kept it would stay resident through the analysis' peak.
nubo_host::LargeVector<PhoneWindow> phone_windows(const std::u32string& cps, std::size_t min_digits,
                                                  const nubo_host::detail::TextMarks* marks) {
  using nubo_host::detail::TextMarks;
  nubo_host::ReusedBuffer<nubo_host::LargeVector<PhoneWindow>> windows;
  const std::size_t n = cps.size();
  std::optional<TextMarks::Walk> walk;
  if (marks != nullptr) walk.emplace(*marks, TextMarks::kDigits | TextMarks::kNonAscii);
  std::size_t i = 0;
  while (i < n) {
    // Every code point before i is no digit or belongs to a cluster already read.
    if (walk) i = walk->next(i, n);
    if (i >= n) break;
    if (!phone_digit(cps[i])) {
      ++i;
      continue;
    }
    const std::size_t first = i;
    std::size_t last = i;
    std::size_t digits = 0;
    std::size_t gap = 0;
    for (std::size_t j = i; j < n; ++j) {
      const char32_t c = cps[j];
      if (phone_digit(c)) {
        ++digits;
        last = j;
        gap = 0;
      } else if (phone_letter(c) || ++gap > kPhoneGap) {
        break;
      }
    }
    i = last + 1;
    if (digits < min_digits) continue;
    std::size_t begin = first > kPhoneMarginBefore ? first - kPhoneMarginBefore : 0;
    const std::size_t end = std::min(n, last + 1 + kPhoneMarginAfter);
    bool merge = !windows.empty() && begin <= windows.back().end;
    if (merge) {
      PhoneWindow& w = windows.back();
      const std::size_t cut = first_cut(cps, w.last_digit + 1, first);
      if (cut < first) {
        // Each side sees the text up to the cut, as it would in the merged window.
        w.end = cut + 1;
        begin = cut;
        merge = false;
      }
    }
    bool plus = false;
    for (std::size_t k = begin; k < first; ++k)
      plus = plus || cps[k] == U'+' || cps[k] == U'\uFF0B';
    if (merge) {
      PhoneWindow& w = windows.back();
      w.end = end;
      w.last_digit = last;
      w.digits = std::max(w.digits, digits);
      w.plus = w.plus || plus;
      w.bare = false;
    } else {
      windows.push_back(
          {begin, end, first, last, digits, plus, !plus && last + 1 - first == digits});
    }
  }
  return windows.release();
}

// True when a window that is one plain run of digits cannot hold a number of the region. A run
// that starts with neither "0" (trunk or international prefix) nor the calling code can only be
// the national number itself, so its length decides, and in regions that require the trunk
// prefix it cannot be valid at all. Other runs are left to libphonenumber unless longer than any
// number can be.
bool bare_run_excluded(const RegionRules& rules, std::u32string_view run) {
  if (run.size() > kMaxPhoneRun) return true;
  if (std::any_of(run.begin(), run.end(), [](char32_t c) { return !is_ascii_digit(c); })) {
    return false;
  }
  const std::string_view cc = rules.country_code;
  const bool after_cc =
      cc.empty() || (run.size() > cc.size() &&
                     std::equal(cc.begin(), cc.end(), run.begin(),
                                [](char a, char32_t b) { return static_cast<char32_t>(a) == b; }));
  if (run.front() == U'0' || after_cc) return false;
  if (run.front() != U'1' && run.size() < rules.min_plain_digits) return true;
  return rules.prefix_required || run.size() > rules.max_national;
}

std::size_t code_points_in(std::string_view utf8) {
  std::size_t count = 0;
  for (char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

detail::PhoneRegionRules detail::phone_region_rules(const std::string& region) {
  return rules_for(region);
}

const std::vector<std::string>& PhoneRecognizer::default_supported_regions() {
  // Indonesia first (it names the region of numbers several regions accept), then the foreign
  // numbers most often written without "+" in Indonesian and English business text. Every region
  // costs a lookup per digit cluster; "+" numbers of any country are found
  // whatever the list, and Canada's +1 numbers through the "US" rules (libphonenumber validates
  // against the whole calling code).
  static const std::vector<std::string> regions = {"ID", "US", "GB", "DE", "IN"};
  return regions;
}

PhoneRecognizer::PhoneRecognizer(std::string language, std::vector<std::string> supported_regions)
    : EntityRecognizer({
          .supported_entities = {"PHONE_NUMBER"},
          .name = "PhoneRecognizer",
          .supported_language = std::move(language),
          .context = {"phone", "number", "telephone", "cell", "cellphone", "mobile", "call",
                      "telepon", "telp", "ponsel", "handphone", "hp", "whatsapp", "wa"},
      }),
      supported_regions_(std::move(supported_regions)) {
  as_phone_ = this;
  for (const std::string& region : supported_regions_) {
    explanations_.push_back("Recognized as " + region +
                            " region phone number, using PhoneRecognizer");
  }
  min_digits_ = supported_regions_.empty() ? 0 : std::numeric_limits<std::size_t>::max();
  for (const std::string& region : supported_regions_) {
    const RegionRules rules = rules_for(region);
    region_min_digits_.push_back(rules.min_digits);
    finder_regions_.push_back(detail::PhoneNumberFinder::instance().region_index(region));
    min_digits_ = std::min(min_digits_, rules.min_digits);
  }
}

std::vector<RecognizerResult> PhoneRecognizer::analyze(const nubo_host::Text& text,
                                                       const std::vector<std::string>& entities,
                                                       const NlpArtifacts* /*nlp_artifacts*/) {
  return find(text, entities, nullptr, nullptr);
}

std::vector<RecognizerResult> PhoneRecognizer::find(const nubo_host::Text& text,
                                                    const std::vector<std::string>& entities,
                                                    detail::MatchGate* gate,
                                                    detail::TextIndexes* indexes) const {
  nubo_host::ReusedBuffer<std::vector<RecognizerResult>> results;
  if (!requested(*this, entities) || supported_regions_.empty()) return {};
  using i18n::phonenumbers::PhoneNumberMatch;
  using i18n::phonenumbers::PhoneNumberMatcher;
  using i18n::phonenumbers::PhoneNumberUtil;
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  const detail::PhoneNumberFinder& finder = detail::PhoneNumberFinder::instance();
  struct Found {
    std::size_t offset;  // code points from the window's start
    std::size_t length;
    std::size_t region;
  };
  std::vector<Found> hits;
  // The numbers of one region share its explanation, made on the first of them.
  std::vector<std::shared_ptr<const AnalysisExplanation>> explained;
  std::vector<detail::PhoneNumberFinder::Found> found;
  std::string key;
  // Every number scores SCORE: when the analysis would drop it wherever it stands, no window is
  // looked for.
  if (gate != nullptr && !gate->may_admit_within(0, text.size(), SCORE)) return {};
  const auto windows =
      phone_windows(text.cps(), min_digits_, indexes != nullptr ? &indexes->marks() : nullptr);
  // The windows lie scattered over the text, out of the cache in a long one by now: the code
  // points of one a few windows on are asked for while this one is read.
  constexpr std::size_t kAhead = 8;
  const std::u32string& cps = text.cps();
  const bool ahead = cps.size() >= nubo_host::detail::PREFETCH_MIN_CODE_POINTS;
  for (std::size_t at = 0; at < windows.size(); ++at) {
    const PhoneWindow& window = windows[at];
    if (ahead && at + kAhead < windows.size()) {
      nubo_host::detail::prefetch_around(cps.data(), cps.size(), windows[at + kAhead].begin);
    }
    // Every number found in a window lies within it and scores SCORE.
    if (gate != nullptr && !gate->may_admit_within(window.begin, window.end, SCORE)) continue;
    const std::u32string_view run = text.slice32(window.first_digit, window.last_digit + 1);
    std::optional<detail::PhoneNumberFinder::Window> reading;
    bool key_ready = false;
    hits.clear();
    bool ran = false;
    for (std::size_t r = 0; r < supported_regions_.size(); ++r) {
      // A "+" number is found whatever the region, so one region is always tried for it.
      const bool last_chance = window.plus && !ran && r + 1 == supported_regions_.size();
      if (!last_chance) {
        if (window.digits < region_min_digits_[r]) continue;
        if (window.bare && bare_run_excluded(rules_for(supported_regions_[r]), run)) continue;
      }
      ran = true;
      bool covered = false;
      auto add = [&](std::size_t offset, std::size_t length) {
        hits.push_back({offset, length, r});
        covered = covered || (window.begin + offset <= window.first_digit &&
                              window.last_digit < window.begin + offset + length);
      };
      found.clear();
      if (!reading) reading = finder.read(text.slice32(window.begin, window.end));
      if (finder.find(*reading, finder_regions_[r], found)) {
        for (const auto& f : found) add(f.start, f.length);
      } else {
        if (!key_ready) {
          key = text.slice(window.begin, window.end);
          key_ready = true;
        }
        PhoneNumberMatcher matcher(util, key, supported_regions_[r], PhoneNumberMatcher::VALID,
                                   kMaxMatcherTries);
        // Matches come in text order: code points are counted on from the previous one.
        const std::string_view w(key);
        std::size_t counted_bytes = 0;
        std::size_t counted = 0;
        while (matcher.HasNext()) {
          PhoneNumberMatch match;
          if (!matcher.Next(&match)) break;
          const auto byte_start = static_cast<std::size_t>(match.start());
          if (byte_start < counted_bytes) {
            counted_bytes = 0;
            counted = 0;
          }
          counted += code_points_in(w.substr(counted_bytes, byte_start - counted_bytes));
          counted_bytes = byte_start;
          add(counted,
              code_points_in(w.substr(byte_start, static_cast<std::size_t>(match.length()))));
        }
      }
      // Candidate extraction does not depend on the region: once one number spans every digit
      // of the window, another region can only find that span again or parts of it, which
      // de-duplication drops anyway.
      if (covered) break;
    }
    // Regions find the same number again; windows are disjoint and in text order, so sorting
    // and de-duplicating within the window orders the whole list.
    std::stable_sort(hits.begin(), hits.end(), [](const Found& a, const Found& b) {
      return a.offset != b.offset ? a.offset < b.offset : a.length > b.length;
    });
    // Equal spans, and spans inside an earlier one, carry nothing new. Every earlier span starts
    // at or before this one, so it lies inside one of them exactly when one ends at or after it.
    std::size_t reach = 0;
    for (std::size_t k = 0; k < hits.size(); ++k) {
      const Found& f = hits[k];
      const bool inside = k > 0 && f.offset + f.length <= reach;
      reach = std::max(reach, f.offset + f.length);
      if (inside) continue;
      RecognizerResult& res = results.emplace_back();
      res.entity_type = "PHONE_NUMBER";
      res.start = window.begin + f.offset;
      res.end = res.start + f.length;
      res.score = SCORE;
      if (explained.empty()) explained.resize(explanations_.size());
      std::shared_ptr<const AnalysisExplanation>& explanation = explained[f.region];
      if (!explanation) {
        explanation = std::make_shared<const AnalysisExplanation>(
            AnalysisExplanation::make(name, SCORE, explanations_[f.region]));
      }
      res.analysis_explanation = explanation;
    }
  }
  return results.release();
}

}  // namespace presidio_analyzer
