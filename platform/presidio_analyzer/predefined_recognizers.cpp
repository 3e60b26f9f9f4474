#include "platform/presidio_analyzer/predefined_recognizers.hpp"

#include <arpa/inet.h>
#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/phone_number_finder.hpp"

namespace presidio_analyzer {

namespace {

// ---------------------------------------------------------------------------------------------
// Small helpers over matched code points. Everything a validator looks at is ASCII; anything
// else makes the candidate invalid.

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_alpha(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
char32_t ascii_upper(char32_t c) { return (c >= U'a' && c <= U'z') ? c - U'a' + U'A' : c; }

std::string ascii_of(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    if (c >= 0x80) return {};
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Luhn

bool luhn_valid(std::u32string_view digits) {
  int sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = static_cast<int>(*it - U'0');
    if (twice) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

// ---------------------------------------------------------------------------------------------
// IBAN

struct IbanCountry {
  std::string_view code;
  std::size_t length;
};

constexpr IbanCountry kIbanCountries[] = {
    {"AD", 24}, {"AE", 23}, {"AL", 28}, {"AT", 20}, {"AZ", 28}, {"BA", 20}, {"BE", 16}, {"BG", 22},
    {"BH", 22}, {"BR", 29}, {"BY", 28}, {"CH", 21}, {"CR", 22}, {"CY", 28}, {"CZ", 24}, {"DE", 22},
    {"DK", 18}, {"DO", 28}, {"EE", 20}, {"EG", 29}, {"ES", 24}, {"FI", 18}, {"FO", 18}, {"FR", 27},
    {"GB", 22}, {"GE", 22}, {"GI", 23}, {"GL", 18}, {"GR", 27}, {"GT", 28}, {"HR", 21}, {"HU", 28},
    {"IE", 22}, {"IL", 23}, {"IQ", 23}, {"IS", 26}, {"IT", 27}, {"JO", 30}, {"KW", 30}, {"KZ", 20},
    {"LB", 28}, {"LC", 32}, {"LI", 21}, {"LT", 20}, {"LU", 20}, {"LV", 21}, {"MC", 27}, {"MD", 24},
    {"ME", 22}, {"MK", 19}, {"MR", 27}, {"MT", 31}, {"MU", 30}, {"NL", 18}, {"NO", 15}, {"PK", 24},
    {"PL", 28}, {"PS", 29}, {"PT", 25}, {"QA", 29}, {"RO", 24}, {"RS", 22}, {"SA", 24}, {"SC", 31},
    {"SE", 24}, {"SI", 19}, {"SK", 24}, {"SM", 27}, {"ST", 25}, {"SV", 28}, {"TL", 23}, {"TN", 24},
    {"TR", 26}, {"UA", 29}, {"VA", 22}, {"VG", 24}, {"XK", 20},
};

// `compact` holds upper-case letters and digits only.
bool iban_valid(std::u32string_view compact) {
  if (compact.size() < 15 || compact.size() > 34) return false;
  const std::string country = ascii_of(compact.substr(0, 2));
  const auto* entry = std::find_if(std::begin(kIbanCountries), std::end(kIbanCountries),
                                   [&](const IbanCountry& c) { return c.code == country; });
  if (entry == std::end(kIbanCountries) || entry->length != compact.size()) return false;
  // Rotate the first four characters to the end, read letters as 10..35, reduce mod 97.
  unsigned remainder = 0;
  for (std::size_t k = 0; k < compact.size(); ++k) {
    const char32_t c = compact[(k + 4) % compact.size()];
    if (is_ascii_digit(c)) {
      remainder = (remainder * 10 + static_cast<unsigned>(c - U'0')) % 97;
    } else if (c >= U'A' && c <= U'Z') {
      remainder = (remainder * 100 + static_cast<unsigned>(c - U'A' + 10)) % 97;
    } else {
      return false;
    }
  }
  return remainder == 1;
}

// ---------------------------------------------------------------------------------------------
// SHA-256, for the Base58Check checksum of Bitcoin addresses.

class Sha256 {
 public:
  static std::array<std::uint8_t, 32> digest(const std::uint8_t* data, std::size_t size) {
    Sha256 h;
    std::array<std::uint8_t, 64> block{};
    std::size_t full = size / 64;
    for (std::size_t b = 0; b < full; ++b) h.compress(data + b * 64);
    const std::size_t rest = size % 64;
    std::copy(data + full * 64, data + size, block.begin());
    block[rest] = 0x80;
    if (rest >= 56) {
      h.compress(block.data());
      block.fill(0);
    }
    const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8;
    for (int i = 0; i < 8; ++i) block[63 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    h.compress(block.data());
    std::array<std::uint8_t, 32> out{};
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 4; ++j)
        out[i * 4 + j] = static_cast<std::uint8_t>(h.h_[i] >> (24 - 8 * j));
    }
    return out;
  }

 private:
  static std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

  void compress(const std::uint8_t* p) {
    static constexpr std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      w[i] = (static_cast<std::uint32_t>(p[4 * i]) << 24) |
             (static_cast<std::uint32_t>(p[4 * i + 1]) << 16) |
             (static_cast<std::uint32_t>(p[4 * i + 2]) << 8) | p[4 * i + 3];
    }
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6],
                  hh = h_[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
      const std::uint32_t ch = (e & f) ^ (~e & g);
      const std::uint32_t t1 = hh + s1 + ch + k[i] + w[i];
      const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
      const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
      const std::uint32_t t2 = s0 + maj;
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    h_[5] += f;
    h_[6] += g;
    h_[7] += hh;
  }

  std::uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
};

// ---------------------------------------------------------------------------------------------
// Bitcoin addresses: Base58Check (P2PKH, P2SH) and Bech32/Bech32m (SegWit).

bool base58check_valid(std::u32string_view address) {
  static constexpr std::string_view kAlphabet =
      "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  std::array<std::uint8_t, 25> bytes{};
  for (char32_t c : address) {
    const std::size_t digit =
        c < 0x80 ? kAlphabet.find(static_cast<char>(c)) : std::string_view::npos;
    if (digit == std::string_view::npos) return false;
    unsigned carry = static_cast<unsigned>(digit);
    for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
      carry += 58u * *it;
      *it = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    if (carry != 0) return false;  // longer than 25 bytes
  }
  // The version byte of mainnet addresses is 0 (P2PKH, "1...") or 5 (P2SH, "3...").
  if (bytes[0] != 0 && bytes[0] != 5) return false;
  const auto first = Sha256::digest(bytes.data(), 21);
  const auto second = Sha256::digest(first.data(), first.size());
  return std::equal(second.begin(), second.begin() + 4, bytes.begin() + 21);
}

std::uint32_t bech32_polymod(const std::vector<std::uint8_t>& values) {
  static constexpr std::uint32_t kGen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                            0x2a1462b3};
  std::uint32_t chk = 1;
  for (std::uint8_t v : values) {
    const std::uint32_t top = chk >> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    for (int i = 0; i < 5; ++i) {
      if ((top >> i) & 1) chk ^= kGen[i];
    }
  }
  return chk;
}

bool bech32_valid(std::u32string_view address) {
  static constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
  if (address.size() < 14 || address.size() > 90) return false;
  bool lower = false, upper = false;
  std::string s;
  for (char32_t c : address) {
    if (c >= 0x80) return false;
    if (c >= U'a' && c <= U'z') lower = true;
    if (c >= U'A' && c <= U'Z') upper = true;
    s.push_back(static_cast<char>(c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c));
  }
  if (lower && upper) return false;
  const std::size_t sep = s.rfind('1');
  if (sep != 2 || s.compare(0, 2, "bc") != 0 || s.size() - sep - 1 < 7) return false;
  std::vector<std::uint8_t> values;
  for (std::size_t i = 0; i < sep; ++i) values.push_back(static_cast<std::uint8_t>(s[i] >> 5));
  values.push_back(0);
  for (std::size_t i = 0; i < sep; ++i) values.push_back(static_cast<std::uint8_t>(s[i] & 31));
  std::vector<std::uint8_t> data;
  for (std::size_t i = sep + 1; i < s.size(); ++i) {
    const std::size_t v = kCharset.find(s[i]);
    if (v == std::string_view::npos) return false;
    data.push_back(static_cast<std::uint8_t>(v));
  }
  values.insert(values.end(), data.begin(), data.end());
  const std::uint32_t residue = bech32_polymod(values);
  const std::uint8_t version = data.front();
  if (version > 16) return false;
  // Witness version 0 uses Bech32, later versions Bech32m.
  return residue == (version == 0 ? 1u : 0x2bc830a3u);
}

// ---------------------------------------------------------------------------------------------
// Phone numbers

// Neither libphonenumber's matcher nor the finder that reproduces it sees the whole text: phone
// numbers are clusters of digits with short non-letter gaps, and only those clusters, with the few
// characters the matcher inspects around a candidate (a leading "+" or "(", the characters just
// before and after), are handed to them, the finder first.
constexpr std::size_t kPhoneGap = 4;
constexpr std::size_t kPhoneMarginBefore = 3;
constexpr std::size_t kPhoneMarginAfter = 3;

// What a region allows for a number written without "+", so that digit clusters that cannot hold a
// number of the region are not looked at for it:
// - `min_digits`: fewest digits of a valid number, found by asking libphonenumber about every
//   digit string of up to seven digits (Germany has valid numbers of four digits, the United
//   States, Britain and Indonesia of seven, India none below eight);
// - `max_national`: most digits of a national significant number;
// - `country_code`: the calling code, which may stand before the national number without "+";
// - `prefix_required`: every valid number of the region must be written with its trunk prefix
//   "0" (or the calling code) unless it starts with "+";
// - `min_plain_digits`: fewest digits of a valid number that starts with "2" to "9" and not with
//   the calling code (Germany's four- and five-digit numbers all start with "1", found by asking
//   libphonenumber about every such string of up to six digits).
// Unknown regions get the library's bounds (at least two digits, at most seventeen national
// digits after a calling code of at most three).
struct RegionRules {
  std::string_view region;
  std::size_t min_digits;
  std::size_t max_national;
  std::string_view country_code;
  bool prefix_required;
  std::size_t min_plain_digits;
};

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

// nubo_host::isdigit and nubo_host::isalpha with the ASCII answer inlined: the window scan asks about
// every character of the text.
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
    if (end - k <= 9) {
      char32_t folded[9];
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
std::vector<PhoneWindow> phone_windows(const std::u32string& cps, std::size_t min_digits) {
  std::vector<PhoneWindow> windows;
  const std::size_t n = cps.size();
  std::size_t i = 0;
  while (i < n) {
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
  return windows;
}

// True when a window that is one plain run of digits cannot hold a number of the region. A run
// that starts with neither "0" (trunk or international prefix) nor the calling code can only be
// the national number itself, so its length decides, and in regions that require the trunk
// prefix it cannot be valid at all. Other runs are left to libphonenumber unless longer than any
// number can be.
bool bare_run_excluded(const RegionRules& rules, std::u32string_view run) {
  if (run.size() > 24) return true;  // international prefix + calling code + 17 digits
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

constexpr std::string_view kEmailRegex =
    R"((?<![\w.!#$%&'*+/=?^`{|}~-])[\w!#$%&'*+/=?^`{|}~-]+)"
    R"((?:\.[\w!#$%&'*+/=?^`{|}~-]+)*@(?:\w(?:[\w-]*\w)?\.)+\w(?:[\w-]*\w)?\b)";

bool requested(const EntityRecognizer& r, const std::vector<std::string>& entities) {
  if (entities.empty()) return true;
  for (const std::string& e : r.supported_entities) {
    if (std::find(entities.begin(), entities.end(), e) != entities.end()) return true;
  }
  return false;
}

}  // namespace

// -----------------------------------------------------------------------------------------------

EmailRecognizer::EmailRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = "EMAIL_ADDRESS",
          .patterns = {Pattern("Email (Medium)", std::string(kEmailRegex), 0.5)},
          .supported_language = std::move(language),
          .context = {"email", "e-mail", "mail", "surel", "surat elektronik"},
          .name = "EmailRecognizer",
      }) {
  declare_results_as_made(typeid(EmailRecognizer));
}

std::optional<bool> EmailRecognizer::validate_result(std::u32string_view pattern_text) const {
  const std::size_t dot = pattern_text.rfind(U'.');
  if (dot == std::u32string_view::npos) return false;
  const std::u32string_view tld = pattern_text.substr(dot + 1);
  if (tld.size() < 2 || tld.size() > 63) return false;
  return std::all_of(tld.begin(), tld.end(), [](char32_t c) { return nubo_host::isalpha(c); });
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
  // Its numbers are not made by add_match_result, so the gate settles none of their scores.
  declare_results_as_made(typeid(PhoneRecognizer), false);
}

std::vector<RecognizerResult> PhoneRecognizer::analyze(const nubo_host::Text& text,
                                                       const std::vector<std::string>& entities,
                                                       const NlpArtifacts* /*nlp_artifacts*/) {
  std::vector<RecognizerResult> results;
  if (!requested(*this, entities) || supported_regions_.empty()) return results;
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
  std::vector<detail::PhoneNumberFinder::Found> found;
  std::string key;
  detail::MatchGate* gate = detail::match_gate_for(*this);
  // Every number scores SCORE: when the analysis would drop it wherever it stands, no window is
  // looked for.
  if (gate != nullptr && !gate->may_admit_within(0, text.size(), SCORE)) return results;
  for (const PhoneWindow& window : phone_windows(text.cps(), min_digits_)) {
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
                                   65535);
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
      res.analysis_explanation = AnalysisExplanation::make(name, SCORE, explanations_[f.region]);
    }
  }
  return results;
}

