#include "platform/presidio_analyzer/detail/phone_number_finder.hpp"

#include <phonenumbers/phonemetadata.pb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>

#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>

#include "platform/host/detail/match_data_slots.hpp"
#include "platform/host/regex.hpp"

// libphonenumber keeps its metadata as one serialised PhoneMetadataCollection and exports these
// two accessors without declaring them in an installed header.
namespace i18n::phonenumbers {
int metadata_size();
const void* metadata_get();
}  // namespace i18n::phonenumbers

namespace presidio_analyzer::detail {

namespace {

using i18n::phonenumbers::NumberFormat;
using i18n::phonenumbers::PhoneMetadata;
using i18n::phonenumbers::PhoneMetadataCollection;
using i18n::phonenumbers::PhoneNumberDesc;

// National significant numbers have 2 to 17 digits; calling codes 1 to 3; the parser refuses
// longer input outright.
constexpr std::size_t kMinNsn = 2;
constexpr std::size_t kMaxNsn = 17;
constexpr std::size_t kMaxCallingCode = 3;
constexpr std::size_t kMaxInput = 250;

// One match: the spans of the whole match and of the first group (npos when it took no part).
struct Span {
  std::size_t bounds[4];
  std::size_t start(std::size_t group = 0) const { return bounds[2 * group]; }
  std::size_t end(std::size_t group = 0) const { return bounds[2 * group + 1]; }
};

// A pattern over the plain ASCII text of the windows the finder takes, run straight on PCRE2's
// JIT. On such subjects the matcher's patterns need neither Unicode classes nor the rewriting to
// Python's syntax that nubo_host::Regex does, and its per-call planning would cost more than these
// short matches. Written in PCRE2's syntax: "\z" is the end of the subject.
class AsciiPattern {
 public:
  // Groups a match reports; patterns with more report the first ones only.
  static constexpr std::size_t kMaxGroups = 63;

  explicit AsciiPattern(const std::string& pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    std::u32string wide(pattern.begin(), pattern.end());
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(wide.data()), wide.size(), 0, &error,
                          &offset, nullptr);
    if (code_ == nullptr) throw nubo_host::RegexError("phone metadata pattern does not compile");
    jit_ = pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE) == 0;
    if (!jit_) slots().stop_keeping();
    if (pattern.starts_with("\\A")) learn_beginnings();
  }
  ~AsciiPattern() { pcre2_code_free(code_); }
  AsciiPattern(const AsciiPattern&) = delete;
  AsciiPattern& operator=(const AsciiPattern&) = delete;

  // The leftmost match starting at or after `pos` (look-behind sees the text before it).
  std::optional<Span> search(std::u32string_view subject, std::size_t pos = 0) const {
    const MatchData data;
    if (!run(subject, pos, data.data)) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.data);
    Span s{};
    for (int i = 0; i < 4; ++i) {
      s.bounds[i] = ovector[i] == PCRE2_UNSET ? nubo_host::Match::npos : ovector[i];
    }
    return s;
  }

  bool contains(std::u32string_view subject) const {
    const MatchData data;
    return run(subject, 0, data.data);
  }

  // For a pattern whose groups mark its alternatives: the number of the first group set by the
  // match, 0 when there is no match (or no group took part).
  std::size_t first_group(std::u32string_view subject) const {
    const MatchData data;
    if (!run(subject, 0, data.data)) return 0;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.data);
    const std::size_t pairs = pcre2_get_ovector_count(data.data);
    for (std::size_t g = 1; g < pairs; ++g) {
      if (ovector[2 * g] != PCRE2_UNSET) return g;
    }
    return 0;
  }

 private:
  // Match data for one match, of kMaxGroups + 1 pairs, kept for the next match of any of the
  // finder's patterns on any thread.
  struct MatchData {
    MatchData() : lease(slots(), kMaxGroups + 1) {}
    nubo_host::detail::MatchDataLease lease;
    pcre2_match_data* const data = lease.get();
  };

  // Never destroyed: patterns destroyed late in the process's exit may still give data back.
  static nubo_host::detail::MatchDataSlots& slots() {
    static auto* const all = new nubo_host::detail::MatchDataSlots();
    return *all;
  }

  static int digit(char32_t c) { return c >= U'0' && c <= U'9' ? static_cast<int>(c - U'0') : -1; }

  // For a pattern anchored at the subject's start: which one- and two-digit beginnings a match
  // can have, asked once of PCRE2's partial matching (no match even as a partial one means no
  // subject with that beginning matches). Most digit strings are then turned away without a
  // match.
  void learn_beginnings() {
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    auto viable = [&](std::u32string_view s) {
      const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0,
                                 PCRE2_PARTIAL_HARD, data, nullptr);
      return rc != PCRE2_ERROR_NOMATCH;  // undecided counts as viable
    };
    for (int a = 0; a < 10; ++a) {
      const char32_t one[] = {static_cast<char32_t>(U'0' + a)};
      viable1_[static_cast<std::size_t>(a)] = viable({one, 1});
      for (int b = 0; b < 10; ++b) {
        const char32_t two[] = {one[0], static_cast<char32_t>(U'0' + b)};
        viable2_[static_cast<std::size_t>(a * 10 + b)] = viable({two, 2});
      }
    }
    pcre2_match_data_free(data);
    anchored_ = true;
  }

  // False when the subject's first digits rule out every match.
  bool may_match(std::u32string_view subject, std::size_t pos) const {
    if (!anchored_ || pos != 0 || subject.empty()) return true;
    const int a = digit(subject[0]);
    if (a < 0) return true;
    if (subject.size() == 1) return viable1_[static_cast<std::size_t>(a)];
    const int b = digit(subject[1]);
    return b < 0 || viable2_[static_cast<std::size_t>(a * 10 + b)];
  }

  bool run(std::u32string_view subject, std::size_t pos, pcre2_match_data* data) const {
    if (!may_match(subject, pos)) return false;
    const auto* begin = reinterpret_cast<PCRE2_SPTR>(subject.data());
    const int rc = jit_ ? pcre2_jit_match(code_, begin, subject.size(), pos, 0, data, nullptr)
                        : pcre2_match(code_, begin, subject.size(), pos, 0, data, nullptr);
    if (rc >= 0) return true;
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    throw nubo_host::RegexLimitError("phone number pattern hit a match limit");
  }

  pcre2_code* code_ = nullptr;
  bool jit_ = false;
  bool anchored_ = false;
  std::array<bool, 10> viable1_{};
  std::array<bool, 100> viable2_{};
};

