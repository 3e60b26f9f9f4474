/*
 * Tests of Faker: that a seed fixes the whole sequence of values, that the draw primitives stay in
 * and cover their ranges, that each named generator called by name matches a regular expression
 * for its shape, and that providers are reached by name and released cleanly. Shapes are checked
 * with std::regex, and some generators also pass an extra validator: the Luhn sum, the IBAN mod-97
 * rest, public IPv4 ranges and calendar dates. Each test seeds its own instance, so its values
 * repeat from run to run.
 */
#include "platform/faker/faker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace nubo_faker {
namespace {

// Draws one value of each kind, so that a sequence exercises every primitive and generator.
std::vector<std::string> draw_sequence(Faker& fake) {
  // Five rounds of eight draws give forty values; two sequences compare equal only if every
  // primitive and generator behind them drew alike.
  std::vector<std::string> out;
  for (int i = 0; i < 5; ++i) {
    out.push_back(fake.name());
    out.push_back(fake.email());
    out.push_back(std::to_string(fake.random_number({.digits = 16, .fix_len = true})));
    out.push_back(fake.bothify("??######"));
    out.push_back(fake.random_choices("abc0123", 26));
    out.push_back(fake.iban());
    out.push_back(fake.date());
    out.push_back(fake.ipv4_public());
  }
  return out;
}

TEST(FakerSeed, SameSeedSameSequenceOtherSeedOtherSequence) {
  Faker a(42);
  // Default-constructed, so it starts from a random_device seed; reseeding with 42 must then give
  // exactly the values of a Faker built with 42.
  Faker b;
  b.seed_instance(42);
  const auto first = draw_sequence(a);
  EXPECT_EQ(first, draw_sequence(b));

  Faker c(43);
  EXPECT_NE(first, draw_sequence(c));

  a.seed_instance(42);  // reseeding restarts the sequence
  EXPECT_EQ(first, draw_sequence(a));

  Faker unseeded1;
  Faker unseeded2;
  unseeded2.seed_instance(std::nullopt);
  // Expects two random_device seeds to give different sequences across all forty values.
  EXPECT_NE(draw_sequence(unseeded1), draw_sequence(unseeded2));
}

TEST(FakerSeed, NegativeAndLargeSeedsAreReproducible) {
  // Negative, zero and both int64 extremes must each seed reproducibly.
  for (std::int64_t seed : {std::int64_t{-1}, std::int64_t{0}, INT64_MAX, INT64_MIN}) {
    Faker a(seed);
    Faker b(seed);
    EXPECT_EQ(draw_sequence(a), draw_sequence(b)) << seed;
  }
}

TEST(FakerPrimitives, BoundedIntegersStayInRangeAndCoverIt) {
  Faker fake(7);
  struct Case {
    std::int64_t min, max;
  };
  // {0, 0} has one value; the other ranges have at most 7 values, so 2000 draws are expected to
  // see each of them.
  for (const Case& c : {Case{-3, 3}, Case{0, 0}, Case{1, 9}, Case{998, 1000}}) {
    std::set<std::int64_t> seen;
    for (int i = 0; i < 2000; ++i) {
      const auto v = fake.random_int(c.min, c.max);
      ASSERT_GE(v, c.min);
      ASSERT_LE(v, c.max);
      seen.insert(v);
    }
    // Full coverage: for 998..1000 the set must hold 1000 - 998 + 1 = 3 values.
    EXPECT_EQ(static_cast<std::int64_t>(seen.size()), c.max - c.min + 1) << c.min << ".." << c.max;
  }
  // The full int64 range has 2^64 values, more than max - min + 1 can count, so only the absence
  // of a throw is checked.
  EXPECT_NO_THROW(fake.random_int(INT64_MIN, INT64_MAX));
  EXPECT_THROW(fake.random_int(5, 4), std::invalid_argument);
  EXPECT_THROW(fake.random_below(0), std::invalid_argument);

  std::set<int> digits, not_null;
  for (int i = 0; i < 1000; ++i) {
    digits.insert(fake.random_digit());
    not_null.insert(fake.random_digit_not_null());
  }
  EXPECT_EQ(digits, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(not_null, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(FakerPrimitives, RandomNumberHasTheRequestedDigits) {
  Faker fake(1);
  for (int digits : {1, 7, 8, 9, 10, 11, 16, 18}) {
    std::int64_t low = 1;
    // low becomes 10^(digits - 1), e.g. 1000000 for 7 digits; a fixed-length value must print
    // exactly 7 characters and a loose one stay below low * 10.
    for (int i = 1; i < digits; ++i) low *= 10;
    for (int i = 0; i < 300; ++i) {
      const auto fixed = fake.random_number({.digits = digits, .fix_len = true});
      ASSERT_EQ(std::to_string(fixed).size(), static_cast<std::size_t>(digits)) << fixed;
      const auto loose = fake.random_number({.digits = digits});
      ASSERT_GE(loose, 0);
      ASSERT_LT(loose, low * 10);
    }
  }
  // With 0 digits and no fixed length the range is 0 to 10^0 - 1, so only 0.
  EXPECT_EQ(fake.random_number({.digits = 0}), 0);
  for (int i = 0; i < 100; ++i) {
    const auto v = fake.random_number();
    ASSERT_GE(v, 0);
    // Without digits a count of 1 to 9 digits is drawn, so values stay below 10^9.
    ASSERT_LT(v, 1000000000);
  }
  EXPECT_THROW(fake.random_number({.digits = -1}), std::invalid_argument);
  EXPECT_THROW(fake.random_number({.digits = 19}), std::invalid_argument);
  EXPECT_THROW(fake.random_number({.digits = 0, .fix_len = true}), std::invalid_argument);
}

TEST(FakerPrimitives, PatternsAndChoices) {
  Faker fake(3);
  struct Case {
    std::string pattern;
    std::string shape;
  };
  const std::vector<Case> cases = {
      {"??######", "[A-Za-z]{2}[0-9]{6}"},
      {"##.###.###.#-###.###", "\\d\\d\\.\\d{3}\\.\\d{3}\\.\\d-\\d{3}\\.\\d{3}"},
      {"9##-7#-####", "9\\d\\d-7\\d-\\d{4}"},
      {"IT???????????", "IT[A-Za-z]{11}"},
      {"%!@ x", "[1-9]\\d?[1-9]? x"},
  };
  for (const Case& c : cases) {
    const std::regex shape(c.shape);
    for (int i = 0; i < 200; ++i) {
      // Only the "%!@ x" pattern holds "%", which bothify copies rather than fills, so that
      // pattern goes to numerify.
      const std::string value = c.pattern.find('%') != std::string::npos ? fake.numerify(c.pattern)
                                                                         : fake.bothify(c.pattern);
      ASSERT_TRUE(std::regex_match(value, shape)) << c.pattern << " gave " << value;
    }
  }
  // "%" in bothify is copied, "?" in numerify is copied.
  EXPECT_EQ(fake.bothify("%-!"), "%-!");
  EXPECT_EQ(fake.numerify("?"), "?");

  std::set<char> cases_seen;
  for (int i = 0; i < 200; ++i) {
    // Two hundred one-letter draws must give both a lowercase and an uppercase letter.
    for (char ch : fake.bothify("?")) cases_seen.insert(std::islower(ch) ? 'l' : 'u');
  }
  EXPECT_EQ(cases_seen.size(), 2u) << "bothify letters are of either case";

  EXPECT_TRUE(std::regex_match(fake.lexify("?? ??", "xy"), std::regex("[xy]{2} [xy]{2}")));

  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::string crypto = fake.random_choices(alphabet, 26);
  EXPECT_EQ(crypto.size(), 26u);
  EXPECT_EQ(crypto.find_first_not_of(alphabet), std::string::npos);
  // Each of the two characters is two bytes in UTF-8; drawing by code point yields ten whole
  // two-byte sequences, never a split byte.
  const std::string umlauts = fake.random_choices("äö", 10);
  EXPECT_TRUE(std::regex_match(umlauts, std::regex("((\xC3\xA4)|(\xC3\xB6)){10}"))) << umlauts;
  EXPECT_EQ(fake.random_choices(std::vector<std::string>{"x"}, 3),
            (std::vector<std::string>{"x", "x", "x"}));
  // An empty alphabet is allowed when nothing is drawn from it.
  EXPECT_EQ(fake.random_choices("", 0), "");
  EXPECT_THROW(fake.random_choices("", 1), std::invalid_argument);
  // A lone 0xFF byte is never valid UTF-8.
  EXPECT_THROW(fake.random_choices("\xFF", 1), std::invalid_argument);
  EXPECT_THROW(fake.random_element(std::vector<int>{}), std::invalid_argument);
}

// From the rightmost digit, every second digit is doubled and 9 is taken off a product above 9;
// for "18", 8 plus 1 * 2 = 10, a multiple of 10, so it is valid.
bool luhn_valid(const std::string& digits) {
  int sum = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    int d = digits[digits.size() - 1 - i] - '0';
    if (i % 2 == 1) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
  }
  return sum % 10 == 0;
}

// The four leading characters move to the end, letters count as A = 10 up to Z = 35 and take two
// decimal places (hence * 100), and the rest mod 97 is kept small step by step; a valid IBAN
// leaves 1.
bool iban_valid(const std::string& iban) {
  const std::string moved = iban.substr(4) + iban.substr(0, 4);
  int remainder = 0;
  for (char c : moved) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      remainder = (remainder * 10 + (c - '0')) % 97;
    } else {
      remainder = (remainder * 100 + (c - 'A' + 10)) % 97;
    }
  }
  return remainder == 1;
}

// Reads only the first two octets and rejects 0/8, 10/8, 127/8, 224 and above, 100.64/10,
// 169.254/16, 172.16/12, 192.168/16 and 198.18/15.
bool ipv4_public(const std::string& address) {
  unsigned a = 0, b = 0;
  std::sscanf(address.c_str(), "%u.%u", &a, &b);
  return !(a == 0 || a == 10 || a == 127 || a >= 224 || (a == 100 && b >= 64 && b < 128) ||
           (a == 169 && b == 254) || (a == 172 && b >= 16 && b < 32) || (a == 192 && b == 168) ||
           (a == 198 && (b == 18 || b == 19)));
}

// Rejects dates the regex lets through, such as 2023-02-30, since year_month_day::ok checks month
// lengths and leap years.
bool real_date(const std::string& date) {
  int y = 0;
  unsigned m = 0, d = 0;
  std::sscanf(date.c_str(), "%d-%u-%u", &y, &m, &d);
  return std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(m),
                                     std::chrono::day(d))
      .ok();
}