namespace {

PatternRecognizerOptions credit_card_options(PatternRecognizerOptions options) {
  if (options.supported_entity.empty()) options.supported_entity = "CREDIT_CARD";
  if (options.patterns.empty()) options.patterns = CreditCardRecognizer::default_patterns();
  if (options.context.empty()) options.context = CreditCardRecognizer::default_context();
  if (options.name.empty()) options.name = "CreditCardRecognizer";
  return options;
}

}  // namespace

const std::vector<Pattern>& CreditCardRecognizer::default_patterns() {
  static const std::vector<Pattern> patterns = {Pattern(
      "All Credit Cards (weak)", R"(\b\d{4}[- ]?\d{3,6}[- ]?\d{3,5}(?:[- ]?\d{1,4})?\b)", 0.3)};
  return patterns;
}

const std::vector<std::string>& CreditCardRecognizer::default_context() {
  static const std::vector<std::string> context = {"credit", "card",    "visa",        "mastercard",
                                                   "cc",     "amex",    "discover",    "jcb",
                                                   "diners", "maestro", "instapayment"};
  return context;
}

CreditCardRecognizer::CreditCardRecognizer(std::string language)
    : CreditCardRecognizer(PatternRecognizerOptions{.supported_language = std::move(language)}) {}

CreditCardRecognizer::CreditCardRecognizer(PatternRecognizerOptions options)
    : PatternRecognizer(credit_card_options(std::move(options))) {
  declare_results_as_made(typeid(CreditCardRecognizer));
}