using Regex = std::shared_ptr<const AsciiPattern>;

Regex compile(const std::string& pattern) { return std::make_shared<const AsciiPattern>(pattern); }

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_latin_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool all_digits(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
std::u32string widen(std::string_view s) { return {s.begin(), s.end()}; }

std::u32string digits_of(std::u32string_view s) {
  std::u32string out;
  for (char32_t c : s) {
    if (is_digit(c)) out.push_back(c);
  }
  return out;
}

// Drops trailing characters that are neither digits, letters nor "#".
std::u32string_view trim_unwanted_end(std::u32string_view s) {
  while (!s.empty() && !is_digit(s.back()) && !is_latin_letter(s.back()) && s.back() != U'#') {
    s.remove_suffix(1);
  }
  return s;
}

bool contains(const std::vector<int>& lengths, std::size_t n) {
  return std::find(lengths.begin(), lengths.end(), static_cast<int>(n)) != lengths.end();
}

// "(?=\d{a}\z|\d{b}\z)": the desc's possible lengths as a look-ahead.
std::string length_lookahead(const PhoneNumberDesc& desc) {
  std::string out = "(?=";
  bool first = true;
  for (int n : desc.possible_length()) {
    if (n < 1) continue;
    if (!first) out += '|';
    out += "\\d{" + std::to_string(n) + "}\\z";
    first = false;
  }
  return out + ")";
}

Regex full_match_of(const std::string& pattern) { return compile("\\A(?:" + pattern + ")\\z"); }

// What a number format asks of a number written without any prefix.
enum class PrefixNeed { kNone, kRefused, kStripped };

PrefixNeed prefix_need(const NumberFormat& f) {
  const std::string& rule = f.national_prefix_formatting_rule();
  if (rule.empty() || f.national_prefix_optional_when_formatting()) return PrefixNeed::kNone;
  // A rule that is only the first group, maybe bracketed, does not start with the prefix.
  if (rule == "$1" || rule == "($1)" || rule == "($1" || rule == "$1)") return PrefixNeed::kNone;
  const std::size_t group = rule.find("$1");
  if (group == std::string::npos) return PrefixNeed::kRefused;
  const std::string before = rule.substr(0, group);
  return std::any_of(before.begin(), before.end(), [](char c) { return c >= '0' && c <= '9'; })
             ? PrefixNeed::kStripped
             : PrefixNeed::kNone;
}

// Consecutive formats with the same need, as one anchored pattern: the first format a number
// takes decides, so the first run holding a matching format decides too.
struct FormatRun {
  Regex any;
  PrefixNeed need = PrefixNeed::kNone;
};

// One entry of the metadata: a region, or a calling code without a region.
struct Territory {
  const PhoneMetadata* md = nullptr;
  bool geographic = true;
  // Parsing in this territory strips a plain-digit national prefix (or none) and rewrites
  // nothing, so the finder can follow it.
  bool parsing_known = false;
  std::u32string prefix;     // national prefix for parsing
  std::u32string code;       // calling code digits
  std::vector<int> lengths;  // general possible lengths
  std::vector<int> local_lengths;

  // Compiled on first use: most territories are never needed.
  mutable std::once_flag once;
  mutable std::atomic<bool> compiled{false};  // set once `once` has run
  mutable bool usable = false;  // false: a pattern did not compile, so the finder steps aside
  mutable Regex general;        // full match of the general pattern, null when it is empty
  mutable Regex typed;          // full match of some number type, with its lengths
  mutable Regex leading;        // the leading digits, anchored at the start
  mutable Regex idd;            // the international dialling prefix, anchored at the start
  mutable std::vector<FormatRun> formats;

  const Territory& ready() const {
    if (compiled.load(std::memory_order_acquire)) return *this;
    std::call_once(once, [this] {
      try {
        const PhoneNumberDesc& g = md->general_desc();
        if (!g.national_number_pattern().empty())
          general = full_match_of(g.national_number_pattern());
        const PhoneNumberDesc* types[] = {
            &md->premium_rate(),    &md->toll_free(), &md->shared_cost(), &md->voip(),
            &md->personal_number(), &md->pager(),     &md->uan(),         &md->voicemail(),
            &md->fixed_line(),      &md->mobile()};
        std::string alternatives;
        for (const PhoneNumberDesc* t : types) {
          if (t->national_number_pattern().empty()) continue;
          // A type whose lengths list only "-1" has no numbers.
          if (t->possible_length_size() > 0 &&
              std::none_of(t->possible_length().begin(), t->possible_length().end(),
                           [](int n) { return n > 0; })) {
            continue;
          }
          if (!alternatives.empty()) alternatives += '|';
          if (t->possible_length_size() > 0) alternatives += length_lookahead(*t);
          alternatives += "(?:" + t->national_number_pattern() + ")\\z";
        }
        if (!alternatives.empty()) typed = compile("\\A(?:" + alternatives + ")");
        if (md->has_leading_digits()) leading = compile("\\A(?:" + md->leading_digits() + ")");
        if (!md->international_prefix().empty()) {
          idd = compile("\\A(?:" + md->international_prefix() + ")");
        }
        std::string run;
        PrefixNeed run_need = PrefixNeed::kNone;
        auto flush = [&] {
          if (run.empty()) return;
          formats.push_back({compile("\\A(?:" + run + ")"), run_need});
          run.clear();
        };
        for (const NumberFormat& f : md->number_format()) {
          const PrefixNeed need = prefix_need(f);
          if (need != run_need) flush();
          run_need = need;
          if (!run.empty()) run += '|';
          // A format applies when its last (most detailed) leading-digits pattern matches at the
          // start of the number and its pattern matches the whole number.
          if (f.leading_digits_pattern_size() > 0) {
            run += "(?=(?:" + f.leading_digits_pattern(f.leading_digits_pattern_size() - 1) + "))";
          }
          run += "(?:" + f.pattern() + ")\\z";
        }
        flush();
        usable = true;
      } catch (const std::exception&) {
        usable = false;
      }
      compiled.store(true, std::memory_order_release);
    });
    return *this;
  }

  bool general_match(std::u32string_view n) const { return general && general->contains(n); }

  // The number is of some type of this territory.
  bool typed_match(std::u32string_view nsn) const {
    return (lengths.empty() || contains(lengths, nsn.size())) && general_match(nsn) && typed &&
           typed->contains(nsn);
  }

  enum class Length { kPossible, kTooShort, kTooLong, kInvalid, kLocalOnly };

  Length test_length(std::size_t n) const {
    if (lengths.empty() || lengths.front() == -1) return Length::kInvalid;
    if (contains(local_lengths, n)) return Length::kLocalOnly;
    const int actual = static_cast<int>(n);
    if (lengths.front() == actual) return Length::kPossible;
    if (lengths.front() > actual) return Length::kTooShort;
    if (lengths.back() < actual) return Length::kTooLong;
    return std::find(lengths.begin() + 1, lengths.end(), actual) != lengths.end()
               ? Length::kPossible
               : Length::kInvalid;
  }

  // Strips the national prefix from the start of `number` unless that would turn a number that
  // fits the general pattern into one that does not. Only for `parsing_known` territories.
  bool strip_prefix(std::u32string_view& number) const {
    if (number.empty() || prefix.empty() || !number.starts_with(prefix)) return false;
    const std::u32string_view rest = number.substr(prefix.size());
    if (general_match(number) && !general_match(rest)) return false;
    number = rest;
    return true;
  }
};

enum class Verdict { kNo, kYes, kUnknown };

struct Parsed {
  int calling_code = 0;
  std::u32string_view nsn;  // a view of the try's digits
  bool from_default_country = false;
};

// The matcher's punctuation outside ASCII that the finder follows (its dashes, minus and long
// vowel mark, full-width hyphen, full stop and slash, swung dash, tilde operator, and its spaces
// and invisible joiners), as PCRE2 class items, and the white space among them (\p{Z} in the
// matcher's patterns).
#define NUBO_WIDE_PUNCTUATION                                                         \
  R"(\x{2010}-\x{2015}\x{2212}\x{30FC}\x{FF0D}-\x{FF0F}\x{2053}\x{223C}\x{A0}\x{AD})" \
  R"(\x{200B}\x{2060}\x{3000})"
#define NUBO_WIDE_SPACES R"(\x{A0}\x{3000})"

// The matcher's own patterns, restricted to the windows the finder takes.
struct MatcherPatterns {
  // Up to two leading "(", "[" or "+" with punctuation, then digit blocks joined by up to four
  // punctuation characters.
  Regex candidate = compile(R"((?:[(\[+][-x ()./\[\]~)" NUBO_WIDE_PUNCTUATION
                            R"(]{0,4}){0,2}[0-9]{1,20}(?:[-x ()./\[\]~)" NUBO_WIDE_PUNCTUATION
                            R"(]{0,4}[0-9]{1,20}){0,20})");
  Regex slash_date = compile(
      R"((?:(?:[0-3]?[0-9]/[01]?[0-9])|(?:[01]?[0-9]/[0-3]?[0-9]))/(?:[12][0-9])?[0-9]{2})");
  Regex time_stamp = compile(R"([12][0-9]{3}[-/]?[01][0-9][-/]?[0-3][0-9] +[0-2][0-9]\z)");
  // Anchored where the search starts.
  Regex time_suffix = compile(R"(\G:[0-5][0-9])");
  Regex brackets = compile(
      R"(\A(?:[(\[])?(?:[^(\[)\]]+[)\]])?[^(\[)\]]+(?:[(\[][^(\[)\]]+[)\]]){0,3}[^(\[)\]]*\z)");
  Regex pub_pages =
      compile(R"([0-9]{1,5}-+[0-9]{1,5}[\t\n\f\r )" NUBO_WIDE_SPACES R"(]{0,4}\([0-9]{1,4})");
  // How a candidate that is not a number is split, in the order the parts are tried.
  std::vector<Regex> inner = {
      compile(R"(/+(.*))"),
      compile(R"((\([^(]*))"),
      compile(R"((?:[ )" NUBO_WIDE_SPACES R"(]-|-[ )" NUBO_WIDE_SPACES R"(])[ )" NUBO_WIDE_SPACES
              R"(]*(.+))"),
      compile(R"([\x{2012}-\x{2015}\x{FF0D}][ )" NUBO_WIDE_SPACES R"(]*(.+))"),
      compile(R"(\.+[ )" NUBO_WIDE_SPACES R"(]*([^.]+))"),
      compile(R"([ )" NUBO_WIDE_SPACES R"(]+([^ )" NUBO_WIDE_SPACES R"(]+))"),
  };
};

#undef NUBO_WIDE_PUNCTUATION
#undef NUBO_WIDE_SPACES

// The characters each way of splitting needs one of (the spaced hyphen needs both kinds).
constexpr std::u32string_view kInnerSeparators[] = {
    U"/", U"(", U"-", U"\u2012\u2013\u2014\u2015\uFF0D", U".", U" \u00A0\u3000"};

const MatcherPatterns& matcher_patterns() {
  static const MatcherPatterns patterns;
  return patterns;
}

// The non-ASCII punctuation of the matcher that the finder follows (see MatcherPatterns).
bool wide_punctuation(char32_t c) {
  return (c >= 0x2010 && c <= 0x2015) || c == 0x2212 || c == 0x30FC ||
         (c >= 0xFF0D && c <= 0xFF0F) || c == 0x2053 || c == 0x223C || c == 0xA0 || c == 0xAD ||
         c == 0x200B || c == 0x2060 || c == 0x3000;
}

// Characters that take a window out of the finder's hands: extension marks and the characters
// outside ASCII it does not follow.
bool unreproduced(char32_t c) {
  if (c > 0x7F) return !wide_punctuation(c);
  return c == U'x' || c == U'X' || c == U'#' || c == U'~' || c == U';';
}

}  // namespace

