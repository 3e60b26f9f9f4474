/*
 * Validates checksums for Luhn digit strings, IBANs, Base58Check Bitcoin addresses and
 * Bech32/Bech32m SegWit addresses. IBANs are checked by country length and mod-97 remainder,
 * Base58Check by a double SHA-256 checksum, and Bech32 by its polymod residue. Each check is a
 * free function over a code-point view with no state beyond constant tables. The Base58Check and
 * Bech32 checks reject non-ASCII input themselves. The Luhn and IBAN checks expect input already
 * reduced to digits, or to upper-case letters and digits. SHA-256 and the polymod are private
 * helpers in the anonymous namespace.
 */
#include "platform/presidio_analyzer/checksums.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/presidio_analyzer/detail/predefined_scans.hpp"

namespace presidio_analyzer::detail {

namespace {

// ---------------------------------------------------------------------------------------------
// IBAN

struct IbanCountry {
  std::string_view code;
  std::size_t length;
};

// Each country code with the one length it allows; iban_valid searches this table linearly. For
// example, a "DE" IBAN must be exactly 22 characters.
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

// The shortest and longest IBANs of any country, and the modulus of their check digits.
constexpr std::size_t kMinIbanLength = 15;
constexpr std::size_t kMaxIbanLength = 34;
constexpr unsigned kIbanModulus = 97;

// A Base58Check address decodes to a version byte, a 20-byte hash and a 4-byte checksum of the
// first 21 bytes; mainnet P2PKH addresses ("1...") have version 0, P2SH ("3...") version 5.
constexpr std::size_t kBase58CheckBytes = 25;
// The checksum covers bytes 0..20, the version byte plus the hash, and is stored in bytes 21..24.
constexpr std::size_t kBase58CheckPayload = 21;
constexpr std::size_t kBase58CheckChecksum = 4;
constexpr std::uint8_t kP2pkhVersion = 0;
constexpr std::uint8_t kP2shVersion = 5;

// SegWit addresses are 14 to 90 characters with at least 6 checksum characters after the
// separator (and a witness version); the checksum residue is 1 for Bech32 (witness version 0)
// and this constant for Bech32m (later versions, up to 16).
constexpr std::size_t kMinBech32Length = 14;
constexpr std::size_t kMaxBech32Length = 90;
constexpr std::size_t kMinBech32Data = 7;
constexpr std::uint32_t kBech32Residue = 1;
constexpr std::uint32_t kBech32mResidue = 0x2bc830a3;
constexpr std::uint8_t kMaxWitnessVersion = 16;

// ---------------------------------------------------------------------------------------------
// SHA-256, for the Base58Check checksum of Bitcoin addresses.

class Sha256 {
 public:
  // Pads the way SHA-256 requires. Whole 64-byte blocks are compressed straight from data. The
  // rest is copied into a zeroed block, followed by 0x80, and the message length in bits fills the
  // last 8 bytes, big-endian.
  static std::array<std::uint8_t, 32> digest(const std::uint8_t* data, std::size_t size) {
    Sha256 h;
    std::array<std::uint8_t, 64> block{};
    std::size_t full = size / 64;
    for (std::size_t b = 0; b < full; ++b) h.compress(data + b * 64);
    const std::size_t rest = size % 64;
    std::copy(data + full * 64, data + size, block.begin());
    block[rest] = 0x80;
    // With 56 or more leftover bytes, the 8-byte length no longer fits after 0x80, so this block
    // is compressed and a zeroed block carries the length. The 21-byte payload and the 32-byte
    // digest each fit in a single block.
    if (rest >= 56) {
      h.compress(block.data());
      block.fill(0);
    }
    const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8;
    for (int i = 0; i < 8; ++i) block[63 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    h.compress(block.data());
    std::array<std::uint8_t, 32> out{};
    // The output is the eight state words, each written big-endian.
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 4; ++j)
        out[i * 4 + j] = static_cast<std::uint8_t>(h.h_[i] >> (24 - 8 * j));
    }
    return out;
  }

 private:
  // Every caller passes n from 2 to 25, so neither shift is by 32.
  static std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

  // One compression: 16 big-endian words from the block are extended to 64, mixed through 64
  // rounds with the round constants, then added into h_.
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

  // Running state. Each new Sha256 starts from these constants and every compress adds into them,
  // so one object serves one digest.
  std::uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
};

// Folds each 5-bit value into a checksum that starts at 1. The 5 top bits shifted out choose which
// generator constants are XORed back in. Values under 32 keep chk within 30 bits.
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

}  // namespace

// ---------------------------------------------------------------------------------------------
// Luhn