std::optional<bool> CreditCardRecognizer::validate_result(std::u32string_view pattern_text) const {
  std::u32string digits;
  for (char32_t c : pattern_text) {
    if (is_ascii_digit(c)) {
      digits.push_back(c);
    } else if (c != U' ' && c != U'-') {
      return false;
    }
  }
  if (digits.size() < 12 || digits.size() > 19) return false;
  return luhn_valid(digits);
}

namespace {

// ---------------------------------------------------------------------------------------------
// Candidate scans. The URL, IP, IBAN and date patterns can only match where a few plain
// characters stand (a dot before a letter, two colons close together, two letters before two
// digits, a month name by a number). Their recognizers find those places with a plain scan and
// try the pattern anchored at each, on a window of the text that holds everything an attempt
// there can read; taking the first success at or after the end of the previous match gives the
// matches finditer over the whole text gives. Each scan below is worked out for its pattern as
// written and for every flag the regex layer reads; other patterns (a subclass may change them)
// and other flag bits take the plain path.
//
// What the scans rely on, under every flag value: an ASCII letter of a pattern matches ASCII
// letters and possibly non-ASCII ones (caseless 'k' matches U+212A, 's' U+017F); \d matches ASCII
// digits and possibly non-ASCII ones; \s matches nothing nubo_host::isspace rejects, and always
// matches ' ', '\t', '\n' and '\r'; ASCII letters, digits and '_' are word characters. So "ASCII
// letter or non-ASCII" is what a pattern's letter may match, and so on.

constexpr int kScannedFlags =
    nubo_host::IGNORECASE | nubo_host::MULTILINE | nubo_host::DOTALL | nubo_host::VERBOSE | nubo_host::ASCII;

// Written without short-circuits so that the block scans below vectorise.
bool digit_at(char32_t c) { return c - U'0' < 10u; }
bool letter_at(char32_t c) { return (c | 0x20) - U'a' < 26u; }
bool is_ascii_alnum(char32_t c) { return digit_at(c) | letter_at(c); }
bool is_ascii_word(char32_t c) { return is_ascii_alnum(c) | (c == U'_'); }
bool maybe_letter(char32_t c) { return letter_at(c) | (c >= 0x80); }
bool maybe_digit(char32_t c) { return digit_at(c) | (c >= 0x80); }
bool maybe_hex(char32_t c) { return digit_at(c) | ((c | 0x20) - U'a' < 6u) | (c >= 0x80); }
bool is_plain_space(char32_t c) { return (c == U' ') | (c == U'\t') | (c == U'\n') | (c == U'\r'); }
// nubo_host::isspace, with ASCII answered inline.
bool is_space(char32_t c) {
  if (c < 0x80) return (c == U' ') | (c - U'\t' < 5u) | (c - 0x1c < 4u);
  return nubo_host::isspace(c);
}
// What may be a space: ASCII spaces and every non-ASCII code point.
bool maybe_space(char32_t c) {
  return (c == U' ') | (c - U'\t' < 5u) | (c - 0x1c < 4u) | (c >= 0x80);
}

// True when \b can hold right before `p`, a position holding an ASCII word character.
bool word_start_possible(std::u32string_view s, std::size_t p) {
  return p == 0 || !is_ascii_word(s[p - 1]);
}

// Calls fn(i), in order, for every i with pred(s[i - 1], s[i]) (the code point before the
// first one reads as U+0000). Blocks without a hit are passed over by a branch-free test the
// compiler vectorises, so a scan for a rare pair is cheap.
template <class Pred, class Fn>
void for_each_position(std::u32string_view s, Pred pred, Fn fn) {
  constexpr std::size_t kBlock = 32;
  const std::size_t n = s.size();
  if (n == 0) return;
  if (pred(U'\0', s[0])) fn(0);
  const char32_t* d = s.data();
  std::size_t i = 1;
  for (; i + kBlock <= n; i += kBlock) {
    unsigned any = 0;
    for (std::size_t k = 0; k < kBlock; ++k) any |= pred(d[i + k - 1], d[i + k]) ? 1u : 0u;
    if (any == 0) continue;
    for (std::size_t k = 0; k < kBlock; ++k) {
      if (pred(d[i + k - 1], d[i + k])) fn(i + k);
    }
  }
  for (; i < n; ++i) {
    if (pred(d[i - 1], d[i])) fn(i);
  }
}

// Returns the first position at or after `p` that nubo_host::isspace rejects (the text's size when
// none). Every \s+ run that starts at or before `p` ends there or earlier.
std::size_t skip_spaces(std::u32string_view s, std::size_t p) {
  while (p < s.size() && is_space(s[p])) ++p;
  return std::min(p, s.size());
}

// True when the recognizer still runs exactly `regexes`, with no deny list, and `flags` sets only
// flags the scans were worked out for.
bool scans_apply(const PatternRecognizer& r, std::initializer_list<std::string_view> regexes,
                 int flags) {
  if ((flags & ~kScannedFlags) != 0 || !r.deny_list().empty()) return false;
  const std::vector<Pattern>& patterns = r.patterns();
  if (patterns.size() != regexes.size()) return false;
  std::size_t i = 0;
  for (std::string_view re : regexes) {
    if (patterns[i++].regex != re) return false;
  }
  return true;
}

// Calls fn(start, end) for every match of `re` over `text` as finditer gives them, trying `re`
// only at `starts`: ascending, unique, and holding every position at which `re` can match (it
// never matches empty). An attempt at p runs on the text from p - 1 (look-behind and \b read one
// code point back) to window_end(p), which must lie past every code point the attempt reads.
// When the windows add up to several times the text (text that the scans cannot narrow down),
// the rest is left to a plain search.
template <class WindowEnd, class Fn>
void for_each_match_at(const nubo_host::Regex& re, const nubo_host::Text& text,
                       const std::vector<std::size_t>& starts, WindowEnd window_end, Fn fn) {
  const std::u32string_view s(text.cps());
  std::size_t budget = 4 * s.size() + 4096;
  std::size_t pos = 0;
  auto plain = [&] {
    re.for_each(
        text,
        [&](const nubo_host::Match& m) {
          fn(m.start(), m.end());
          return true;
        },
        pos);
  };
  for (const std::size_t p : starts) {
    if (p < pos) continue;
    const std::size_t begin = p == 0 ? 0 : p - 1;
    const std::size_t end = std::min(s.size(), window_end(p));
    if (end - begin > budget) return plain();
    budget -= end - begin;
    const std::optional<nubo_host::Match> m = re.match(s.substr(begin, end - begin), p - begin);
    if (!m) continue;
    // Not expected from these patterns; the plain search knows how iteration goes on after one.
    if (m->end() <= m->start()) return plain();
    fn(begin + m->start(), begin + m->end());
    pos = begin + m->end();
  }
}

// Returns the code point after the first plain space at or after each position asked for
// (positions ascending), or the text's size. A URL match never holds a plain space and every URL
// pattern stops reading at the first one.
class UrlWindow {
 public:
  explicit UrlWindow(std::u32string_view s) : s_(s) {}
  std::size_t operator()(std::size_t p) {
    if (p >= next_ || !found_) {
      next_ = std::max(next_, p);
      while (next_ < s_.size() && !is_plain_space(s_[next_])) ++next_;
      found_ = true;
    }
    return next_ + 1;
  }

