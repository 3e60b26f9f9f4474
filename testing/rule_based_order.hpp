// What the analyzer tests expect of the registry: the names of the thirteen rule-based
// recognizers in the order the analyzer registers them for each of its languages, written out
// here rather than read from the code under test.
#pragma once

#include <string>
#include <vector>

namespace nubo_testing {

inline const std::vector<std::string>& rule_based_recognizer_names() {
  static const std::vector<std::string> names = {
      "BankAccountNumberRecognizer",
      "BPJSNumberRecognizer",
      "IndonesianPhoneNumberRecognizer",
      "VelmoraEmployeeIdRecognizer",
      "FacebookAccountRecognizer",
      "FamilyCardNumberRecognizer",
      "KTPRecognizer",
      "LinkedinAccountRecognizer",
      "MoneyRecognizer",
      "NPWPRecognizer",
      "OrganizationNameRecognizer",
      "ProjectNameRecognizer",
      "CreditCardRecognizer",
  };
  return names;
}

}  // namespace nubo_testing
