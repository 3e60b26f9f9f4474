#include "platform/presidio_analyzer/phone_number_screen.hpp"

#include <phonenumbers/phonemetadata.pb.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "platform/host/regex.hpp"

// libphonenumber keeps its metadata as one serialised PhoneMetadataCollection and exports these
// two accessors without declaring them in an installed header.
namespace i18n::phonenumbers {
int metadata_size();
const void* metadata_get();
}  // namespace i18n::phonenumbers

namespace presidio_analyzer::detail {

namespace {

using Regex = std::shared_ptr<const host::Regex>;
using i18n::phonenumbers::NumberFormat;
using i18n::phonenumbers::PhoneMetadata;
using i18n::phonenumbers::PhoneMetadataCollection;
using i18n::phonenumbers::PhoneNumberDesc;

// National significant numbers have 2 to 17 digits; bit n of a mask stands for length n.
constexpr std::size_t kMinNsn = 2;
constexpr std::size_t kMaxNsn = 17;
constexpr std::uint32_t kAnyLength = ((1u << (kMaxNsn + 1)) - 1) & ~((1u << kMinNsn) - 1);
// The matcher reads digits in blocks of at most 17 and candidates of at most 21 blocks.
constexpr std::size_t kMaxBlock = 17;
constexpr std::size_t kMaxBlocks = 21;
constexpr std::size_t kMaxJoin = 4;

std::uint32_t length_mask(const PhoneNumberDesc& desc) {
  std::uint32_t mask = 0;
  for (int length : desc.possible_length()) {
    if (length >= static_cast<int>(kMinNsn) && length <= static_cast<int>(kMaxNsn)) {
      mask |= 1u << length;
    }
  }
  return mask;
}

// "(?=\d{a}\Z|\d{b}\Z)" for the lengths of a mask, "" for any length.
std::string length_lookahead(std::uint32_t mask) {
  if (mask == 0 || mask == kAnyLength) return {};
  std::string out = "(?=";
  bool first = true;
  for (std::size_t n = kMinNsn; n <= kMaxNsn; ++n) {
    if ((mask & (1u << n)) == 0) continue;
    if (!first) out += '|';
    out += "\\d{" + std::to_string(n) + "}\\Z";
    first = false;
  }
  return out + ")";
}

bool all_digits(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

std::u32string widen(std::string_view s) { return {s.begin(), s.end()}; }

// A national prefix formatting rule that is only the first group ("$1", "($1)") does not ask for
// the prefix.
bool first_group_only(const std::string& rule) {
  return rule.empty() || rule == "$1" || rule == "($1)" || rule == "($1" || rule == "$1)";
}

// Consecutive formats that agree on whether the national prefix is required, as one full-match
// pattern: the first format a number takes decides, so only the first matching run counts.
struct FormatRun {
  Regex any;
  bool requires_prefix = false;
};

// Everything the screen needs about one calling code.
struct Country {
  std::u32string code;         // the calling code's digits
  std::uint32_t lengths = 0;   // every length any of its regions allows
  Regex valid;                 // full match: the number is of some type of some region
  bool usable = true;          // false: a pattern could not be read, so nothing is excluded
  bool prefixes_known = true;  // every region strips a plain-digit national prefix
  std::vector<std::u32string> prefixes;  // the national prefixes its regions strip
  bool formats_known = false;            // the main region is known
  std::vector<FormatRun> formats;        // the main region's formats, in order
};

struct Region {
  std::string id;
  const Country* country = nullptr;
  Regex idd;                    // the international dialling prefix, anchored; may be null
  bool idd_needs_zero = false;  // the prefix is one branch starting with "0"
  std::u32string prefix;
};

}  // namespace

struct PhoneNumberScreen::Impl {
  std::map<int, Country> countries;
  std::vector<Region> regions;

  const Country* country(std::u32string_view digits) const {
    int code = 0;
    for (char32_t c : digits) code = code * 10 + static_cast<int>(c - U'0');
    const auto it = countries.find(code);
    return it == countries.end() ? nullptr : &it->second;
  }

  // True when `nsn` may be a valid number of the country; `prefix_written` tells whether a
  // national prefix or calling code stood before it.
  static bool valid(const Country& c, std::u32string_view nsn, bool prefix_written) {
    if (nsn.size() < kMinNsn || nsn.size() > kMaxNsn) return false;
    if (!c.usable) return true;
    if ((c.lengths & (1u << nsn.size())) == 0) return false;
    if (!c.valid->contains(nsn)) return false;
    if (prefix_written || !c.formats_known) return true;
    // A number written without its national prefix is not reported when the format the
    // number takes requires the prefix.
    for (const FormatRun& f : c.formats) {
      if (f.any->contains(nsn)) return !f.requires_prefix;
    }
    return true;
  }