 private:
  std::u32string_view s_;
  std::size_t next_ = 0;
  bool found_ = false;
};

void sort_unique(std::vector<std::size_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// ---- URL

constexpr std::string_view kSchemeUrlRegex = R"(\b(?:https?|ftp)://[^\s<>"']*[^\s<>"'.,;:!?)\]])";
constexpr std::string_view kWwwUrlRegex = R"((?<![\w@.-])www\.[^\s<>"']*[^\s<>"'.,;:!?)\]])";
constexpr std::string_view kDomainUrlRegex =
    R"((?<![\w@./:-])(?!www\.)(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+)"
    R"((?:com|org|net|edu|gov|mil|int|info|biz|io|co|id|me|app|dev|)"
    R"(uk|us|de|fr|nl|au|sg|my|jp|in|br|ca))"
    R"((?:/[^\s<>"']*[^\s<>"'.,;:!?)\]])?(?![\w@-]))";

// "http://", "https://", "ftp://": a start is 3, 4 or 5 code points before "://".
std::vector<std::size_t> scheme_url_starts(std::u32string_view s) {
  std::vector<std::size_t> starts;
  for_each_position(
      s, [](char32_t, char32_t c) { return c == U':'; },
      [&](std::size_t q) {
        if (q + 2 >= s.size() || s[q + 1] != U'/' || s[q + 2] != U'/') return;
        for (std::size_t back = 5; back >= 3; --back) {
          if (q < back) continue;
          const char32_t c = s[q - back];
          if (c == U'h' || c == U'H' || c == U'f' || c == U'F' || c >= 0x80) {
            starts.push_back(q - back);
          }
        }
      });
  sort_unique(starts);
  return starts;
}

// "www." after none of [\w@.-].
std::vector<std::size_t> www_url_starts(std::u32string_view s) {
  const auto w = [](char32_t c) { return ((c | 0x20) == U'w') | (c >= 0x80); };
  std::vector<std::size_t> starts;
  for_each_position(
      s, [&](char32_t b, char32_t c) { return w(b) & (c == U'.'); },
      [&](std::size_t q) {
        if (q < 3 || !w(s[q - 3]) || !w(s[q - 2]) || !w(s[q - 1])) return;
        const std::size_t p = q - 3;
        if (p > 0) {
          const char32_t b = s[p - 1];
          if (is_ascii_word(b) || b == U'@' || b == U'.' || b == U'-') return;
        }
        starts.push_back(p);
      });
  return starts;
}

// A domain match ends its labels with a dot right before the first letter of the top-level
// domain, and everything from its start to that dot is label characters and dots, none of which
// the look-behind lets stand right before the start. So the starts are positions of a run of
// [a-z0-9.-] (and non-ASCII) ending at a dot before a letter, and only those after none of
// [\w@./:-].
std::vector<std::size_t> domain_url_starts(std::u32string_view s) {
  const auto in_run = [](char32_t c) {
    return is_ascii_alnum(c) || c == U'-' || c == U'.' || c >= 0x80;
  };
  std::vector<std::size_t> starts;
  std::size_t done = 0;  // positions below this were looked at for an earlier dot
  for_each_position(
      s, [](char32_t b, char32_t c) { return (b == U'.') & maybe_letter(c); },
      [&](std::size_t after) {
        const std::size_t d = after - 1;
        std::size_t r = d;
        while (r > done && in_run(s[r - 1])) --r;
        for (std::size_t p = r; p < d; ++p) {
          if (!is_ascii_alnum(s[p]) && s[p] < 0x80) continue;
          if (p > 0) {
            const char32_t b = s[p - 1];
            if (is_ascii_word(b) || b == U'@' || b == U'.' || b == U'/' || b == U':' || b == U'-') {
              continue;
            }
          }
          starts.push_back(p);
        }
        done = d + 1;
      });
  return starts;
}

// ---- IP

// An address may carry a prefix length ("10.0.0.0/24", "2001:db8::/32"), and an IPv6 address a
// zone id ("fe80::1%eth0") that ends in a letter or digit; a prefix length out of range is left
// outside the match.
constexpr std::string_view kIpv4Regex = R"((?<![\w.])(?:(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)\.){3})"
                                        R"((?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d))"
                                        R"((?:/(?:3[0-2]|[12]?\d)(?!\d))?(?!\w|\.\d))";
constexpr std::string_view kIpv6Regex = R"((?<![\w:.])(?:[0-9A-Fa-f]{0,4}:){2,7})"
                                        R"((?:(?:\d{1,3}\.){3}\d{1,3}|[0-9A-Fa-f]{1,4})?)"
                                        R"((?:%[0-9A-Za-z_.~-]{0,14}[0-9A-Za-z])?)"
                                        R"((?:/(?:12[0-8]|1[01]\d|[1-9]?\d))?(?![\w:]))";

// A match is at most 18 code points and looks three further.
constexpr std::size_t kIpv4Reach = 24;
// At most 7 groups of 5, a dotted tail of 15, a zone id of 16, a prefix length of 4, and one code
// point of look-ahead.
constexpr std::size_t kIpv6Reach = 80;

// The first octet (1 to 3 digits) ends at a dot that has a digit on both sides.
std::vector<std::size_t> ipv4_starts(std::u32string_view s) {
  std::vector<std::size_t> starts;
  for_each_position(
      s, [](char32_t b, char32_t c) { return maybe_digit(b) & (c == U'.'); },
      [&](std::size_t q) {
        if (q + 1 >= s.size() || !maybe_digit(s[q + 1])) return;
        for (std::size_t back = 3; back >= 1; --back) {
          if (q < back) continue;
          const std::size_t p = q - back;
          bool digits = true;
          for (std::size_t i = p; i < q; ++i) digits = digits && maybe_digit(s[i]);
          if (!digits) continue;
          if (p > 0 && (is_ascii_word(s[p - 1]) || s[p - 1] == U'.')) continue;
          starts.push_back(p);
        }
      });
  return starts;
}

// The first group (0 to 4 hex digits) ends at a colon with another one at most 5 further.
std::vector<std::size_t> ipv6_starts(std::u32string_view s) {
  std::vector<std::size_t> starts;
  for_each_position(
      s, [](char32_t, char32_t c) { return c == U':'; },
      [&](std::size_t q) {
        bool second = false;
        for (std::size_t i = q + 1; i < std::min(s.size(), q + 6) && !second; ++i) {
          second = s[i] == U':';
        }
        if (!second) return;
        for (std::size_t back = 4;; --back) {
          if (q >= back) {
            const std::size_t p = q - back;
            bool hex = true;
            for (std::size_t i = p; i < q; ++i) hex = hex && maybe_hex(s[i]);
            const bool after_ok =
                p == 0 || !(is_ascii_word(s[p - 1]) || s[p - 1] == U':' || s[p - 1] == U'.');
            if (hex && after_ok) starts.push_back(p);
          }
          if (back == 0) break;
        }
      });
  return starts;
}

// ---- IBAN

constexpr std::string_view kIbanRegex =
    R"(\b[A-Z]{2}\d{2}(?:[ -]?[A-Z0-9]{4}){2,7}(?:[ -]?[A-Z0-9]{1,3})?\b)";
// A match is at most 43 code points and \b reads one more.
constexpr std::size_t kIbanReach = 48;

// Two letters, then two digits.
std::vector<std::size_t> iban_starts(std::u32string_view s) {
  std::vector<std::size_t> starts;
  const auto letter_digit = [](char32_t b, char32_t c) { return maybe_letter(b) & maybe_digit(c); };
  for_each_position(s, letter_digit, [&](std::size_t i) {
    if (i < 2 || i + 1 >= s.size() || !maybe_digit(s[i + 1])) return;
    const std::size_t p = i - 2;
    if (!maybe_letter(s[p]) || !maybe_letter(s[p + 1])) return;
    if (is_ascii_alpha(s[p]) && !word_start_possible(s, p)) return;
    starts.push_back(p);
  });
  return starts;
}

