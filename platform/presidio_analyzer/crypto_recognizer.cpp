#include "platform/presidio_analyzer/crypto_recognizer.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/presidio_analyzer/checksums.hpp"

namespace presidio_analyzer {

using detail::base58check_valid;
using detail::bech32_valid;

CryptoRecognizer::CryptoRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = "CRYPTO",
          .patterns = {Pattern(
              "Crypto (Medium)",
              R"(\b(?:[13][a-km-zA-HJ-NP-Z1-9]{25,34}|bc1[a-zA-HJ-NP-Z0-9]{11,87})\b)", 0.5)},
          .supported_language = std::move(language),
          .context = {"wallet", "btc", "bitcoin", "crypto", "dompet"},
          .name = "CryptoRecognizer",
      }) {}

std::optional<bool> CryptoRecognizer::validate_result(std::u32string_view pattern_text) const {
  if (pattern_text.size() > 3 && (pattern_text[0] == U'b' || pattern_text[0] == U'B') &&
      (pattern_text[1] == U'c' || pattern_text[1] == U'C') && pattern_text[2] == U'1') {
    return bech32_valid(pattern_text);
  }
  return base58check_valid(pattern_text);
}

}  // namespace presidio_analyzer