  // Numbers written after an international dialling prefix: any calling code may follow.
  bool valid_international(std::u32string_view rest) const {
    for (std::size_t k = 1; k <= 3 && k < rest.size(); ++k) {
      const Country* c = country(rest.substr(0, k));
      if (c == nullptr) continue;
      if (!c->usable || !c->prefixes_known) return true;
      const std::u32string_view nsn = rest.substr(k);
      if (valid(*c, nsn, true)) return true;
      for (const std::u32string& p : c->prefixes) {
        if (nsn.starts_with(p)) {
          const std::u32string_view once = nsn.substr(p.size());
          if (valid(*c, once, true)) return true;
          if (once.starts_with(p) && valid(*c, once.substr(p.size()), true)) return true;
        }
      }
      return false;  // calling codes are prefix-free: no other k can match
    }
    return false;
  }

  bool may_be_number(const Region& r, std::u32string_view t) const {
    const Country& c = *r.country;
    if (t.size() < kMinNsn) return false;
    if (r.idd && (t.front() == U'0' || !r.idd_needs_zero)) {
      if (const auto m = r.idd->match(t)) {
        const std::size_t end = m->end();
        if (end < t.size() && t[end] != U'0' && valid_international(t.substr(end))) return true;
      }
    }
    // The number as written, after the calling code, and after the national prefix once or
    // twice (the parser strips it after the calling code and again on the national number).
    std::size_t starts[6] = {0};
    std::size_t n = 1;
    if (t.starts_with(c.code)) starts[n++] = c.code.size();
    const std::size_t first = n;
    for (std::size_t i = 0; i < first && !r.prefix.empty(); ++i) {
      std::size_t s = starts[i];
      for (int round = 0; round < 2 && t.substr(s).starts_with(r.prefix); ++round) {
        s += r.prefix.size();
        starts[n++] = s;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (valid(c, t.substr(starts[i]), starts[i] != 0)) return true;
    }
    // A number written with its national prefix but parsed without stripping it.
    return !r.prefix.empty() && t.starts_with(r.prefix) && valid(c, t, true);
  }
};

const PhoneNumberScreen& PhoneNumberScreen::instance() {
  static const PhoneNumberScreen screen;
  return screen;
}

PhoneNumberScreen::PhoneNumberScreen() : impl_(std::make_unique<Impl>()) {
  PhoneMetadataCollection collection;
  if (!collection.ParseFromArray(i18n::phonenumbers::metadata_get(),
                                 i18n::phonenumbers::metadata_size())) {
    return;
  }
  std::map<int, std::vector<const PhoneMetadata*>> by_code;
  for (const PhoneMetadata& m : collection.metadata()) by_code[m.country_code()].push_back(&m);

  for (const auto& [code, members] : by_code) {
    Country& c = impl_->countries[code];
    c.code = widen(std::to_string(code));
    std::string alternatives;
    for (const PhoneMetadata* m : members) {
      const PhoneNumberDesc& general = m->general_desc();
      const std::uint32_t general_lengths = length_mask(general);
      c.lengths |= general_lengths == 0 ? kAnyLength : general_lengths;
      if (general.national_number_pattern().empty()) continue;
      const PhoneNumberDesc* types[] = {
          &m->fixed_line(),  &m->mobile(),          &m->toll_free(), &m->premium_rate(),
          &m->shared_cost(), &m->personal_number(), &m->voip(),      &m->pager(),
          &m->uan(),         &m->voicemail()};
      std::string type_alternatives;
      for (const PhoneNumberDesc* t : types) {
        if (t->national_number_pattern().empty()) continue;
        if (!type_alternatives.empty()) type_alternatives += '|';
        type_alternatives +=
            length_lookahead(length_mask(*t)) + "(?:" + t->national_number_pattern() + ")\\Z";
      }
      if (type_alternatives.empty()) continue;
      if (!alternatives.empty()) alternatives += '|';
      alternatives += length_lookahead(general_lengths) +
                      "(?=(?:" + general.national_number_pattern() +
                      ")\\Z)(?:" + type_alternatives + ")";
      const std::string& prefix = m->national_prefix_for_parsing();
      if (!m->national_prefix_transform_rule().empty() || !all_digits(prefix)) {
        c.prefixes_known = false;
      } else if (!prefix.empty()) {
        const std::u32string p = widen(prefix);
        if (std::find(c.prefixes.begin(), c.prefixes.end(), p) == c.prefixes.end()) {
          c.prefixes.push_back(p);
        }
      }
    }
    try {
      c.valid =
          host::Regex::compile("\\A(?:" + (alternatives.empty() ? "(?!)" : alternatives) + ")");
      // The formats of the calling code's main region decide whether a national prefix is
      // required; with several regions and none marked main, that region is not known.
      const PhoneMetadata* main = members.size() == 1 ? members.front() : nullptr;
      for (const PhoneMetadata* m : members) {
        if (m->main_country_for_code()) main = m;
      }
      if (main != nullptr) {
        c.formats_known = true;
        // A format applies when its last (most detailed) leading-digits pattern matches at the
        // start of the number and its pattern matches the whole number.
        std::string run;
        bool run_requires = false;
        auto flush = [&] {
          if (run.empty()) return;
          c.formats.push_back({host::Regex::compile("\\A(?:" + run + ")"), run_requires});
          run.clear();
        };
        for (const NumberFormat& f : main->number_format()) {
          const bool needs_prefix = !f.national_prefix_optional_when_formatting() &&
                                    !first_group_only(f.national_prefix_formatting_rule());
          if (needs_prefix != run_requires) flush();
          run_requires = needs_prefix;
          if (!run.empty()) run += '|';
          if (f.leading_digits_pattern_size() > 0) {
            run += "(?=(?:" + f.leading_digits_pattern(f.leading_digits_pattern_size() - 1) + "))";
          }
          run += "(?:" + f.pattern() + ")\\Z";
        }
        flush();
      }
    } catch (const std::exception&) {
      Country unusable;
      unusable.code = c.code;
      unusable.lengths = kAnyLength;
      unusable.usable = false;
      c = std::move(unusable);
    }
  }

  for (const auto& [code, members] : by_code) {
    const Country& c = impl_->countries.at(code);
    for (const PhoneMetadata* m : members) {
      const std::string& prefix = m->national_prefix_for_parsing();
      // Regions whose parsing rules rewrite or capture digits are left to the matcher.
      if (!c.usable || !m->national_prefix_transform_rule().empty() || !all_digits(prefix)) {
        continue;
      }
      Region r;
      r.id = m->id();
      r.country = &c;
      r.prefix = widen(prefix);
      const std::string& idd = m->international_prefix();
      if (!idd.empty()) {
        r.idd_needs_zero = idd.front() == '0' && idd.find('|') == std::string::npos;
        try {
          r.idd = host::Regex::compile("(?:" + idd + ")");
        } catch (const std::exception&) {
          continue;
        }
      }
      impl_->regions.push_back(std::move(r));
    }
  }
}

PhoneNumberScreen::~PhoneNumberScreen() = default;

int PhoneNumberScreen::region_index(std::string_view region) const {
  for (std::size_t i = 0; i < impl_->regions.size(); ++i) {
    if (impl_->regions[i].id == region) return static_cast<int>(i);
  }
  return -1;
}

namespace {

// Characters the matcher takes as punctuation inside a number; any other character between two
// digit blocks ends the candidate.
bool joins(char32_t c) {
  return c == U' ' || c == U'-' || c == U'.' || c == U'/' || c == U'(' || c == U')' || c == U'[' ||
         c == U']';
}

// Characters that make the matcher read more than the screen models: a leading "+", extension
// marks and the other punctuation it accepts.
bool unmodelled(char32_t c) {
  return c > 0x7F || c == U'+' || c == U'#' || c == U'~' || c == U';' || c == U'x' || c == U'X';
}

bool is_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// True when the candidate text holds a slash-separated date ("01/02/2026", "2/3/26"), which makes
// the matcher skip the whole candidate.
bool holds_slash_date(std::u32string_view candidate) {
  static const Regex date = host::Regex::compile(
      R"((?:(?:[0-3]?[0-9]/[01]?[0-9])|(?:[01]?[0-9]/[0-3]?[0-9]))/(?:[12][0-9])?[0-9]{2})");
  return candidate.find(U'/') != std::u32string_view::npos && date->contains(candidate);
}

}  // namespace

PhoneNumberScreen::Window PhoneNumberScreen::analyze_window(std::u32string_view text) {
  Window w;
  std::size_t first = text.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_digit(text[i])) {
      first = std::min(first, i);
      last = i;
    }
  }
  if (first == text.size()) {
    w.modelled = true;
    return w;
  }
  for (char32_t c : text) {
    if (unmodelled(c)) return w;
  }
  for (std::size_t i = first; i <= last; ++i) {
    if (is_letter(text[i])) return w;
  }