// ---- Dates

constexpr std::string_view kIsoDateRegex =
    R"(\b(?:1[6-9]|2\d)\d{2}-(?:0?[1-9]|1[0-2])-(?:0?[1-9]|[12]\d|3[01])\b)";
constexpr std::string_view kNumericDateRegex =
    R"(\b(?:(?:0?[1-9]|[12]\d|3[01])([/.-])(?:0?[1-9]|1[0-2])|)"
    R"((?:0?[1-9]|1[0-2])([/.-])(?:0?[1-9]|[12]\d|3[01]))(?:\1|\2)(?:\d{4}|\d{2})\b)";
constexpr std::string_view kDayMonthYearRegex =
    R"(\b(?:0?[1-9]|[12]\d|3[01])(?:st|nd|rd|th)?\s+)"
    R"((?i:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|)"
    R"(july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|)"
    R"(dec(?:ember)?)\.?,?\s+\d{4}\b)";
constexpr std::string_view kMonthDayYearRegex =
    R"(\b(?i:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|)"
    R"(july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|)"
    R"(dec(?:ember)?)\.?\s+(?:0?[1-9]|[12]\d|3[01])(?:st|nd|rd|th)?,?\s+\d{4}\b)";

// ISO 8601 date-times with a zone: "2024-03-15T10:30:00Z", "...T10:30:00.123+07:00".
constexpr std::string_view kIsoDateTimeRegex =
    R"(\b(?:1[6-9]|2\d)\d{2}-(?:0?[1-9]|1[0-2])-(?:0?[1-9]|[12]\d|3[01]))"
    R"(T(?:[01]\d|2[0-3]):[0-5]\d(?::[0-5]\d(?:\.\d{1,9})?)?)"
    R"((?:Z|[+-](?:[01]\d|2[0-3])(?::?[0-5]\d)?)\b)";
// Day and month name joined by hyphens, the year optional: "15-Mar-2024", "15-Mar".
constexpr std::string_view kDayMonthHyphenRegex =
    R"(\b(?:0?[1-9]|[12]\d|3[01])-)"
    R"((?i:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|)"
    R"(july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|)"
    R"(dec(?:ember)?))"
    R"((?:-(?:\d{4}|\d{2}))?\b)";
// Month name and day joined by hyphens, the year optional: "Dec-31-1999", "Mar-15".
constexpr std::string_view kMonthDayHyphenRegex =
    R"(\b)"
    R"((?i:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|)"
    R"(july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|)"
    R"(dec(?:ember)?))"
    R"(-(?:0?[1-9]|[12]\d|3[01])(?:-(?:\d{4}|\d{2}))?\b)";
// Month name and year: "March 2024", "Sept. 2021".
constexpr std::string_view kMonthYearRegex =
    R"(\b)"
    R"((?i:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|)"
    R"(july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|)"
    R"(dec(?:ember)?))"
    R"(\.?\s+\d{4}\b)";

// Both numeric forms are at most 10 code points and \b reads one more.
constexpr std::size_t kNumericDateReach = 12;

// The month names of the patterns, as each of them writes them, and the three letters every name
// starts with: the scans below look for those letters only.
constexpr std::string_view kMonthGroup =
    R"((?i:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|)"
    R"(july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|)"
    R"(dec(?:ember)?))";
constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};

// True when each pattern that names months holds kMonthGroup, and the group's alternatives (split
// at its top level) start, in order, with the letters of kMonths.
constexpr bool months_match_the_patterns() {
  for (const std::string_view regex : {kDayMonthYearRegex, kMonthDayYearRegex, kDayMonthHyphenRegex,
                                       kMonthDayHyphenRegex, kMonthYearRegex}) {
    if (regex.find(kMonthGroup) == std::string_view::npos) return false;
  }
  const std::string_view body = kMonthGroup.substr(4, kMonthGroup.size() - 5);
  std::size_t month = 0;
  std::size_t depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= body.size(); ++i) {
    if (i < body.size() && body[i] == '(') ++depth;
    if (i < body.size() && body[i] == ')') --depth;
    if (i < body.size() && (body[i] != '|' || depth != 0)) continue;
    if (month >= std::size(kMonths) || body.substr(start, 3) != kMonths[month]) return false;
    ++month;
    start = i + 1;
  }
  return month == std::size(kMonths);
}
static_assert(months_match_the_patterns());

// True when the three code points at `m` may start a month name (a non-ASCII code point may be a
// caseless partner of the letter).
bool maybe_month_prefix(std::u32string_view s, std::size_t m) {
  if (m + 3 > s.size()) return false;
  const char32_t c0 = s[m], c1 = s[m + 1], c2 = s[m + 2];
  if (letter_at(c0) & letter_at(c1) & letter_at(c2)) {
    // Three ASCII letters: compare them, lower-cased and packed, with the names.
    const std::uint32_t key = (c0 | 0x20) | ((c1 | 0x20) << 8) | ((c2 | 0x20) << 16);
    bool found = false;
    for (std::string_view name : kMonths) {
      found |=
          key == (static_cast<std::uint32_t>(name[0]) | (static_cast<std::uint32_t>(name[1]) << 8) |
                  (static_cast<std::uint32_t>(name[2]) << 16));
    }
    return found;
  }
  for (std::string_view name : kMonths) {
    bool ok = true;
    for (std::size_t k = 0; k < 3 && ok; ++k) {
      const char32_t c = s[m + k];
      ok = c >= 0x80 || (is_ascii_alpha(c) && (c | 0x20) == static_cast<char32_t>(name[k]));
    }
    if (ok) return true;
  }
  return false;
}

// "1999-12-31": the first hyphen is 4 code points after the start, a 1 or 2.
std::vector<std::size_t> iso_date_starts(std::u32string_view s) {
  std::vector<std::size_t> starts;
  for_each_position(
      s, [](char32_t b, char32_t c) { return maybe_digit(b) & (c == U'-'); },
      [&](std::size_t q) {
        if (q < 4 || q + 1 >= s.size() || !is_ascii_digit(s[q + 1])) return;
        const std::size_t p = q - 4;
        if ((s[p] != U'1' && s[p] != U'2') || !word_start_possible(s, p)) return;
        if (!maybe_digit(s[p + 1]) || !maybe_digit(s[p + 2]) || !maybe_digit(s[p + 3])) return;
        starts.push_back(p);
      });
  return starts;
}

// Adds the starts of a day of one or two digits (the first ASCII) that ends right before `q`.
void add_day_starts_before(std::u32string_view s, std::size_t q, std::vector<std::size_t>& starts) {
  for (std::size_t back = 2; back >= 1; --back) {
    if (q < back) continue;
    const std::size_t p = q - back;
    if (!is_ascii_digit(s[p]) || !word_start_possible(s, p)) continue;
    if (back == 2 && !maybe_digit(s[p + 1])) continue;
    starts.push_back(p);
  }
}

// "31/12/1999": one or two digits (the first ASCII), a separator, an ASCII digit.
std::vector<std::size_t> numeric_date_starts(std::u32string_view s) {
  std::vector<std::size_t> starts;
  for_each_position(
      s,
      [](char32_t b, char32_t c) {
        return maybe_digit(b) & ((c == U'/') | (c == U'.') | (c == U'-'));
      },
      [&](std::size_t q) {
        if (q + 1 >= s.size() || !is_ascii_digit(s[q + 1])) return;
        add_day_starts_before(s, q, starts);
      });
  return starts;
}