TEST(FakerGenerators, EachNamedGeneratorHasItsShape) {
  // Matches 0 to 255 without leading zeros.
  const std::string octet = "(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)";
  const std::string quad = octet + "\\." + octet + "\\." + octet + "\\." + octet;
  const std::string word = "[A-Z][a-z]+";
  const std::string host = "[a-z]+(-[a-z]+)?\\.[a-z]+";
  struct Case {
    std::string generator;
    std::string shape;
    // Optional check beyond the shape; null means the regex alone decides.
    bool (*valid)(const std::string&) = nullptr;
  };
  // The ssn shape uses lookaheads to exclude area 000 and 666, group 00 and serial 0000.
  const std::vector<Case> cases = {
      {"first_name", word},
      {"last_name", word},
      {"name", "((Mr|Mrs|Ms|Dr)\\. |Miss )?" + word + " " + word + "( (Jr\\.|Sr\\.|II|III|PhD))?"},
      {"user_name", "[a-z]+([._]?[a-z]+|\\d\\d)?"},
      {"tld", "[a-z]{2,4}"},
      {"domain_name", host},
      {"free_email_domain", "[a-z]+\\.com"},
      {"email", "[a-z]+([._]?[a-z]+|\\d\\d)?@" + host},
      {"phone_number",
       "(\\+1-|001-)?(\\([1-9]\\d\\d\\) ?|[1-9]\\d\\d[-.])[1-9]\\d\\d[-.]\\d{4}(x\\d{3,4})?"},
      {"bban", "[A-Z]{4}\\d{14}"},
      {"iban", "GB\\d\\d[A-Z]{4}\\d{14}", iban_valid},
      {"credit_card_number",
       "(4\\d{15}|5[1-5]\\d{14}|2[2-7]\\d{14}|3[47]\\d{13}|6\\d{15}|3\\d{13,15})", luhn_valid},
      {"ipv4", quad},
      {"ipv4_public", quad, ipv4_public},
      {"city", "(" + word + " )?" + word},
      {"date", "(19[7-9]\\d|20[0-2]\\d)-(0[1-9]|1[0-2])-(0[1-9]|[12]\\d|3[01])", real_date},
      {"url", "https?://(www\\.)?" + host + "/"},
      {"company", word + "( [A-Za-z]+| and Sons|-" + word + "|, " + word + " and " + word + ")"},
      {"ssn", "(?!000|666)[0-8]\\d\\d-(?!00)\\d\\d-(?!0000)\\d{4}"},
  };
  Faker fake(2024);
  for (const Case& c : cases) {
    ASSERT_TRUE(fake.has_generator(c.generator)) << c.generator;
    const std::regex shape(c.shape);
    std::set<std::string> distinct;
    for (int i = 0; i < 300; ++i) {
      const std::string value = fake.call(c.generator);
      ASSERT_TRUE(std::regex_match(value, shape)) << c.generator << " gave '" << value << "'";
      if (c.valid != nullptr) {
        ASSERT_TRUE(c.valid(value)) << c.generator << " gave " << value;
      }
      distinct.insert(value);
    }
    // More than two distinct values out of 300 rules out a generator that returns a constant or
    // flips between two values.
    EXPECT_GT(distinct.size(), 2u) << c.generator << " barely varies";
  }
}