  // Digit blocks, with the position of each digit in the text.
  std::vector<std::size_t> at;  // text position of digits[k]
  struct Block {
    std::size_t begin, end;  // text positions
    std::size_t from, to;    // digit indexes
  };
  std::vector<Block> blocks;
  for (std::size_t i = first; i <= last;) {
    if (!is_digit(text[i])) {
      ++i;
      continue;
    }
    Block b{i, i, w.digits.size(), w.digits.size()};
    while (i <= last && is_digit(text[i])) {
      w.digits.push_back(text[i]);
      at.push_back(i);
      ++i;
    }
    b.end = i;
    b.to = w.digits.size();
    if (b.to - b.from > kMaxBlock) return w;
    blocks.push_back(b);
  }

  auto add = [&w](std::size_t from, std::size_t to) {
    if (from >= to) return;
    const std::pair<std::size_t, std::size_t> range{from, to};
    if (std::find(w.tries.begin(), w.tries.end(), range) == w.tries.end()) w.tries.push_back(range);
  };

  std::size_t k = 0;
  while (k < blocks.size()) {
    std::size_t j = k;
    while (j + 1 < blocks.size()) {
      const std::size_t gap_begin = blocks[j].end;
      const std::size_t gap_end = blocks[j + 1].begin;
      bool joined = gap_end - gap_begin <= kMaxJoin;
      for (std::size_t p = gap_begin; joined && p < gap_end; ++p) joined = joins(text[p]);
      if (!joined) break;
      ++j;
    }
    if (j + 1 - k > kMaxBlocks) {
      w.tries.clear();
      return w;
    }
    const std::size_t cb = blocks[k].begin;
    const std::size_t ce = blocks[j].end;
    const std::u32string_view candidate = text.substr(cb, ce - cb);
    if (!holds_slash_date(candidate)) {
      // Digit index of the first digit at or after a text position of the candidate.
      auto digit_at = [&](std::size_t pos) {
        return static_cast<std::size_t>(std::lower_bound(at.begin(), at.end(), pos) - at.begin());
      };
      add(blocks[k].from, blocks[j].to);
      // The parts a failed candidate is split into. Dots, spaces and opening brackets cut it
      // into pieces (each tried, and the text before the first cut); a slash or a hyphen with a
      // space beside it cuts it once (the text before, and everything after).
      std::vector<std::size_t> cuts;  // text positions of each separator run's start
      auto pieces = [&](auto is_sep, bool keep_separator) {
        cuts.clear();
        for (std::size_t p = cb; p < ce; ++p) {
          if (is_sep(text[p]) && (p == cb || !is_sep(text[p - 1]))) cuts.push_back(p);
        }
        if (cuts.empty()) return;
        add(blocks[k].from, digit_at(cuts.front()));
        for (std::size_t c = 0; c < cuts.size(); ++c) {
          std::size_t start = cuts[c];
          if (!keep_separator) {
            while (start < ce && is_sep(text[start])) ++start;
          }
          const std::size_t stop = c + 1 < cuts.size() ? cuts[c + 1] : ce;
          add(digit_at(start), digit_at(stop));
        }
      };
      pieces([](char32_t c) { return c == U'.'; }, false);
      pieces([](char32_t c) { return c == U' '; }, false);
      pieces([](char32_t c) { return c == U'('; }, true);
      auto once = [&](std::size_t cut, std::size_t resume) {
        add(blocks[k].from, digit_at(cut));
        add(digit_at(resume), blocks[j].to);
      };
      for (std::size_t p = cb; p < ce; ++p) {
        if (text[p] == U'/') {
          once(p, p);
          break;
        }
      }
      for (std::size_t p = cb; p + 1 < ce; ++p) {
        if ((text[p] == U' ' && text[p + 1] == U'-') || (text[p] == U'-' && text[p + 1] == U' ')) {
          once(p, p + 2);
          break;
        }
      }
    }
    k = j + 1;
  }
  w.modelled = true;
  return w;
}

bool PhoneNumberScreen::may_find(const Window& window, int region) const {
  if (!window.modelled || region < 0 || static_cast<std::size_t>(region) >= impl_->regions.size()) {
    return true;
  }
  const Region& r = impl_->regions[static_cast<std::size_t>(region)];
  const std::u32string_view digits(window.digits);
  for (const auto& [from, to] : window.tries) {
    if (impl_->may_be_number(r, digits.substr(from, to - from))) return true;
  }
  return false;
}

}  // namespace presidio_analyzer::detail