bool luhn_valid(std::u32string_view digits) {
  // Walks from the rightmost digit, doubling every second digit and subtracting 9 when the result
  // passes 9. For example, "59" gives 9 + (10 - 9) = 10, a multiple of 10, so it is valid. Every
  // character must be '0' to '9', and an empty view sums to 0 and passes.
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

// `compact` holds upper-case letters and digits only.
bool iban_valid(std::u32string_view compact) {
  // Lengths outside 15..34 match no country, so they are rejected before the lookup.
  if (compact.size() < kMinIbanLength || compact.size() > kMaxIbanLength) return false;
  const std::string country = ascii_of(compact.substr(0, 2));
  const auto* entry = std::find_if(std::begin(kIbanCountries), std::end(kIbanCountries),
                                   [&](const IbanCountry& c) { return c.code == country; });
  // Fails for an unknown country or a length other than that country's own, such as a 21-character
  // "DE" IBAN.
  if (entry == std::end(kIbanCountries) || entry->length != compact.size()) return false;
  // Rotate the first four characters to the end, read letters as 10..35, reduce mod 97.
  unsigned remainder = 0;
  // Reading index (k + 4) % size visits characters 4 onward, then 0..3, which rotates the IBAN
  // without copying it. A digit appends one decimal place and a letter two, so D becomes remainder
  // * 100 + 13. The remainder stays under 97 at every step.
  for (std::size_t k = 0; k < compact.size(); ++k) {
    const char32_t c = compact[(k + 4) % compact.size()];
    if (is_ascii_digit(c)) {
      remainder = (remainder * 10 + static_cast<unsigned>(c - U'0')) % kIbanModulus;
    } else if (c >= U'A' && c <= U'Z') {
      remainder = (remainder * 100 + static_cast<unsigned>(c - U'A' + 10)) % kIbanModulus;
    } else {
      return false;
    }
  }
  return remainder == 1;
}

// Gives code outside the anonymous namespace the one-shot digest.
std::array<std::uint8_t, 32> sha256(const std::uint8_t* data, std::size_t size) {
  return Sha256::digest(data, size);
}

// ---------------------------------------------------------------------------------------------
// Bitcoin addresses: Base58Check (P2PKH, P2SH) and Bech32/Bech32m (SegWit).

bool base58check_valid(std::u32string_view address) {
  static constexpr std::string_view kAlphabet =
      "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  std::array<std::uint8_t, kBase58CheckBytes> bytes{};
  // Treats the address as a base-58 number built in a 25-byte big-endian buffer. Each character
  // multiplies the buffer by 58 and adds its digit, carrying from the last byte upward. A leading
  // '1' is digit 0 and adds nothing, which leaves byte 0 at zero.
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
    if (carry != 0) return false;  // longer than an address
  }
  if (bytes[0] != kP2pkhVersion && bytes[0] != kP2shVersion) return false;
  // The checksum is the first 4 bytes of SHA-256 applied twice to the 21-byte payload, compared
  // with the buffer's last 4 bytes.
  const auto first = sha256(bytes.data(), kBase58CheckPayload);
  const auto second = sha256(first.data(), first.size());
  return std::equal(second.begin(), second.begin() + kBase58CheckChecksum,
                    bytes.begin() + kBase58CheckPayload);
}

bool bech32_valid(std::u32string_view address) {
  static constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
  // Length limits are checked on the raw code points, before any decoding.
  if (address.size() < kMinBech32Length || address.size() > kMaxBech32Length) return false;
  bool lower = false, upper = false;
  std::string s;
  for (char32_t c : address) {
    if (c >= 0x80) return false;
    if (c >= U'a' && c <= U'z') lower = true;
    if (c >= U'A' && c <= U'Z') upper = true;
    s.push_back(static_cast<char>(c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c));
  }
  // Mixed case is rejected. A wholly upper-case address has already been folded to lower case in s
  // and is checked the same way.
  if (lower && upper) return false;
  const std::size_t sep = s.rfind('1');
  // The last '1' is the separator, so the data part holds no '1'. The separator must sit at index
  // 2, right after "bc", with at least 7 data characters after it.
  if (sep != 2 || s.compare(0, 2, "bc") != 0 || s.size() - sep - 1 < kMinBech32Data) return false;
  std::vector<std::uint8_t> values;
  // Expands the prefix for the checksum: the high bits of each prefix character, then a 0, then
  // the low 5 bits. For example, "bc" gives 3, 3, 0, 2, 3.
  for (std::size_t i = 0; i < sep; ++i) values.push_back(static_cast<std::uint8_t>(s[i] >> 5));
  values.push_back(0);
  for (std::size_t i = 0; i < sep; ++i) values.push_back(static_cast<std::uint8_t>(s[i] & 31));
  std::vector<std::uint8_t> data;
  // Each data character becomes its index in the charset, 0..31. A character outside the charset,
  // such as 'b', 'i' or 'o', fails.
  for (std::size_t i = sep + 1; i < s.size(); ++i) {
    const std::size_t v = kCharset.find(s[i]);
    if (v == std::string_view::npos) return false;
    data.push_back(static_cast<std::uint8_t>(v));
  }
  values.insert(values.end(), data.begin(), data.end());
  const std::uint32_t residue = bech32_polymod(values);
  // data holds at least 7 values here, so front() exists and is the witness version.
  const std::uint8_t version = data.front();
  if (version > kMaxWitnessVersion) return false;
  // Version 0 must give the Bech32 residue and versions 1 to 16 the Bech32m one, so a checksum of
  // the wrong kind fails even if it is otherwise correct.
  return residue == (version == 0 ? kBech32Residue : kBech32mResidue);
}

}  // namespace presidio_analyzer::detail
