/*
 * Builds the rule-based recognizers for one language: each is constructed with that language and
 * passed through made_by_library, and they are returned in the listed order. The analyzer's
 * constructor calls this once per supported language and registers every result.
 */
#include "nubo_privacy/pii_detector/detail/rule_based_recognizers.hpp"

#include "nubo_privacy/pii_detector/recognizer/recognizer.hpp"
#include "platform/presidio_analyzer/detail/match_gate.hpp"

namespace nubo_privacy::pii_detector::detail {

// Each call constructs thirteen fresh recognizers, so the sets built for different languages share
// no object.
std::vector<std::shared_ptr<presidio_analyzer::EntityRecognizer>> make_rule_based_recognizers(
    const std::string& language) {
  using presidio_analyzer::detail::made_by_library;
  return {
      made_by_library(std::make_shared<recognizer::BankAccountNumberRecognizer>(language)),
      made_by_library(std::make_shared<recognizer::BPJSNumberRecognizer>(language)),
      made_by_library(std::make_shared<recognizer::IndonesianPhoneNumberRecognizer>(language)),
      made_by_library(std::make_shared<recognizer::VelmoraEmployeeIdRecognizer>(language)),
      made_by_library(std::make_shared<recognizer::FacebookAccountRecognizer>(language)),
      made_by_library(std::make_shared<recognizer::FamilyCardNumberRecognizer>(language)),
      made_by_library(std::make_shared<recognizer::KTPRecognizer>(language)),
      made_by_library(std::make_shared<recognizer::LinkedinAccountRecognizer>(language)),
      made_by_library(std::make_shared<recognizer::MoneyRecognizer>(language)),
      made_by_library(std::make_shared<recognizer::NPWPRecognizer>(language)),
      made_by_library(std::make_shared<recognizer::OrganizationNameRecognizer>(language)),
      made_by_library(std::make_shared<recognizer::ProjectNameRecognizer>(language)),
      made_by_library(std::make_shared<recognizer::CreditCardRecognizer>(language)),
  };
}

}  // namespace nubo_privacy::pii_detector::detail