using Try = PhoneNumberFinder::Try;
using Candidate = PhoneNumberFinder::Candidate;

struct PhoneNumberFinder::Impl {
  std::vector<std::unique_ptr<Territory>> territories;
  // The territories of each calling code, the main region first, then in metadata order.
  // Indexed by calling code (1 to 3 digits).
  std::vector<std::vector<const Territory*>> by_code =
      std::vector<std::vector<const Territory*>>(1000);
  std::unordered_map<std::string, int> region_indexes;  // geographic regions only

  const std::vector<const Territory*>* territories_of(int code) const {
    if (code <= 0 || static_cast<std::size_t>(code) >= by_code.size()) return nullptr;
    const std::vector<const Territory*>& list = by_code[static_cast<std::size_t>(code)];
    return list.empty() ? nullptr : &list;
  }

  // Takes the calling code off the front of `number`; 0 when none is known.
  int extract_calling_code(std::u32string_view& number) const {
    if (number.empty() || number.front() == U'0') return 0;
    int code = 0;
    for (std::size_t i = 1; i <= kMaxCallingCode && i <= number.size(); ++i) {
      code = code * 10 + static_cast<int>(number[i - 1] - U'0');
      if (!by_code[static_cast<std::size_t>(code)].empty()) {
        number.remove_prefix(i);
        return code;
      }
    }
    return 0;
  }

