/*
 * Builds the list of recognizer class names this build offers. On the first call in the process,
 * when the build lacks libtorch, it logs at info level which model-backed recognizers are missing.
 * The list keeps a fixed order: sixteen rule-based and remote names first, then the two
 * model-backed ones.
 */
#include "nubo_privacy/pii_detector/recognizer/recognizer.hpp"

#include <mutex>

#include "platform/nubo_core/logging.hpp"

namespace nubo_privacy::pii_detector::recognizer {

std::vector<std::string> recognizer_exports() {
  // std::call_once keeps the notice to a single pair of log lines per process, however many
  // threads call at once. Later calls skip the lambda entirely.
  static std::once_flag logged;
  std::call_once(logged, [] {
    if constexpr (!config::TRANSFORMERS_AVAILABLE) {
      auto logger = nubo_core::LoggerManager().get_logger("nubo_privacy.pii_detector.recognizer");
      logger->info(
          "Transformers is not installed, make sure to add extra dependencies for "
          "'transformers'");
      logger->info("Flair is not installed, make sure to add extra dependencies for 'flair'");
    }
  });
  std::vector<std::string> names = {
      "VelmoraEmployeeIdRecognizer",
      "KTPRecognizer",
      "NPWPRecognizer",
      "OrganizationNameRecognizer",
      "ProjectNameRecognizer",
      "MoneyRecognizer",
      "FamilyCardNumberRecognizer",
      "IndonesianPhoneNumberRecognizer",
      "FacebookAccountRecognizer",
      "LinkedinAccountRecognizer",
      "BankAccountNumberRecognizer",
      "BPJSNumberRecognizer",
      "VelmoraNerApiRemoteRecognizer",
      "VelmoraNerApiRemoteRecognizerAsync",
      "ProsaRemoteRecognizer",
      "CreditCardRecognizer",
  };
  // Model-backed names go last, so callers and tests can take them as the slice after the sixteen
  // fixed entries.
  if constexpr (config::TRANSFORMERS_AVAILABLE) {
    names.push_back("TransformersRecognizer");
    names.push_back("FlairRecognizer");
  }
  return names;
}

}  // namespace nubo_privacy::pii_detector::recognizer
