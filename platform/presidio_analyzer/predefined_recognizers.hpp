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

// E-mail addresses; a match whose top-level domain is not alphabetic is dropped, the others
// score MAX_SCORE.
class EmailRecognizer : public PatternRecognizer {
 public:
  explicit EmailRecognizer(std::string supported_language = "en");
  using PatternRecognizer::analyze;
  // Searches only the stretches of text that can hold an address (while the recognizer keeps its
  // own pattern and no deny list); the results are those PatternRecognizer::analyze gives.
  std::vector<RecognizerResult> analyze(const nubo_host::Text& text,
                                        const std::vector<std::string>& entities,
                                        const NlpArtifacts* nlp_artifacts,
                                        std::optional<int> regex_flags) override;
  std::optional<bool> validate_result(std::u32string_view pattern_text) const override;
};

// Phone numbers as libphonenumber's matcher finds them (leniency VALID) for a list of regions,
// by default ID, US, GB, DE and IN (the first region that finds a number names it in the
// explanation). Each hit scores 0.4. The default list is short on purpose: every region costs a
// lookup per digit cluster, Indonesian formats are also covered by the system's own recognizer,
// and "+" numbers of any country are found whatever the list.
// Only digit clusters (with a few characters of context) are looked at, and only for regions in
// which the cluster can hold a valid number (digit counts, calling code, trunk prefix). Clusters
// of plain ASCII text go to a finder that reproduces the matcher from libphonenumber's metadata
// (detail::PhoneNumberFinder); the others to the matcher itself.
// Nothing of an analysed text is kept after `analyze` returns. Safe to share between threads.
class PhoneRecognizer : public EntityRecognizer {
 public:
  static constexpr double SCORE = 0.4;  // of every number found
  static const std::vector<std::string>& default_supported_regions();
  explicit PhoneRecognizer(
      std::string supported_language = "en",
      std::vector<std::string> supported_regions = default_supported_regions());
  std::vector<RecognizerResult> analyze(const nubo_host::Text& text,
                                        const std::vector<std::string>& entities,
                                        const NlpArtifacts* nlp_artifacts) override;
  const std::vector<std::string>& supported_regions() const noexcept { return supported_regions_; }

 private:
  std::vector<std::string> supported_regions_;
  std::vector<std::string> explanations_;  // per region
  std::vector<std::size_t> region_min_digits_;
  std::vector<int> finder_regions_;  // per region, its index in the phone-number finder
  std::size_t min_digits_ = 0;
};

// Card numbers of 12 to 19 digits (with optional separators) that pass the Luhn check.
class CreditCardRecognizer : public PatternRecognizer {
 public:
  explicit CreditCardRecognizer(std::string supported_language = "en");
  // Builds from full options; empty fields take the defaults (entity "CREDIT_CARD", the default
  // patterns and context words, name "CreditCardRecognizer"). Subclasses can adjust their own
  // copies of the patterns through `mutable_patterns()`.
  explicit CreditCardRecognizer(PatternRecognizerOptions options);

  static const std::vector<Pattern>& default_patterns();
  static const std::vector<std::string>& default_context();
  std::optional<bool> validate_result(std::u32string_view pattern_text) const override;
};

class UrlRecognizer : public PatternRecognizer {
 public:
  explicit UrlRecognizer(std::string supported_language = "en");
  using PatternRecognizer::analyze;
  // Matches like the base; with the default patterns, each pattern is tried only where a plain
  // scan finds that it can match.
  std::vector<RecognizerResult> analyze(const nubo_host::Text& text,
                                        const std::vector<std::string>& entities,
                                        const NlpArtifacts* nlp_artifacts,
                                        std::optional<int> regex_flags) override;
};

class IpRecognizer : public PatternRecognizer {
 public:
  explicit IpRecognizer(std::string supported_language = "en");
  using PatternRecognizer::analyze;
  // Matches like the base; with the default patterns, each pattern is tried only where a plain
  // scan finds that it can match.
  std::vector<RecognizerResult> analyze(const nubo_host::Text& text,
                                        const std::vector<std::string>& entities,
                                        const NlpArtifacts* nlp_artifacts,
                                        std::optional<int> regex_flags) override;
  std::optional<bool> invalidate_result(std::u32string_view pattern_text) const override;
};

// IBANs of the known countries with their length and mod-97 check digits.
class IbanRecognizer : public PatternRecognizer {
 public:
  explicit IbanRecognizer(std::string supported_language = "en");
  using PatternRecognizer::analyze;
  // Matches like the base, but retries a failing candidate without its trailing groups, so a
  // following word is not taken for part of the number. With the default pattern, it is tried
  // only where two letters precede two digits.
  std::vector<RecognizerResult> analyze(const nubo_host::Text& text,
                                        const std::vector<std::string>& entities,
                                        const NlpArtifacts* nlp_artifacts,
                                        std::optional<int> regex_flags) override;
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
  using PatternRecognizer::analyze;
  // Matches like the base; with the default patterns, each pattern is tried only where a plain
  // scan finds that it can match.
  std::vector<RecognizerResult> analyze(const nubo_host::Text& text,
                                        const std::vector<std::string>& entities,
                                        const NlpArtifacts* nlp_artifacts,
                                        std::optional<int> regex_flags) override;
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
  std::vector<RecognizerResult> analyze(const nubo_host::Text& text,
                                        const std::vector<std::string>& entities,
                                        const NlpArtifacts* nlp_artifacts) override;
};

// Returns new instances of the predefined recognizers for `language` ("en" only today), in a
// fixed order.
std::vector<std::shared_ptr<EntityRecognizer>> make_predefined_recognizers(
    const std::string& language);

}  // namespace presidio_analyzer