  // The territory a calling code's numbers are parsed with (its main region).
  const Territory* main_territory(int code) const {
    const auto* list = territories_of(code);
    return list == nullptr || list->empty() ? nullptr : &list->front()->ready();
  }

  // The leading-digits patterns of a calling code's territories, as one pattern whose k-th
  // alternative ends in group k: one match finds the first territory in list order whose
  // leading digits match, where matching them one by one costs a match per territory (the
  // regions sharing "+1" are more than twenty).
  struct LeadingChoice {
    std::once_flag once;
    std::atomic<bool> compiled{false};
    Regex any;                          // null: the territories are tried one by one
    std::vector<std::size_t> position;  // list position of each alternative's territory
  };
  std::vector<std::unique_ptr<LeadingChoice>> leading_choices =
      std::vector<std::unique_ptr<LeadingChoice>>(1000);

  const LeadingChoice& leading_choice(int code) const {
    LeadingChoice& choice = *leading_choices[static_cast<std::size_t>(code)];
    if (choice.compiled.load(std::memory_order_acquire)) return choice;
    std::call_once(choice.once, [&] {
      const std::vector<const Territory*>& list = by_code[static_cast<std::size_t>(code)];
      std::string alternatives;
      std::vector<std::size_t> position;
      bool combinable = true;
      for (std::size_t i = 0; i < list.size() && combinable; ++i) {
        const PhoneMetadata& md = *list[i]->md;
        if (!md.has_leading_digits()) continue;
        const std::string& lead = md.leading_digits();
        // A group of its own would shift the numbering of the markers.
        for (std::size_t k = 0; k < lead.size(); ++k) {
          if (lead[k] == '\\') {
            ++k;
          } else if (lead[k] == '(' && (k + 1 >= lead.size() || lead[k + 1] != '?')) {
            combinable = false;
          }
        }
        if (!alternatives.empty()) alternatives += '|';
        alternatives += "(?:" + lead + ")()";
        position.push_back(i);
      }
      if (combinable && !position.empty() && position.size() <= AsciiPattern::kMaxGroups) {
        try {
          choice.any = compile("\\A(?:" + alternatives + ")");
          choice.position = std::move(position);
        } catch (const std::exception&) {
          choice.any = nullptr;
        }
      }
      choice.compiled.store(true, std::memory_order_release);
    });
    return choice;
  }