// "31st December 1999": the day (an ASCII digit first, at most 4 code points with its suffix)
// runs up to a run of spaces, and a month name follows the run.
std::vector<std::size_t> day_month_year_starts(std::u32string_view s) {
  std::vector<std::size_t> starts;
  const auto day_start = [](char32_t b, char32_t c) { return !is_ascii_word(b) & digit_at(c); };
  for_each_position(s, day_start, [&](std::size_t p) {
    std::size_t j = p + 1;
    while (j < s.size() && j <= p + 4 && !is_space(s[j])) {
      if (!is_ascii_alnum(s[j]) && s[j] < 0x80) return;
      ++j;
    }
    if (j >= s.size() || j > p + 4) return;
    if (!maybe_month_prefix(s, skip_spaces(s, j))) return;
    starts.push_back(p);
  });
  return starts;
}

// Reads of an attempt at p: day and suffix (4), spaces, month, '.' and ',' (11), spaces, year
// (4) and \b (1).
std::size_t day_month_year_window(std::u32string_view s, std::size_t p) {
  return skip_spaces(s, skip_spaces(s, p + 4) + 11) + 5;
}

// Adds the positions at which a month name (3 to 9 letters) may start and end at `e`.
void add_month_names_ending_at(std::u32string_view s, std::size_t e,
                               std::vector<std::size_t>& starts) {
  static constexpr std::size_t kNameLengths[] = {9, 8, 7, 6, 5, 4, 3};
  std::size_t letters_before = 0;
  while (letters_before < 9 && letters_before < e && maybe_letter(s[e - 1 - letters_before])) {
    ++letters_before;
  }
  for (std::size_t length : kNameLengths) {
    if (letters_before < length) continue;
    const std::size_t m = e - length;
    if (!maybe_month_prefix(s, m)) continue;
    if (is_ascii_alpha(s[m]) && !word_start_possible(s, m)) continue;
    starts.push_back(m);
  }
}

// A month name, maybe a dot, a run of spaces and then a number whose first code point satisfies
// `first_digit` ("December 31st, 1999", "March 2024"): the starts of the name.
template <class FirstDigit>
std::vector<std::size_t> month_before_number_starts(std::u32string_view s, FirstDigit first_digit) {
  std::vector<std::size_t> starts;
  const auto number_start = [&](char32_t b, char32_t c) { return maybe_space(b) & first_digit(c); };
  for_each_position(s, number_start, [&](std::size_t d) {
    if (d == 0 || !is_space(s[d - 1])) return;
    std::size_t k = d - 1;
    while (k > 0 && is_space(s[k - 1])) --k;
    add_month_names_ending_at(s, k > 0 && s[k - 1] == U'.' ? k - 1 : k, starts);
  });
  sort_unique(starts);
  return starts;
}

// "December 31st, 1999", "March 2024": the number's first digit may be any digit \d takes (the
// day's is ASCII).
std::vector<std::size_t> month_year_starts(std::u32string_view s) {
  return month_before_number_starts(s, [](char32_t c) { return maybe_digit(c); });
}

// Reads of an attempt at p: month and '.' (10), spaces, year (4) and \b (1).
std::size_t month_year_window(std::u32string_view s, std::size_t p) {
  return skip_spaces(s, p + 10) + 5;
}

// "15-Mar": one or two digits (the first ASCII), a hyphen, then a month name.
std::vector<std::size_t> day_month_hyphen_starts(std::u32string_view s) {
  std::vector<std::size_t> starts;
  for_each_position(
      s, [](char32_t b, char32_t c) { return maybe_digit(b) & (c == U'-'); },
      [&](std::size_t q) {
        if (!maybe_month_prefix(s, q + 1)) return;
        add_day_starts_before(s, q, starts);
      });
  return starts;
}

// "Dec-31": a month name right before a hyphen and an ASCII digit.
std::vector<std::size_t> month_day_hyphen_starts(std::u32string_view s) {
  std::vector<std::size_t> starts;
  for_each_position(
      s, [](char32_t b, char32_t c) { return maybe_letter(b) & (c == U'-'); },
      [&](std::size_t q) {
        if (q + 1 >= s.size() || !is_ascii_digit(s[q + 1])) return;
        add_month_names_ending_at(s, q, starts);
      });
  sort_unique(starts);
  return starts;
}

// "2024-03-15T10:30:00.123456789+07:00" is 35 code points and \b reads one more.
constexpr std::size_t kIsoDateTimeReach = 40;
// "15-September-2024" and "September-15-2024" are 17 code points and \b reads one more.
constexpr std::size_t kHyphenDateReach = 20;

// Reads of an attempt at p: month and '.' (10), spaces, day, suffix and ',' (5), spaces, year (4)
// and \b (1).
std::size_t month_day_year_window(std::u32string_view s, std::size_t p) {
  return skip_spaces(s, skip_spaces(s, p + 10) + 5) + 5;
}

}  // namespace

// An e-mail match holds an '@' and no plain space, so it lies within a stretch between plain
// spaces that holds an '@'. Only those stretches are searched, each as if it ended the text (the
// final \b sees the end of the text there as it sees the space) and with the one code point
// before it that the look-behind reads.
std::vector<RecognizerResult> EmailRecognizer::analyze(const nubo_host::Text& text,
                                                       const std::vector<std::string>& entities,
                                                       const NlpArtifacts* nlp_artifacts,
                                                       std::optional<int> regex_flags) {
  const int flags = regex_flags.value_or(global_regex_flags());
  if (!scans_apply(*this, {kEmailRegex}, flags)) {
    return PatternRecognizer::analyze(text, entities, nlp_artifacts, regex_flags);
  }
  std::vector<RecognizerResult> results;
  if (!requested(*this, entities)) return results;
  const std::u32string_view s(text.cps());
  const Pattern& pattern = patterns().front();
  std::shared_ptr<const nubo_host::Regex> holder;
  const nubo_host::Regex& re = pattern.compiled_for(flags, holder);
  std::optional<AnalysisExplanation> explanation;
  for (std::size_t at = s.find(U'@'); at != std::u32string_view::npos;) {
    std::size_t begin = at;
    while (begin > 0 && !is_plain_space(s[begin - 1])) --begin;
    std::size_t end = at;
    while (end < s.size() && !is_plain_space(s[end])) ++end;
    const std::size_t from = begin - std::min<std::size_t>(begin, 1);
    re.for_each(
        s.substr(from, end - from),
        [&](const nubo_host::Match& m) {
          add_match_result(text, pattern, flags, true, from + m.start(), from + m.end(),
                           explanation, results);
          return true;
        },
        begin - from);
    at = s.find(U'@', end);
  }
  return results;
}

UrlRecognizer::UrlRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = "URL",
          .patterns =
              {
                  Pattern("Scheme URL", std::string(kSchemeUrlRegex), 0.6),
                  Pattern("www URL", std::string(kWwwUrlRegex), 0.5),
                  Pattern("Domain URL", std::string(kDomainUrlRegex), 0.5),
              },
          .supported_language = std::move(language),
          .context = {"url", "website", "web", "link", "situs", "tautan", "domain"},
          .name = "UrlRecognizer",
      }) {
  declare_results_as_made(typeid(UrlRecognizer));
}