class EchoProvider : public BaseProvider {
 public:
  // custom_company draws through the owning Faker, echo returns its first argument or "none", and
  // company takes a built-in's name to show shadowing in call.
  NamedGenerators generators() override {
    return {{"custom_company", [this](const Args&) { return "PT " + generator().company(); }},
            {"echo", [](const Args& args) { return args.empty() ? "none" : args[0]; }},
            {"company", [](const Args&) { return std::string("Shadowed Inc"); }}};
  }
};

TEST(FakerProviders, GeneratorsAreCalledByNameAndShadowEarlierOnes) {
  Faker fake(5);
  Faker twin(5);
  EXPECT_THROW(fake.call("echo"), std::invalid_argument);
  EXPECT_FALSE(fake.has_generator("echo"));

  auto provider = fake.add_provider<EchoProvider>();
  // Adding the provider sets its back reference to the Faker it was added to.
  EXPECT_EQ(&provider->generator(), &fake);
  EXPECT_EQ(fake.call("echo", {"female"}), "female");
  EXPECT_EQ(fake.call("echo"), "none");
  // The provider draws from its generator: the same company names as a twin's built-in ones.
  EXPECT_EQ(fake.call("custom_company"), "PT " + twin.company());
  // Called by name, the provider's "company" is found before the built-in one.
  EXPECT_EQ(fake.call("company"), "Shadowed Inc");
  EXPECT_NE(fake.company(), "Shadowed Inc") << "typed members stay built-in";

  EXPECT_THROW(fake.call("no_such_generator"), std::invalid_argument);
  // Built-in generators take no arguments, so even one is refused.
  EXPECT_THROW(fake.call("name", {"x"}), std::invalid_argument);
  EXPECT_THROW(fake.add_provider(nullptr), std::invalid_argument);
  // The provider already belongs to fake, so a second Faker refuses it.
  EXPECT_THROW(twin.add_provider(provider), std::invalid_argument) << "belongs to `fake`";
}

TEST(FakerProviders, ProviderOutlivingItsGeneratorDoesNotReachIt) {
  auto provider = std::make_shared<EchoProvider>();
  // A provider never added has no Faker to return.
  EXPECT_THROW(provider->generator(), std::logic_error);
  {
    Faker fake;
    fake.add_provider(provider);
  }
  // The provider outlives the Faker; the test requires that generator() then throws rather than
  // reach the destroyed instance.
  EXPECT_THROW(provider->generator(), std::logic_error);
}

}  // namespace
}  // namespace nubo_faker