  // The territory of a number among several sharing its calling code: the first, in list order,
  // whose leading digits match the number or, for one without leading digits, of whose types the
  // number is. Null when none is.
  const Territory* territory_among(const std::vector<const Territory*>& list, int code,
                                   std::u32string_view nsn) const {
    const LeadingChoice& choice = leading_choice(code);
    if (choice.any) {
      // Territories are tried in order; the first with leading digits asks the combined pattern
      // which of them all matches first, and those before that one are passed over.
      bool searched = false;
      std::size_t first_match = list.size();
      bool slow = false;
      for (std::size_t i = 0; i < list.size() && !slow; ++i) {
        const Territory* t = list[i];
        if (!t->md->has_leading_digits()) {
          if (t->ready().typed_match(nsn)) return t;
          continue;
        }
        if (!searched) {
          searched = true;
          const std::size_t group = choice.any->first_group(nsn);
          if (group != 0) first_match = choice.position[group - 1];
        }
        if (i < first_match) continue;
        // A territory whose own patterns did not compile never matches; the slow path knows.
        if (t->ready().leading) return t;
        slow = true;
      }
      if (!slow) return nullptr;
    }
    for (const Territory* t : list) {
      t->ready();
      if (t->md->has_leading_digits()) {
        if (t->leading && t->leading->contains(nsn)) return t;
      } else if (t->typed_match(nsn)) {
        return t;
      }
    }
    return nullptr;
  }

