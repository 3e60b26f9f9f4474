/*
 * Implements Faker, which draws fake personal data from a 64-bit engine, engine_. random_below, a
 * uniform draw below a bound, is the base of the digit, letter and choice draws. The format
 * helpers numerify, lexify and bothify sit on top of it, and the named generators build values
 * from the en_US word lists and those helpers. The constructor registers the built-in member
 * functions in builtins_, and add_provider adds a provider's named functions to provided_; call
 * looks in provided_ first, so a provider's name hides a built-in one. Providers point back at
 * their Faker through generator_, which the destructor clears.
 */
#include "platform/faker/faker.hpp"

#include <array>
#include <cctype>
#include <chrono>
#include <span>

#include "platform/faker/detail/en_us_data.hpp"
#include "platform/host/text.hpp"

namespace nubo_faker {
namespace {

// The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string pick(Faker& fake, std::span<const std::string_view> list) {
  return std::string(fake.random_element(list));
}

// Writes a non-negative `value` in decimal, zero-padded to `width` digits.
std::string zero_padded(long long value, std::size_t width) {
  // For example, value 7 with width 3 gives "007"; a value already wider than width comes back
  // unchanged.
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// Appends the Luhn check digit to a string of decimal digits.
std::string with_luhn_check_digit(std::string digits) {
  int sum = 0;
  bool doubled = true;  // the digit left of the check digit is doubled
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = *it - '0';
    if (doubled) {
      d *= 2;
      // For doubled values 10 to 18, subtracting 9 gives the sum of their two digits, as the Luhn
      // sum requires.
      if (d > 9) d -= 9;
    }
    sum += d;
    doubled = !doubled;
  }
  // For "7992739871" the sum is 67, so the check digit is (10 - 7) % 10 = 3; the outer % 10 turns
  // a sum already divisible by 10 into 0 rather than 10.
  digits.push_back(static_cast<char>('0' + (10 - sum % 10) % 10));
  return digits;
}

// Returns the ISO 13616 check digits for `country` (two letters) and `bban` (letters, digits).
std::string iban_check_digits(std::string_view country, std::string_view bban) {
  // The country code and the placeholder "00" are moved behind the BBAN before the mod-97
  // reduction.
  std::string rearranged = std::string(bban) + std::string(country) + "00";
  int remainder = 0;
  for (char c : rearranged) {
    // Each digit extends the number by one decimal place. Each letter stands for two digits (A =
    // 10 to Z = 35), so it shifts by 100. Reducing at every step keeps remainder below 97, so at
    // most 96 * 100 + 35 is ever held.
    if (c >= '0' && c <= '9') {
      remainder = (remainder * 10 + (c - '0')) % 97;
    } else {
      int value = std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
      remainder = (remainder * 100 + value) % 97;
    }
  }
  // 98 - remainder lies in 2 to 98; remainder 96, for example, gives "02".
  return zero_padded(98 - remainder, 2);
}

// length counts every digit, the Luhn check digit included.
struct CardScheme {
  std::span<const std::string_view> prefixes;
  std::size_t length;
};

constexpr std::array<std::string_view, 1> kVisaPrefixes = {"4"};
constexpr std::array<std::string_view, 9> kMastercardPrefixes = {
    "51", "52", "53", "54", "55", "2221", "2300", "2500", "2720"};
constexpr std::array<std::string_view, 2> kAmexPrefixes = {"34", "37"};
constexpr std::array<std::string_view, 2> kDiscoverPrefixes = {"6011", "65"};
constexpr std::array<std::string_view, 3> kJcbPrefixes = {"3528", "3540", "3589"};
constexpr std::array<std::string_view, 4> kDinersPrefixes = {"300", "305", "36", "38"};

// credit_card_number picks a scheme first and then one of its prefixes.
const std::array<CardScheme, 6> kCardSchemes = {{
    {kVisaPrefixes, 16},
    {kMastercardPrefixes, 16},
    {kAmexPrefixes, 15},
    {kDiscoverPrefixes, 16},
    {kJcbPrefixes, 16},
    {kDinersPrefixes, 14},
}};

// numerify turns '%' into 1 to 9 and '#' into 0 to 9, so the area and exchange codes never start
// with 0.
constexpr std::array<std::string_view, 8> kPhoneFormats = {
    "%##-%##-####",    "(%##)%##-####",    "(%##) %##-####",   "%##.%##.####",
    "+1-%##-%##-####", "001-%##-%##-####", "%##-%##-####x###", "(%##)%##-####x####"};

// True for addresses in private, shared, loopback, link-local, documentation, benchmarking,
// multicast and reserved blocks, which a public address must avoid.
bool is_non_public_ipv4(std::uint32_t a) {
  struct Block {
    std::uint32_t network;
    int prefix;
  };
  static constexpr std::array<Block, 15> kBlocks = {{
      {0x00000000u, 8},   // 0.0.0.0/8
      {0x0A000000u, 8},   // 10.0.0.0/8
      {0x64400000u, 10},  // 100.64.0.0/10
      {0x7F000000u, 8},   // 127.0.0.0/8
      {0xA9FE0000u, 16},  // 169.254.0.0/16
      {0xAC100000u, 12},  // 172.16.0.0/12
      {0xC0000000u, 24},  // 192.0.0.0/24
      {0xC0000200u, 24},  // 192.0.2.0/24
      {0xC0586300u, 24},  // 192.88.99.0/24
      {0xC0A80000u, 16},  // 192.168.0.0/16
      {0xC6120000u, 15},  // 198.18.0.0/15
      {0xC6336400u, 24},  // 198.51.100.0/24
      {0xCB007100u, 24},  // 203.0.113.0/24
      {0xE0000000u, 4},   // 224.0.0.0/4
      {0xF0000000u, 4},   // 240.0.0.0/4 and 255.255.255.255
  }};
  for (const Block& block : kBlocks) {
    // The shift count 32 - prefix must stay below 32, so prefix must be at least 1; /10, for
    // example, gives the mask 0xFFC00000.
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - block.prefix);
    if ((a & mask) == block.network) return true;
  }
  return false;
}

