// The checksums the predefined recognizers validate candidates with: Luhn (card numbers), IBAN
// (country length and mod-97), Base58Check and Bech32/Bech32m (Bitcoin addresses), and the
// SHA-256 that Base58Check is built on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace presidio_analyzer::detail {

// True when the decimal digits `digits` pass the Luhn check.
bool luhn_valid(std::u32string_view digits);

// True when `compact` (upper-case letters and digits only) is an IBAN of a known country with
// that country's length and valid check digits.
bool iban_valid(std::u32string_view compact);

// The SHA-256 digest of `size` bytes at `data`.
std::array<std::uint8_t, 32> sha256(const std::uint8_t* data, std::size_t size);

// True when `address` is a mainnet Base58Check address (P2PKH "1...", P2SH "3...") with a valid
// checksum.
bool base58check_valid(std::u32string_view address);

// True when `address` is a mainnet SegWit address ("bc1...") with a valid Bech32 (witness
// version 0) or Bech32m (later versions) checksum.
bool bech32_valid(std::u32string_view address);

}  // namespace presidio_analyzer::detail