  bool is_valid(int code, std::u32string_view nsn) const {
    const auto* list = territories_of(code);
    if (list == nullptr || list->empty()) return false;
    const Territory* region =
        list->size() == 1 ? &list->front()->ready() : territory_among(*list, code, nsn);
    return region != nullptr && region->typed_match(nsn);
  }

  // Parses a try as the parser would for the region; kNo when it refuses it.
  Verdict parse(const Territory& region, const Try& t, Parsed& out) const {
    const Territory* territory = &region;
    int code = 0;
    bool from_default = false;
    // Every step takes digits off the front, so the number stays a view of the try's digits.
    std::u32string_view national = t.digits;
    if (t.plus) {
      if (national.size() <= kMinNsn) return Verdict::kNo;
      code = extract_calling_code(national);
      // An unknown calling code after "+" sends the parser down a retry path not followed here.
      if (code == 0) return Verdict::kUnknown;
    } else {
      std::optional<Span> idd;
      if (region.idd) idd = region.idd->search(national);
      if (idd && !(idd->end() < national.size() && national[idd->end()] == U'0')) {
        national.remove_prefix(idd->end());
        if (national.size() <= kMinNsn) return Verdict::kNo;
        code = extract_calling_code(national);
        if (code == 0) return Verdict::kNo;
      } else if (national.starts_with(region.code)) {
        // The calling code written without "+": kept off when the number only fits without it,
        // or is too long with it.
        std::u32string_view rest = national.substr(region.code.size());
        region.strip_prefix(rest);
        if ((!region.general_match(national) && region.general_match(rest)) ||
            region.test_length(national.size()) == Territory::Length::kTooLong) {
          national = rest;
          code = static_cast<int>(region.md->country_code());
        }
      }
    }
    if (code != 0) {
      const Territory* main = main_territory(code);
      if (main == nullptr) return Verdict::kNo;
      if (main->md->id() != region.md->id()) territory = main;
    } else {
      code = static_cast<int>(region.md->country_code());
      from_default = true;
    }
    if (!territory->usable || !territory->parsing_known) return Verdict::kUnknown;
    if (national.size() < kMinNsn) return Verdict::kNo;
    std::u32string_view stripped = national;
    territory->strip_prefix(stripped);
    const Territory::Length length = territory->test_length(stripped.size());
    if (length != Territory::Length::kTooShort && length != Territory::Length::kLocalOnly &&
        length != Territory::Length::kInvalid) {
      national = stripped;
    }
    if (national.size() < kMinNsn || national.size() > kMaxNsn) return Verdict::kNo;
    out.calling_code = code;
    out.nsn = national;
    out.from_default_country = from_default;
    return Verdict::kYes;
  }

  // A number written without any prefix is refused when the format it takes requires the
  // national prefix and the text does not start with it.
  Verdict prefix_present_if_required(const Parsed& p, const std::u32string& raw_digits) const {
    if (!p.from_default_country) return Verdict::kYes;
    const Territory* main = main_territory(p.calling_code);
    if (main == nullptr || !main->geographic) return Verdict::kYes;
    if (!main->usable) return Verdict::kUnknown;
    for (const FormatRun& run : main->formats) {
      if (!run.any->contains(p.nsn)) continue;
      if (run.need == PrefixNeed::kNone) return Verdict::kYes;
      if (run.need == PrefixNeed::kRefused) return Verdict::kNo;
      if (!main->parsing_known) return Verdict::kUnknown;
      std::u32string_view raw = raw_digits;
      return main->strip_prefix(raw) ? Verdict::kYes : Verdict::kNo;
    }
    return Verdict::kYes;
  }

  // Whether the region's matcher takes the try as a number.
  Verdict decide(const Territory& region, const Try& t) const {
    Parsed parsed;
    const Verdict v = parse(region, t, parsed);
    if (v != Verdict::kYes) return v;
    if (!is_valid(parsed.calling_code, parsed.nsn)) return Verdict::kNo;
    return prefix_present_if_required(parsed, t.digits);
  }
};

