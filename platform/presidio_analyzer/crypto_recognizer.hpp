// Bitcoin wallet addresses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/presidio_analyzer/pattern_recognizer.hpp"

namespace presidio_analyzer {

// Recognizes Bitcoin addresses as CRYPTO, accepting pattern candidates only when their Bech32 or
// Base58Check checksum holds.
class CryptoRecognizer : public PatternRecognizer {
 public:
  explicit CryptoRecognizer(std::string supported_language = "en");
  std::optional<bool> validate_result(std::u32string_view pattern_text) const override;
};

}  // namespace presidio_analyzer
