#include "nubo_privacy/pii_detector/rule_based_recognizers.hpp"

#include "nubo_privacy/pii_detector/recognizer/recognizer.hpp"

namespace nubo_privacy::pii_detector::detail {

std::vector<std::shared_ptr<presidio_analyzer::EntityRecognizer>> make_rule_based_recognizers(
    const std::string& language) {
  return {
      std::make_shared<recognizer::BankAccountNumberRecognizer>(language),
      std::make_shared<recognizer::BPJSNumberRecognizer>(language),
      std::make_shared<recognizer::IndonesianPhoneNumberRecognizer>(language),
      std::make_shared<recognizer::VelmoraEmployeeIdRecognizer>(language),
      std::make_shared<recognizer::FacebookAccountRecognizer>(language),
      std::make_shared<recognizer::FamilyCardNumberRecognizer>(language),
      std::make_shared<recognizer::KTPRecognizer>(language),
      std::make_shared<recognizer::LinkedinAccountRecognizer>(language),
      std::make_shared<recognizer::MoneyRecognizer>(language),
      std::make_shared<recognizer::NPWPRecognizer>(language),
      std::make_shared<recognizer::OrganizationNameRecognizer>(language),
      std::make_shared<recognizer::ProjectNameRecognizer>(language),
      std::make_shared<recognizer::CreditCardRecognizer>(language),
  };
}

}  // namespace nubo_privacy::pii_detector::detail