namespace {

// The region-independent checks the matcher makes of one candidate or part at `offset` of the
// window, before it parses it. Adds the part to `tries` when it passes them.
void add_try(std::u32string_view window, std::size_t offset, std::u32string_view text,
             std::vector<Try>& tries) {
  const MatcherPatterns& m = matcher_patterns();
  // Without brackets the bracket pattern takes any text that is not empty; a page reference
  // needs a hyphen and a bracket.
  const bool brackets = text.find_first_of(U"()[]") != std::u32string_view::npos;
  if (text.empty() || (brackets && !m.brackets->contains(text))) return;
  if (brackets && text.find(U'-') != std::u32string_view::npos && m.pub_pages->contains(text)) {
    return;
  }
  auto refuses = [](char32_t c) { return c == U'%' || c == U'$' || is_latin_letter(c); };
  const bool lead =
      !text.empty() && (text.front() == U'(' || text.front() == U'[' || text.front() == U'+');
  if (offset > 0 && !lead && refuses(window[offset - 1])) return;
  const std::size_t after = offset + text.size();
  if (after < window.size() && refuses(window[after])) return;
  if (text.size() > kMaxInput) return;
  // The number starts at the first "+" or digit; trailing punctuation is dropped. It must hold
  // two digits and nothing else, or three digits or more; only leading "+" signs belong to it
  // ("+(+62 ..." is none).
  std::size_t start = 0;
  while (start < text.size() && text[start] != U'+' && !is_digit(text[start])) ++start;
  const std::u32string_view number = trim_unwanted_end(text.substr(start));
  Try t{offset, text.size(), !number.empty() && number.front() == U'+', digits_of(number)};
  const bool two_digits = number.size() == 2 && t.digits.size() == 2;
  if (number.size() < kMinNsn || (!two_digits && t.digits.size() < 3)) return;
  const std::size_t pluses = number.find_first_not_of(U'+');
  if (number.find(U'+', pluses) != std::u32string_view::npos) return;
  tries.push_back(std::move(t));
}

// The matcher's candidates from `pos` on, each with the parts it would try, in order; at most
// `limit` of them.
std::vector<Candidate> scan(std::u32string_view window, std::size_t pos,
                            std::size_t limit = static_cast<std::size_t>(-1)) {
  const MatcherPatterns& m = matcher_patterns();
  std::vector<Candidate> out;
  while (pos < window.size() && out.size() < limit) {
    const std::optional<Span> c = m.candidate->search(window, pos);
    if (!c) break;
    const std::size_t cs = c->start();
    const std::u32string_view candidate = window.substr(cs, c->end() - cs);
    pos = c->end();
    // Dates and time stamps are skipped whole.
    if (candidate.find(U'/') != std::u32string_view::npos && m.slash_date->contains(candidate)) {
      continue;
    }
    if (c->end() < window.size() && window[c->end()] == U':' &&
        candidate.find(U' ') != std::u32string_view::npos && m.time_stamp->contains(candidate) &&
        m.time_suffix->search(window, c->end())) {
      continue;
    }
    Candidate& cand = out.emplace_back();
    cand.end = c->end();
    add_try(window, cs, candidate, cand.tries);
    // A candidate that is not a number as a whole: its parts, in the matcher's order. The
    // first split of each kind also tries the text before the part.
    for (std::size_t k = 0; k < m.inner.size(); ++k) {
      // Each way of splitting needs its separator in the candidate.
      if (candidate.find_first_of(kInnerSeparators[k]) == std::u32string_view::npos) continue;
      const Regex& inner = m.inner[k];
      bool first_part = true;
      std::size_t from = 0;
      while (from <= candidate.size()) {
        const std::optional<Span> part = inner->search(candidate, from);
        if (!part) break;
        from = part->end() > part->start() ? part->end() : part->end() + 1;
        const std::size_t group = part->start(1);
        if (first_part) {
          first_part = false;
          add_try(window, cs, trim_unwanted_end(candidate.substr(0, group)), cand.tries);
        }
        add_try(window, cs + group,
                trim_unwanted_end(candidate.substr(group, part->end(1) - group)), cand.tries);
      }
    }
  }
  return out;
}

}  // namespace

PhoneNumberFinder::Window PhoneNumberFinder::read(std::u32string_view window) {
  Window w;
  w.text = window;
  std::size_t first = window.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < window.size(); ++i) {
    if (unreproduced(window[i])) return w;
    if (is_digit(window[i])) {
      first = std::min(first, i);
      last = i;
    }
  }
  for (std::size_t i = first; i < last; ++i) {
    if (is_latin_letter(window[i])) return w;
  }
  w.reproducible = true;
  w.candidates = scan(window, 0);
  return w;
}