std::vector<RecognizerResult> UrlRecognizer::analyze(const nubo_host::Text& text,
                                                     const std::vector<std::string>& entities,
                                                     const NlpArtifacts* nlp_artifacts,
                                                     std::optional<int> regex_flags) {
  const int flags = regex_flags.value_or(global_regex_flags());
  if (!scans_apply(*this, {kSchemeUrlRegex, kWwwUrlRegex, kDomainUrlRegex}, flags)) {
    return PatternRecognizer::analyze(text, entities, nlp_artifacts, regex_flags);
  }
  std::vector<RecognizerResult> results;
  if (!requested(*this, entities)) return results;
  const std::u32string_view s(text.cps());
  std::vector<std::size_t> (*const scans[])(std::u32string_view) = {
      scheme_url_starts, www_url_starts, domain_url_starts};
  for (std::size_t i = 0; i < patterns().size(); ++i) {
    const Pattern& pattern = patterns()[i];
    std::shared_ptr<const nubo_host::Regex> holder;
    const nubo_host::Regex& re = pattern.compiled_for(flags, holder);
    std::optional<AnalysisExplanation> explanation;
    for_each_match_at(re, text, scans[i](s), UrlWindow(s), [&](std::size_t b, std::size_t e) {
      add_match_result(text, pattern, flags, true, b, e, explanation, results);
    });
  }
  return results;
}

IpRecognizer::IpRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = "IP_ADDRESS",
          .patterns =
              {
                  Pattern("IPv4", std::string(kIpv4Regex), 0.6),
                  Pattern("IPv6", std::string(kIpv6Regex), 0.6),
              },
          .supported_language = std::move(language),
          .context = {"ip", "ipv4", "ipv6", "address", "alamat"},
          .name = "IpRecognizer",
      }) {
  declare_results_as_made(typeid(IpRecognizer));
}

std::vector<RecognizerResult> IpRecognizer::analyze(const nubo_host::Text& text,
                                                    const std::vector<std::string>& entities,
                                                    const NlpArtifacts* nlp_artifacts,
                                                    std::optional<int> regex_flags) {
  const int flags = regex_flags.value_or(global_regex_flags());
  if (!scans_apply(*this, {kIpv4Regex, kIpv6Regex}, flags)) {
    return PatternRecognizer::analyze(text, entities, nlp_artifacts, regex_flags);
  }
  std::vector<RecognizerResult> results;
  if (!requested(*this, entities)) return results;
  const std::u32string_view s(text.cps());
  for (std::size_t i = 0; i < patterns().size(); ++i) {
    const Pattern& pattern = patterns()[i];
    std::shared_ptr<const nubo_host::Regex> holder;
    const nubo_host::Regex& re = pattern.compiled_for(flags, holder);
    std::optional<AnalysisExplanation> explanation;
    const std::size_t reach = i == 0 ? kIpv4Reach : kIpv6Reach;
    for_each_match_at(
        re, text, i == 0 ? ipv4_starts(s) : ipv6_starts(s),
        [&](std::size_t p) { return p + reach; },
        [&](std::size_t b, std::size_t e) {
          add_match_result(text, pattern, flags, true, b, e, explanation, results);
        });
  }
  return results;
}

std::optional<bool> IpRecognizer::invalidate_result(std::u32string_view pattern_text) const {
  std::string candidate = ascii_of(pattern_text);
  // The prefix length and the zone id are bounded by the patterns; the address before them is
  // checked.
  candidate = candidate.substr(0, candidate.find_first_of("/%"));
  if (candidate.empty()) return true;
  unsigned char buffer[16];
  if (candidate.find(':') == std::string::npos) {
    return inet_pton(AF_INET, candidate.c_str(), buffer) != 1;
  }
  const bool has_hex_digit = std::any_of(candidate.begin(), candidate.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  return !has_hex_digit || inet_pton(AF_INET6, candidate.c_str(), buffer) != 1;
}

IbanRecognizer::IbanRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = "IBAN_CODE",
          .patterns = {Pattern("IBAN Generic", std::string(kIbanRegex), 0.5)},
          .supported_language = std::move(language),
          .context = {"iban", "bank", "transaction", "rekening"},
          .name = "IbanRecognizer",
      }) {
  declare_results_as_made(typeid(IbanRecognizer));
}

std::optional<bool> IbanRecognizer::validate_result(std::u32string_view pattern_text) const {
  std::u32string compact;
  for (char32_t c : pattern_text) {
    if (c == U' ' || c == U'-') continue;
    if (!is_ascii_digit(c) && !is_ascii_alpha(c)) return false;
    compact.push_back(ascii_upper(c));
  }
  return iban_valid(compact);
}

std::vector<RecognizerResult> IbanRecognizer::analyze(const nubo_host::Text& text,
                                                      const std::vector<std::string>& entities,
                                                      const NlpArtifacts* nlp_artifacts,
                                                      std::optional<int> regex_flags) {
  // The pattern may run on into a following word of four letters or digits ("... 3201 atau");
  // a candidate that fails the check is therefore retried without its trailing groups.
  std::vector<RecognizerResult> results;
  if (!requested(*this, entities)) return results;
  const int flags = regex_flags.value_or(global_regex_flags());
  const std::u32string& cps = text.cps();
  const bool fast = scans_apply(*this, {kIbanRegex}, flags);
  for (const Pattern& pattern : patterns()) {
    std::shared_ptr<const nubo_host::Regex> holder;
    const nubo_host::Regex* re = &pattern.compiled_for(flags, holder);
    const auto add = [&](std::size_t start, std::size_t match_end) {
      std::size_t end = match_end;
      while (end > start) {
        const std::u32string_view candidate(cps.data() + start, end - start);
        if (validate_result(candidate).value_or(false)) break;
        // Back off to the previous separator, or drop the last character group when there is
        // none (a compact number).
        const std::size_t sep = candidate.find_last_of(U" -");
        if (sep == std::u32string_view::npos || sep < 4) {
          end = start;
        } else {
          end = start + sep;
        }
      }
      if (end == start) return;
      RecognizerResult& r = results.emplace_back();
      r.entity_type = "IBAN_CODE";
      r.start = start;
      r.end = end;
      r.score = MAX_SCORE;
      r.analysis_explanation =
          build_regex_explanation(name, pattern.name, pattern.regex, pattern.score, true, flags);
      r.analysis_explanation->score = MAX_SCORE;
    };
    if (fast) {
      for_each_match_at(
          *re, text, iban_starts(cps), [](std::size_t p) { return p + kIbanReach; }, add);
    } else {
      re->for_each(cps, [&](const nubo_host::Match& m) {
        add(m.start(), m.end());
        return true;
      });
    }
  }
  (void)nlp_artifacts;
  return results;
}

CryptoRecognizer::CryptoRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = "CRYPTO",
          .patterns = {Pattern(
              "Crypto (Medium)",
              R"(\b(?:[13][a-km-zA-HJ-NP-Z1-9]{25,34}|bc1[a-zA-HJ-NP-Z0-9]{11,87})\b)", 0.5)},
          .supported_language = std::move(language),
          .context = {"wallet", "btc", "bitcoin", "crypto", "dompet"},
          .name = "CryptoRecognizer",
      }) {
  declare_results_as_made(typeid(CryptoRecognizer));
}

std::optional<bool> CryptoRecognizer::validate_result(std::u32string_view pattern_text) const {
  if (pattern_text.size() > 3 && (pattern_text[0] == U'b' || pattern_text[0] == U'B') &&
      (pattern_text[1] == U'c' || pattern_text[1] == U'C') && pattern_text[2] == U'1') {
    return bech32_valid(pattern_text);
  }
  return base58check_valid(pattern_text);
}

