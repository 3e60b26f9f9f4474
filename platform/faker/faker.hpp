// A seeded fake-value generator: draw primitives (bounded integers, digits, letters, pattern
// filling) and named generators of an en_US flavour (names, e-mail addresses, phone numbers,
// IBANs, card numbers, public IPv4 addresses, cities, dates, URLs, companies, SSNs), extensible
// with providers whose generators are then answered by name.
//
//   nubo_faker::Faker fake;
//   fake.seed_instance(42);
//   fake.name();                                           // "Maya Whitfield"
//   fake.random_number({.digits = 8, .fix_len = true});    // 52810937
//   fake.bothify("??-##");                                 // "kQ-07"
//   fake.call("email");                                    // by name, as providers' generators
//
// Every value comes from the instance's own std::mt19937_64 through our own bounded-integer
// routine, so one seed gives the same sequence of values with every standard library. The data
// tables are our own; values have the shape their name says (e-mails local@domain.tld, card
// numbers pass the Luhn check, IBANs carry valid mod-97 check digits, ...), not Python Faker's
// exact sequences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/faker/providers.hpp"

namespace nubo_faker {

inline constexpr std::string_view ASCII_LOWERCASE = "abcdefghijklmnopqrstuvwxyz";
inline constexpr std::string_view ASCII_UPPERCASE = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::string_view ASCII_LETTERS =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::string_view DIGITS = "0123456789";

// Options of Faker::random_number.
struct RandomNumberOptions {
  std::optional<int> digits;  // default: none (a random count from 1 to 9)
  bool fix_len = false;       // default: false (up to `digits` digits; true: exactly `digits`)
};

// The generator. Not safe to share between threads: every draw advances its random source, so
// give each thread its own instance or serialise the calls. Neither copyable nor movable, since
// added providers point back to it; hold it by std::shared_ptr when several owners need it.
class Faker {
 public:
  // Creates a generator seeded from std::random_device.
  Faker();
  // Creates a generator seeded with `seed` (as seed_instance(seed)).
  explicit Faker(std::int64_t seed);
  Faker(const Faker&) = delete;
  Faker& operator=(const Faker&) = delete;
  ~Faker();

  // Reseeds the random source: an integer gives a reproducible sequence, none a fresh seed from
  // std::random_device.
  void seed_instance(std::optional<std::int64_t> seed = std::nullopt);

  // --- Providers and calls by name ---

  // Adds `provider`: its generators become callable by name, a later provider's name shadowing an
  // earlier one and the built-in generators. Throws std::invalid_argument for a null provider or
  // one already added to a Faker.
  void add_provider(std::shared_ptr<BaseProvider> provider);
  // Creates a default-constructed `P`, adds it and returns it.
  template <class P>
  std::shared_ptr<P> add_provider() {
    static_assert(std::is_base_of_v<BaseProvider, P>,
                  "providers derive from nubo_faker::BaseProvider");
    auto provider = std::make_shared<P>();
    add_provider(provider);
    return provider;
  }

  // Calls the generator named `name` (a provider's, else a built-in one: every named generator
  // below, by its member name). Built-in generators take no arguments. Throws
  // std::invalid_argument for an unknown name or arguments given to a built-in generator.
  std::string call(std::string_view name, const Args& args = {});
  // True when `call(name)` would find a generator.
  bool has_generator(std::string_view name) const;

  // --- Draw primitives ---

  // Returns a uniform integer in [0, bound); throws std::invalid_argument when bound is 0.
  std::uint64_t random_below(std::uint64_t bound);
  // Returns a uniform integer in [min, max], both included; throws std::invalid_argument when
  // min > max.
  std::int64_t random_int(std::int64_t min = 0, std::int64_t max = 9999);
  // Returns a digit 0..9.
  int random_digit();
  // Returns a digit 1..9.
  int random_digit_not_null();
  // Returns an ASCII letter of either case.
  char random_letter();
  char random_lowercase_letter();
  char random_uppercase_letter();
  // Returns one element of `elements` (any sized range: vector, array, string_view...), uniformly;
  // throws std::invalid_argument when it is empty.
  template <class Range>
  decltype(auto) random_element(const Range& elements) {
    const auto size = static_cast<std::uint64_t>(std::size(elements));
    if (size == 0) throw std::invalid_argument("random_element: no elements to choose from");
    return *std::next(std::begin(elements), static_cast<std::ptrdiff_t>(random_below(size)));
  }
  // Returns `length` characters drawn independently (with replacement) from the code points of
  // the UTF-8 text `characters`, joined. Throws std::invalid_argument when it is empty (and
  // length > 0) or not valid UTF-8.
  std::string random_choices(std::string_view characters, std::size_t length);
  // Returns `length` elements drawn independently (with replacement) from `elements`.
  std::vector<std::string> random_choices(const std::vector<std::string>& elements,
                                          std::size_t length);
  // Returns a non-negative integer: with `digits` none, of 1 to 9 digits; with `fix_len` false,
  // from 0 to 10^digits - 1; with `fix_len` true, of exactly `digits` digits (first digit 1..9).
  // Throws std::invalid_argument for negative digits, digits above 18, or fix_len with 0 digits.
  std::int64_t random_number(const RandomNumberOptions& options = {});
  // Returns `text` with each "#" replaced by a digit, "%" by a digit 1..9, "!" by a digit or
  // nothing and "@" by a digit 1..9 or nothing; other characters are copied.
  std::string numerify(std::string_view text = "###");
  // Returns `text` with each "?" replaced by a code point drawn from `letters`.
  std::string lexify(std::string_view text = "????", std::string_view letters = ASCII_LETTERS);
  // Returns `text` with "#" as numerify and "?" as lexify; other characters are copied.
  std::string bothify(std::string_view text = "## ??", std::string_view letters = ASCII_LETTERS);

  // --- Named generators ---

  std::string first_name();          // "Maya"
  std::string last_name();           // "Whitfield"
  std::string name();                // "Maya Whitfield", sometimes with a title or suffix
  std::string user_name();           // "maya.whitfield", "mwhitfield", "whitfield42"
  std::string tld();                 // "com", "net", "org", ...
  std::string domain_name();         // "whitfield.com", "hart-lowe.net"
  std::string free_email_domain();   // "gmail.com", ...
  std::string email();               // "maya.whitfield@gmail.com"
  std::string phone_number();        // "(555) 301-2284", "555-301-2284", "+1-555-301-2284x12"
  std::string bban();                // "ABCD12345678901234": 4 letters, 14 digits
  std::string iban();                // "GB" + 2 check digits (mod 97) + bban
  std::string credit_card_number();  // 14 to 16 digits of a card scheme, Luhn-valid
  std::string ipv4();                // any dotted quad
  std::string ipv4_public();         // a dotted quad outside private and reserved ranges
  std::string city();                // "Port Mayaville", "Lake Hartford", "Whitfieldton"
  std::string date();                // "YYYY-MM-DD" from 1970-01-01 to 2025-12-31
  std::string url();                 // "https://www.whitfield.com/"
  std::string company();             // "Whitfield Inc", "Hart-Lowe", "Hart, Lowe and Stone"
  std::string ssn();  // "123-45-6789": area 001-899 except 666, group and serial non-zero

 private:
  void register_builtins();

  std::mt19937_64 engine_;
  std::map<std::string, GeneratorFn, std::less<>> builtins_;
  std::vector<std::shared_ptr<BaseProvider>> providers_;
  // Providers' generators; a later provider's entry replaces an earlier one of the same name.
  std::map<std::string, GeneratorFn, std::less<>> provided_;
};

}  // namespace nubo_faker
