/*
 * Checks the checksum helpers against fixed inputs: SHA-256 against known digests for messages of
 * several lengths, and each validator against good values and against copies altered by one
 * character, a swap, a length change, letter case or a prefix. Both tests are table driven, and
 * each failure names its case by message size or input text.
 */
#include "platform/presidio_analyzer/checksums.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace presidio_analyzer::detail {
namespace {

// Narrows each code point to one char for failure messages; this is faithful only for the ASCII
// inputs the table uses.
std::string ascii(std::u32string_view s) {
  std::string out;
  for (const char32_t c : s) out.push_back(static_cast<char>(c));
  return out;
}

// Writes each byte as two lower-case hex digits, high nibble first (byte 0xba gives "ba"), so
// digests compare as text.
std::string hex(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Lengths around the padding boundaries (55 bytes fit one block, 56 need a second) and a message
// of several blocks.
TEST(ChecksumsTest, Sha256KnownDigests) {
  struct Case {
    std::vector<std::uint8_t> message;
    std::string_view digest;
  };
  // Bytes 0, 1, ..., 199. With at least 9 bytes of padding that is 209 bytes, which rounds up to
  // four 64-byte blocks.
  std::vector<std::uint8_t> counting(200);
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
  const std::vector<Case> cases = {
      {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {{'a', 'b', 'c'}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::vector<std::uint8_t>(55, 'a'),
       "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::vector<std::uint8_t>(56, 'a'),
       "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::vector<std::uint8_t>(64, 'a'),
       "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {counting, "1901da1c9f699b48f6b2636e65cbf73abf99d0441ef67f5c540a42f7051dec6f"},
  };
  for (const Case& c : cases) {
    // Streams the message size so that a failing digest identifies its row.
    EXPECT_EQ(hex(sha256(c.message.data(), c.message.size())), c.digest) << c.message.size();
  }
}

TEST(ChecksumsTest, ValidatorsAcceptGoodAndRejectAlteredInput) {
  struct Case {
    // A plain function pointer, so one table can hold all four validators, which share this
    // signature.
    bool (*check)(std::u32string_view);
    std::u32string_view input;
    bool valid;
  };
  const Case cases[] = {
      {luhn_valid, U"4111111111111111", true},
      {luhn_valid, U"79927398713", true},
      {luhn_valid, U"4111111111111112", false},
      {luhn_valid, U"79927398731", false},  // two digits swapped
      {iban_valid, U"GB82WEST12345698765432", true},
      {iban_valid, U"DE89370400440532013000", true},
      {iban_valid, U"GB82WEST12345698765433", false},  // check digits do not match
      {iban_valid, U"DE8937040044053201300", false},   // one digit short for Germany
      {iban_valid, U"ZZ89370400440532013000", false},  // no such country
      {iban_valid, U"GB82WEST1234569876543", false},
      {base58check_valid, U"1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2", true},
      {base58check_valid, U"1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN3", false},
      {base58check_valid, U"1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN0", false},  // '0' is no digit
      {bech32_valid, U"bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq", true},
      {bech32_valid, U"BC1QAR0SRRR7XFKVY5L643LYDNW9RE59GTZZWF5MDQ", true},
      {bech32_valid, U"bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdp", false},
      {bech32_valid, U"bc1qar0srrr7xfkvy5l643lydnw9re59GTZZWF5MDQ", false},  // mixed case
      {bech32_valid, U"tb1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq", false},  // not mainnet
  };
  for (const Case& c : cases) {
    // Prints the input on failure so that the failing row can be found.
    EXPECT_EQ(c.check(c.input), c.valid) << ascii(c.input);
  }
}

}  // namespace
}  // namespace presidio_analyzer::detail
