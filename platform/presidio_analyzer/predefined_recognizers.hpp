// The recognizers the analysis library brings: e-mail, phone (libphonenumber), URL, IP address,
// IBAN (mod-97 check), crypto wallet (Bitcoin checksum), date, US SSN and credit card (Luhn), plus
// a "SpacyRecognizer" that reports the NLP engine's own named entities.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/presidio_analyzer/entity_recognizer.hpp"
#include "platform/presidio_analyzer/pattern_recognizer.hpp"

namespace presidio_analyzer {

class EmailRecognizer : public PatternRecognizer {
 public:
  explicit EmailRecognizer(std::string supported_language = "en");
};

// Phone numbers as libphonenumber's matcher finds them for a list of regions that includes "ID".
class PhoneRecognizer : public EntityRecognizer {
 public:
  static const std::vector<std::string>& default_supported_regions();
  explicit PhoneRecognizer(std::string supported_language = "en",
                           std::vector<std::string> supported_regions = default_supported_regions());
  std::vector<RecognizerResult> analyze(const host::Text& text,
                                        const std::vector<std::string>& entities,
                                        const NlpArtifacts* nlp_artifacts) override;
  const std::vector<std::string>& supported_regions() const noexcept { return supported_regions_; }

 private:
  std::vector<std::string> supported_regions_;
};

// Card numbers of 12 to 19 digits (with optional separators) that pass the Luhn check.
class CreditCardRecognizer : public PatternRecognizer {
 public:
  explicit CreditCardRecognizer(std::string supported_language = "en");
  std::optional<bool> validate_result(std::u32string_view pattern_text) const override;
};

class UrlRecognizer : public PatternRecognizer {
 public:
  explicit UrlRecognizer(std::string supported_language = "en");
};

class IpRecognizer : public PatternRecognizer {
 public:
  explicit IpRecognizer(std::string supported_language = "en");
  std::optional<bool> invalidate_result(std::u32string_view pattern_text) const override;
};

class IbanRecognizer : public PatternRecognizer {
 public:
  explicit IbanRecognizer(std::string supported_language = "en");
  std::optional<bool> validate_result(std::u32string_view pattern_text) const override;
};

class CryptoRecognizer : public PatternRecognizer {
 public:
  explicit CryptoRecognizer(std::string supported_language = "en");
  std::optional<bool> validate_result(std::u32string_view pattern_text) const override;
};

class DateRecognizer : public PatternRecognizer {
 public:
  explicit DateRecognizer(std::string supported_language = "en");
};

class UsSsnRecognizer : public PatternRecognizer {
 public:
  explicit UsSsnRecognizer(std::string supported_language = "en");
  std::optional<bool> invalidate_result(std::u32string_view pattern_text) const override;
};

// Reports the NLP engine's named entities; model-free engines give none.
class SpacyRecognizer : public EntityRecognizer {
 public:
  explicit SpacyRecognizer(std::string supported_language = "en");
  std::vector<RecognizerResult> analyze(const host::Text& text,
                                        const std::vector<std::string>& entities,
                                        const NlpArtifacts* nlp_artifacts) override;
};

// Returns new instances of the predefined recognizers for `language` ("en" only today), in a
// fixed order.
std::vector<std::shared_ptr<EntityRecognizer>> make_predefined_recognizers(
    const std::string& language);

}  // namespace presidio_analyzer