std::string dotted_quad(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
         std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

}  // namespace

// Seeds before registering, so the engine is ready before any generator can run.
Faker::Faker() {
  seed_instance(std::nullopt);
  register_builtins();
}

Faker::Faker(std::int64_t seed) {
  seed_instance(seed);
  register_builtins();
}

Faker::~Faker() {
  // A provider kept alive elsewhere must not reach a destroyed generator.
  for (const auto& provider : providers_) provider->generator_ = nullptr;
}

void Faker::seed_instance(std::optional<std::int64_t> seed) {
  if (seed.has_value()) {
    // A negative seed is read as its two's-complement value, so -1 seeds the same as 2^64 - 1.
    engine_.seed(static_cast<std::uint64_t>(*seed));
    return;
  }
  std::random_device device;
  const std::uint64_t high = device();
  const std::uint64_t low = device();
  // Two draws from std::random_device fill the high and low halves of the 64-bit seed.
  engine_.seed((high << 32) ^ low);
}

// --- Providers and calls by name ---

void Faker::add_provider(std::shared_ptr<BaseProvider> provider) {
  if (provider == nullptr) throw std::invalid_argument("add_provider: null provider");
  if (provider->generator_ != nullptr) {
    throw std::invalid_argument("add_provider: the provider already belongs to a Faker");
  }
  // generator_ is set before generators() runs and cleared if that call or the checks throw. A
  // failed add thus leaves the provider free to be added again.
  provider->generator_ = this;
  NamedGenerators named;
  try {
    named = provider->generators();
    for (const auto& [name, fn] : named) {
      if (name.empty() || !fn) {
        throw std::invalid_argument("add_provider: a generator needs a name and a function");
      }
    }
  } catch (...) {
    provider->generator_ = nullptr;
    throw;
  }
  // Names are copied only once every entry has passed, so a bad entry adds none; a name added
  // again by a later provider replaces the earlier function.
  for (auto& [name, fn] : named) provided_[name] = std::move(fn);
  providers_.push_back(std::move(provider));
}

std::string Faker::call(std::string_view name, const Args& args) {
  // Provider functions receive args, whereas built-ins take none and reject any.
  if (auto it = provided_.find(name); it != provided_.end()) return it->second(args);
  if (auto it = builtins_.find(name); it != builtins_.end()) {
    if (!args.empty()) {
      throw std::invalid_argument("generator '" + std::string(name) + "' takes no arguments");
    }
    return it->second(args);
  }
  throw std::invalid_argument("no fake-value generator named '" + std::string(name) + "'");
}

bool Faker::has_generator(std::string_view name) const {
  return provided_.find(name) != provided_.end() || builtins_.find(name) != builtins_.end();
}