DateRecognizer::DateRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = "DATE_TIME",
          .patterns =
              {
                  Pattern("ISO date", std::string(kIsoDateRegex), 0.6),
                  Pattern("Numeric date", std::string(kNumericDateRegex), 0.6),
                  Pattern("Day month year", std::string(kDayMonthYearRegex), 0.6),
                  Pattern("Month day year", std::string(kMonthDayYearRegex), 0.6),
                  Pattern("ISO date and time", std::string(kIsoDateTimeRegex), 0.6),
                  Pattern("Day-month date", std::string(kDayMonthHyphenRegex), 0.6),
                  Pattern("Month-day date", std::string(kMonthDayHyphenRegex), 0.6),
                  Pattern("Month and year", std::string(kMonthYearRegex), 0.6),
              },
          .supported_language = std::move(language),
          .context = {"date", "birthday", "born", "dob", "tanggal", "lahir"},
          .name = "DateRecognizer",
      }) {
  declare_results_as_made(typeid(DateRecognizer));
}

namespace {

// "March 2021" inside "5 March 2021" says nothing the longer date does not: a month-and-year hit
// that lies inside another hit of the recognizer is dropped, so the new form adds no result where
// the other forms already find one. One sorted sweep over the other hits.
void drop_month_years_inside_dates(std::vector<RecognizerResult>& results) {
  const auto month_year = [](const RecognizerResult& r) {
    return r.analysis_explanation && r.analysis_explanation->pattern_name == "Month and year";
  };
  std::vector<std::pair<std::size_t, std::size_t>> others;
  for (const RecognizerResult& r : results) {
    if (!month_year(r)) others.emplace_back(r.start, r.end);
  }
  if (others.empty() || others.size() == results.size()) return;
  std::sort(others.begin(), others.end());
  std::vector<std::size_t> reach(others.size());
  for (std::size_t i = 0; i < others.size(); ++i) {
    reach[i] = std::max(others[i].second, i > 0 ? reach[i - 1] : 0);
  }
  std::erase_if(results, [&](const RecognizerResult& r) {
    if (!month_year(r)) return false;
    const auto after = std::upper_bound(others.begin(), others.end(),
                                        std::make_pair(r.start, static_cast<std::size_t>(-1)));
    return after != others.begin() &&
           reach[static_cast<std::size_t>(after - others.begin()) - 1] >= r.end;
  });
}

}  // namespace

std::vector<RecognizerResult> DateRecognizer::analyze(const nubo_host::Text& text,
                                                      const std::vector<std::string>& entities,
                                                      const NlpArtifacts* nlp_artifacts,
                                                      std::optional<int> regex_flags) {
  const int flags = regex_flags.value_or(global_regex_flags());
  if (!scans_apply(*this,
                   {kIsoDateRegex, kNumericDateRegex, kDayMonthYearRegex, kMonthDayYearRegex,
                    kIsoDateTimeRegex, kDayMonthHyphenRegex, kMonthDayHyphenRegex, kMonthYearRegex},
                   flags)) {
    std::vector<RecognizerResult> results =
        PatternRecognizer::analyze(text, entities, nlp_artifacts, regex_flags);
    drop_month_years_inside_dates(results);
    return results;
  }
  std::vector<RecognizerResult> results;
  if (!requested(*this, entities)) return results;
  const std::u32string_view s(text.cps());
  // The ISO forms start alike, and so do the forms with a month name before a number: one scan
  // serves each pair (the month-and-year starts include the month-day-year ones).
  const std::vector<std::size_t> iso_starts = iso_date_starts(s);
  const std::vector<std::size_t> month_starts = month_year_starts(s);
  for (std::size_t i = 0; i < patterns().size(); ++i) {
    const Pattern& pattern = patterns()[i];
    std::shared_ptr<const nubo_host::Regex> holder;
    const nubo_host::Regex& re = pattern.compiled_for(flags, holder);
    std::optional<AnalysisExplanation> explanation;
    const auto add = [&](std::size_t b, std::size_t e) {
      add_match_result(text, pattern, flags, true, b, e, explanation, results);
    };
    const auto numeric_window = [](std::size_t p) { return p + kNumericDateReach; };
    switch (i) {
      case 0:
        for_each_match_at(re, text, iso_starts, numeric_window, add);
        break;
      case 1:
        for_each_match_at(re, text, numeric_date_starts(s), numeric_window, add);
        break;
      case 2:
        for_each_match_at(
            re, text, day_month_year_starts(s),
            [&](std::size_t p) { return day_month_year_window(s, p); }, add);
        break;
      case 3:
        for_each_match_at(
            re, text, month_starts, [&](std::size_t p) { return month_day_year_window(s, p); },
            add);
        break;
      case 4:
        for_each_match_at(
            re, text, iso_starts, [](std::size_t p) { return p + kIsoDateTimeReach; }, add);
        break;
      case 5:
        for_each_match_at(
            re, text, day_month_hyphen_starts(s),
            [](std::size_t p) { return p + kHyphenDateReach; }, add);
        break;
      case 6:
        for_each_match_at(
            re, text, month_day_hyphen_starts(s),
            [](std::size_t p) { return p + kHyphenDateReach; }, add);
        break;
      default:
        for_each_match_at(
            re, text, month_starts, [&](std::size_t p) { return month_year_window(s, p); }, add);
        break;
    }
  }
  drop_month_years_inside_dates(results);
  return results;
}

UsSsnRecognizer::UsSsnRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = "US_SSN",
          .patterns =
              {
                  Pattern("SSN (medium)", R"(\b\d{3}([- .])\d{2}\1\d{4}\b)", 0.5),
                  Pattern("SSN (very weak)", R"(\b\d{9}\b)", 0.05),
              },
          .supported_language = std::move(language),
          .context = {"social", "security", "ssn", "ssns", "ssid"},
          .name = "UsSsnRecognizer",
      }) {
  declare_results_as_made(typeid(UsSsnRecognizer));
}

std::optional<bool> UsSsnRecognizer::invalidate_result(std::u32string_view pattern_text) const {
  std::string digits;
  for (char32_t c : pattern_text) {
    if (is_ascii_digit(c)) digits.push_back(static_cast<char>(c));
  }
  if (digits.size() != 9) return true;
  if (std::all_of(digits.begin(), digits.end(), [&](char c) { return c == digits[0]; })) {
    return true;
  }
  const std::string_view d(digits);
  if (d.substr(0, 3) == "000" || d.substr(0, 3) == "666" || d[0] == '9') return true;
  if (d.substr(3, 2) == "00" || d.substr(5, 4) == "0000") return true;
  return d == "123456789";
}

SpacyRecognizer::SpacyRecognizer(std::string language)
    : EntityRecognizer({
          .supported_entities = {"DATE_TIME", "NRP", "LOCATION", "PERSON", "ORGANIZATION"},
          .name = "SpacyRecognizer",
          .supported_language = std::move(language),
      }) {}

std::vector<RecognizerResult> SpacyRecognizer::analyze(const nubo_host::Text& /*text*/,
                                                       const std::vector<std::string>& /*entities*/,
                                                       const NlpArtifacts* /*nlp_artifacts*/) {
  // NlpArtifacts carries entity types without spans, so there is nothing to locate.
  return {};
}

std::vector<std::shared_ptr<EntityRecognizer>> make_predefined_recognizers(
    const std::string& language) {
  std::vector<std::shared_ptr<EntityRecognizer>> out;
  if (language != "en") return out;
  out.push_back(std::make_shared<EmailRecognizer>(language));
  out.push_back(std::make_shared<PhoneRecognizer>(language));
  out.push_back(std::make_shared<UrlRecognizer>(language));
  out.push_back(std::make_shared<IpRecognizer>(language));
  out.push_back(std::make_shared<IbanRecognizer>(language));
  out.push_back(std::make_shared<CryptoRecognizer>(language));
  out.push_back(std::make_shared<DateRecognizer>(language));
  out.push_back(std::make_shared<UsSsnRecognizer>(language));
  out.push_back(std::make_shared<SpacyRecognizer>(language));
  return out;
}

}  // namespace presidio_analyzer