const PhoneNumberFinder& PhoneNumberFinder::instance() {
  static const PhoneNumberFinder finder;
  return finder;
}

PhoneNumberFinder::PhoneNumberFinder() : impl_(std::make_unique<Impl>()) {
  for (auto& choice : impl_->leading_choices) choice = std::make_unique<Impl::LeadingChoice>();
  // Kept for the life of the finder: the territories point into it.
  static const PhoneMetadataCollection* collection = [] {
    auto* c = new PhoneMetadataCollection;
    if (!c->ParseFromArray(i18n::phonenumbers::metadata_get(),
                           i18n::phonenumbers::metadata_size())) {
      c->Clear();
    }
    return c;
  }();
  for (const PhoneMetadata& md : collection->metadata()) {
    if (md.id() == "ZZ") continue;
    auto t = std::make_unique<Territory>();
    t->md = &md;
    t->geographic = md.id() != "001";
    const std::string& prefix = md.national_prefix_for_parsing();
    t->parsing_known = md.national_prefix_transform_rule().empty() && all_digits(prefix);
    t->prefix = widen(prefix);
    t->code = widen(std::to_string(md.country_code()));
    t->lengths.assign(md.general_desc().possible_length().begin(),
                      md.general_desc().possible_length().end());
    t->local_lengths.assign(md.general_desc().possible_length_local_only().begin(),
                            md.general_desc().possible_length_local_only().end());
    const auto code = static_cast<std::size_t>(md.country_code());
    if (code == 0 || code >= impl_->by_code.size()) continue;
    std::vector<const Territory*>& list = impl_->by_code[code];
    if (md.main_country_for_code()) {
      list.insert(list.begin(), t.get());
    } else {
      list.push_back(t.get());
    }
    // A region is followed only when its own parsing is, and its dialling prefix is a pattern.
    if (t->geographic && t->parsing_known && !md.international_prefix().empty()) {
      impl_->region_indexes.emplace(md.id(), static_cast<int>(impl_->territories.size()));
    }
    impl_->territories.push_back(std::move(t));
  }
}

PhoneNumberFinder::~PhoneNumberFinder() = default;

int PhoneNumberFinder::region_index(std::string_view region) const {
  const auto it = impl_->region_indexes.find(std::string(region));
  return it == impl_->region_indexes.end() ? -1 : it->second;
}

bool PhoneNumberFinder::find(const Window& window, int region, std::vector<Found>& found) const {
  if (!window.reproducible || region < 0 ||
      static_cast<std::size_t>(region) >= impl_->territories.size()) {
    return false;
  }
  const Territory& home = impl_->territories[static_cast<std::size_t>(region)]->ready();
  if (!home.usable) return false;
  const std::size_t kept = found.size();
  // The candidates read from the window's start hold as long as the matcher goes on where one of
  // them ends. After a number that ends inside its candidate it goes on from there: candidates
  // are then read one at a time from that point, until one of them ends where a listed one ends
  // and the list holds again. So every stretch of the window is read about once.
  const std::vector<Candidate>& listed = window.candidates;
  std::size_t next_listed = 0;
  bool in_step = true;
  std::size_t pos = 0;  // where the matcher goes on, while not in step
  std::vector<Candidate> own;
  for (;;) {
    const Candidate* c = nullptr;
    if (in_step) {
      if (next_listed >= listed.size()) break;
      c = &listed[next_listed++];
    } else {
      own = scan(window.text, pos, 1);
      if (own.empty()) break;
      c = &own.front();
    }
    Verdict v = Verdict::kNo;
    const Try* hit = nullptr;
    for (const Try& t : c->tries) {
      v = impl_->decide(home, t);
      if (v != Verdict::kNo) {
        hit = &t;
        break;
      }
    }
    if (v == Verdict::kUnknown) {
      found.resize(kept);
      return false;
    }
    pos = c->end;
    if (v == Verdict::kYes) {
      const std::size_t end = hit->offset + hit->length;
      found.push_back({hit->offset, hit->length});
      if (end < c->end) {
        pos = end;
        in_step = false;
        continue;
      }
    }
    if (!in_step) {
      const auto at = std::lower_bound(
          listed.begin(), listed.end(), pos,
          [](const Candidate& candidate, std::size_t p) { return candidate.end < p; });
      if (at != listed.end() && at->end == pos) {
        in_step = true;
        next_listed = static_cast<std::size_t>(at - listed.begin()) + 1;
      }
    }
  }
  return true;
}

bool PhoneNumberFinder::find(std::u32string_view window, int region,
                             std::vector<Found>& found) const {
  return find(read(window), region, found);
}

}  // namespace presidio_analyzer::detail