void Faker::register_builtins() {
  using Member = std::string (Faker::*)();
  // The size must match the 19 entries listed. Each entry becomes a lambda bound to this Faker
  // that ignores its Args.
  static constexpr std::array<std::pair<std::string_view, Member>, 19> kBuiltins = {{
      {"first_name", &Faker::first_name},
      {"last_name", &Faker::last_name},
      {"name", &Faker::name},
      {"user_name", &Faker::user_name},
      {"tld", &Faker::tld},
      {"domain_name", &Faker::domain_name},
      {"free_email_domain", &Faker::free_email_domain},
      {"email", &Faker::email},
      {"phone_number", &Faker::phone_number},
      {"bban", &Faker::bban},
      {"iban", &Faker::iban},
      {"credit_card_number", &Faker::credit_card_number},
      {"ipv4", &Faker::ipv4},
      {"ipv4_public", &Faker::ipv4_public},
      {"city", &Faker::city},
      {"date", &Faker::date},
      {"url", &Faker::url},
      {"company", &Faker::company},
      {"ssn", &Faker::ssn},
  }};
  for (const auto& builtin : kBuiltins) {
    const auto member = builtin.second;
    builtins_.emplace(std::string(builtin.first),
                      [this, member](const Args&) { return (this->*member)(); });
  }
}

// --- Draw primitives ---

std::uint64_t Faker::random_below(std::uint64_t bound) {
  if (bound == 0) throw std::invalid_argument("random_below: the bound must be positive");
  // Rejection sampling: drop the lowest 2^64 mod bound values so that every residue is equally
  // likely. At most half of the draws are rejected, far fewer for small bounds.
  const std::uint64_t threshold = (0 - bound) % bound;
  while (true) {
    const std::uint64_t x = engine_();
    if (x >= threshold) return x % bound;
  }
}

std::int64_t Faker::random_int(std::int64_t min, std::int64_t max) {
  if (min > max) throw std::invalid_argument("random_int: min is greater than max");
  // Computed in unsigned arithmetic so that max - min cannot overflow; min -3 and max 2 give span
  // 5 and an offset in 0 to 5.
  const std::uint64_t span = static_cast<std::uint64_t>(max) - static_cast<std::uint64_t>(min);
  // Only the full int64 range has span 2^64 - 1, where span + 1 would wrap to 0, so a raw engine
  // draw is used instead.
  const std::uint64_t offset = span == ~std::uint64_t{0} ? engine_() : random_below(span + 1);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(min) + offset);
}

int Faker::random_digit() { return static_cast<int>(random_below(10)); }

int Faker::random_digit_not_null() { return 1 + static_cast<int>(random_below(9)); }

char Faker::random_letter() { return ASCII_LETTERS[random_below(ASCII_LETTERS.size())]; }

char Faker::random_lowercase_letter() {
  return ASCII_LOWERCASE[random_below(ASCII_LOWERCASE.size())];
}

char Faker::random_uppercase_letter() {
  return ASCII_UPPERCASE[random_below(ASCII_UPPERCASE.size())];
}

std::string Faker::random_choices(std::string_view characters, std::size_t length) {
  // Decoding to code points makes each multi-byte UTF-8 character one choice; a zero length
  // returns "" even for an empty alphabet.
  const std::u32string alphabet = nubo_host::utf8_to_utf32(characters);
  if (length == 0) return {};
  if (alphabet.empty()) throw std::invalid_argument("random_choices: no characters to choose from");
  std::u32string drawn;
  drawn.reserve(length);
  for (std::size_t i = 0; i < length; ++i) drawn.push_back(alphabet[random_below(alphabet.size())]);
  return nubo_host::utf32_to_utf8(drawn);
}

std::vector<std::string> Faker::random_choices(const std::vector<std::string>& elements,
                                               std::size_t length) {
  std::vector<std::string> drawn;
  if (length == 0) return drawn;
  drawn.reserve(length);
  for (std::size_t i = 0; i < length; ++i) drawn.push_back(random_element(elements));
  return drawn;
}

std::int64_t Faker::random_number(const RandomNumberOptions& options) {
  // Without digits, a count from 1 to 9 is drawn.
  const int digits = options.digits.has_value() ? *options.digits : random_digit_not_null();
  if (digits < 0) throw std::invalid_argument("random_number: digits must not be negative");
  if (digits > 18) throw std::invalid_argument("random_number: at most 18 digits");
  if (options.fix_len && digits == 0) {
    throw std::invalid_argument("random_number: a fixed length needs at least one digit");
  }
  std::int64_t upper = 1;
  // At most 18 digits, so upper stays at or below 10^18 and fits in int64.
  for (int i = 0; i < digits; ++i) upper *= 10;
  // For 3 digits: fixed length gives 100 to 999, otherwise 0 to 999.
  if (options.fix_len) return random_int(upper / 10, upper - 1);
  return random_int(0, upper - 1);
}

std::string Faker::numerify(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '#':
        out.push_back(static_cast<char>('0' + random_digit()));
        break;
      case '%':
        out.push_back(static_cast<char>('0' + random_digit_not_null()));
        break;
      case '!': {
        // Yields a digit or nothing, with nothing in 1 of 11 draws; '@' below yields 1 to 9 or
        // nothing, with nothing in 1 of 10.
        const auto d = random_below(11);
        if (d < 10) out.push_back(static_cast<char>('0' + d));
        break;
      }
      case '@': {
        const auto d = random_below(10);
        if (d > 0) out.push_back(static_cast<char>('0' + d));
        break;
      }
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string Faker::lexify(std::string_view text, std::string_view letters) {
  std::string out;
  out.reserve(text.size());
  std::u32string alphabet;
  for (char c : text) {
    if (c != '?') {
      out.push_back(c);
      continue;
    }
    // Letters are decoded on the first '?', so a template without '?' accepts an empty letters
    // string.
    if (alphabet.empty()) {
      alphabet = nubo_host::utf8_to_utf32(letters);
      if (alphabet.empty()) throw std::invalid_argument("lexify: no letters to choose from");
    }
    out += nubo_host::utf32_to_utf8(std::u32string(1, alphabet[random_below(alphabet.size())]));
  }
  return out;
}

std::string Faker::bothify(std::string_view text, std::string_view letters) {
  std::string out;
  out.reserve(text.size());
  std::u32string alphabet;
  for (char c : text) {
    if (c == '#') {
      out.push_back(static_cast<char>('0' + random_digit()));
    } else if (c == '?') {
      if (alphabet.empty()) {
        alphabet = nubo_host::utf8_to_utf32(letters);
        if (alphabet.empty()) throw std::invalid_argument("bothify: no letters to choose from");
      }
      out += nubo_host::utf32_to_utf8(std::u32string(1, alphabet[random_below(alphabet.size())]));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// --- Named generators ---

std::string Faker::first_name() { return pick(*this, en_us::FIRST_NAMES); }

std::string Faker::last_name() { return pick(*this, en_us::LAST_NAMES); }

std::string Faker::name() {
  switch (random_below(20)) {
    case 0: {
      // Named locals fix the order of the draws, which the operands of one + expression would
      // leave unspecified, so a seed gives the same names everywhere.
      std::string prefix = pick(*this, en_us::NAME_PREFIXES);
      std::string first = first_name();
      return prefix + " " + first + " " + last_name();
    }
    case 1: {
      std::string first = first_name();
      std::string last = last_name();
      return first + " " + last + " " + pick(*this, en_us::NAME_SUFFIXES);
    }
    default: {
      std::string first = first_name();
      return first + " " + last_name();
    }
  }
}

std::string Faker::user_name() {
  // The form is drawn before the names; 1 in 5 draws for each of the five forms, e.g. "cbaker" for
  // case 2.
  const auto form = random_below(5);
  const std::string first = ascii_lower(first_name());
  const std::string last = ascii_lower(last_name());
  switch (form) {
    case 0:
      return first + "." + last;
    case 1:
      return first + last;
    case 2:
      return first.substr(0, 1) + last;
    case 3:
      return last + numerify("##");
    default:
      return first + "_" + last;
  }
}

std::string Faker::tld() { return pick(*this, en_us::TLDS); }

std::string Faker::domain_name() {
  std::string word = ascii_lower(last_name());
  // One draw in 3 joins two last names, as in "baker-hale.io".
  if (random_below(3) == 0) {
    word.push_back('-');
    word.append(ascii_lower(last_name()));
  }
  word.push_back('.');
  word.append(tld());
  return word;
}

std::string Faker::free_email_domain() { return pick(*this, en_us::FREE_EMAIL_DOMAINS); }

std::string Faker::email() {
  std::string local = user_name();
  // The local part is drawn first; the domain is free in 1 of 2 draws.
  return local + "@" + (random_below(2) == 0 ? free_email_domain() : domain_name());
}

std::string Faker::phone_number() { return numerify(random_element(kPhoneFormats)); }

std::string Faker::bban() {
  // Four uppercase letters and 14 digits: 18 characters.
  std::string bank = lexify("????", ASCII_UPPERCASE);
  return bank + numerify("##############");
}

std::string Faker::iban() {
  const std::string basic = bban();
  // "GB", two check digits and the 18-character BBAN make 22 characters.
  return "GB" + iban_check_digits("GB", basic) + basic;
}

std::string Faker::credit_card_number() {
  const CardScheme& scheme = random_element(kCardSchemes);
  std::string digits(random_element(scheme.prefixes));
  // Fills to one short of length so the Luhn digit completes it: Visa's "4" plus 14 draws plus the
  // check digit gives 16.
  while (digits.size() + 1 < scheme.length)
    digits.push_back(static_cast<char>('0' + random_digit()));
  return with_luhn_check_digit(std::move(digits));
}

std::string Faker::ipv4() {
  // A bound of 2^32 reaches every 32-bit address.
  return dotted_quad(static_cast<std::uint32_t>(random_below(std::uint64_t{1} << 32)));
}

std::string Faker::ipv4_public() {
  // About 14% of the space is excluded, so a redraw is rare.
  while (true) {
    const auto address = static_cast<std::uint32_t>(random_below(std::uint64_t{1} << 32));
    if (!is_non_public_ipv4(address)) return dotted_quad(address);
  }
}

std::string Faker::city() {
  // Four shapes, one per draw: "Port Graceville", "Port Grace", "Graceville", "Bakerville".
  switch (random_below(4)) {
    case 0: {
      std::string prefix = pick(*this, en_us::CITY_PREFIXES);
      std::string first = first_name();
      return prefix + " " + first + pick(*this, en_us::CITY_SUFFIXES);
    }
    case 1: {
      std::string prefix = pick(*this, en_us::CITY_PREFIXES);
      return prefix + " " + first_name();
    }
    case 2: {
      std::string first = first_name();
      return first + pick(*this, en_us::CITY_SUFFIXES);
    }
    default: {
      std::string last = last_name();
      return last + pick(*this, en_us::CITY_SUFFIXES);
    }
  }
}

std::string Faker::date() {
  // A fixed range rather than "up to today", so that a seed gives the same dates on every day.
  using std::chrono::days;
  using std::chrono::sys_days;
  using std::chrono::year_month_day;
  constexpr sys_days kFirst =
      year_month_day{std::chrono::year{1970}, std::chrono::January, std::chrono::day{1}};
  constexpr sys_days kLast =
      year_month_day{std::chrono::year{2025}, std::chrono::December, std::chrono::day{31}};
  // The offset ranges over every day from 1970-01-01 to 2025-12-31, both ends included.
  const auto offset = random_int(0, (kLast - kFirst).count());
  const year_month_day ymd{kFirst + days{offset}};
  return zero_padded(static_cast<int>(ymd.year()), 4) + "-" +
         zero_padded(static_cast<unsigned>(ymd.month()), 2) + "-" +
         zero_padded(static_cast<unsigned>(ymd.day()), 2);
}

std::string Faker::url() {
  static constexpr std::array<std::string_view, 4> kStarts = {"http://www.", "https://www.",
                                                              "http://", "https://"};
  std::string start(random_element(kStarts));
  return start + domain_name() + "/";
}

std::string Faker::company() {
  switch (random_below(3)) {
    case 0: {
      std::string last = last_name();
      return last + " " + pick(*this, en_us::COMPANY_SUFFIXES);
    }
    case 1: {
      std::string first = last_name();
      return first + "-" + last_name();
    }
    default: {
      std::string first = last_name();
      std::string second = last_name();
      return first + ", " + second + " and " + last_name();
    }
  }
}

std::string Faker::ssn() {
  // Drawing 1 to 898 and skipping 666 gives areas 1 to 665 and 667 to 899. Group and serial start
  // at 1, so no field is all zeros.
  std::int64_t area = random_int(1, 898);
  if (area >= 666) ++area;  // 666 is never issued
  const std::int64_t group = random_int(1, 99);
  const std::int64_t serial = random_int(1, 9999);
  return zero_padded(area, 3) + "-" + zero_padded(group, 2) + "-" + zero_padded(serial, 4);
}

}  // namespace nubo_faker
