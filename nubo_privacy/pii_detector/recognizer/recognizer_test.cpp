/*
 * Checks the recognizer package from outside. Each rule-based recognizer is built for "en" and for
 * "id", and must report its class name, a single entity type, the requested language and a
 * non-empty context list. The three remote recognizers must be RemoteRecognizer instances, and the
 * async one must also be an AsyncEntityRecognizer. recognizer_exports must keep its order and its
 * one-time log, whose expected content depends on whether the build has libtorch. Only one test in
 * this file calls recognizer_exports, so its log check relies on being the first call in the
 * process.
 */
#include "nubo_privacy/pii_detector/recognizer/recognizer.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nubo_privacy/config.hpp"
#include "platform/presidio_analyzer/async_entity_recognizer.hpp"
#include "platform/presidio_analyzer/entity_recognizer.hpp"
#include "testing/log_capture.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

using presidio_analyzer::EntityRecognizer;

// Wraps a recognizer type R, constructed from a language string, in one callable type so that
// recognizers of different classes can share a single table.
template <class R>
std::function<std::unique_ptr<EntityRecognizer>(std::string)> factory() {
  return [](std::string language) { return std::make_unique<R>(std::move(language)); };
}

TEST(RecognizerPackageTest, OffersTheThirteenRuleBasedRecognizers) {
  struct Offered {
    std::function<std::unique_ptr<EntityRecognizer>(std::string)> make;
    std::string name;
    std::string entity_type;
  };
  const std::vector<Offered> offered = {
      {factory<BankAccountNumberRecognizer>(), "BankAccountNumberRecognizer", "BANK_ACCOUNT"},
      {factory<BPJSNumberRecognizer>(), "BPJSNumberRecognizer", "ID_BPJS_NUMBER"},
      {factory<IndonesianPhoneNumberRecognizer>(), "IndonesianPhoneNumberRecognizer",
       "PHONE_NUMBER"},
      {factory<VelmoraEmployeeIdRecognizer>(), "VelmoraEmployeeIdRecognizer", "EMPLOYEE_ID"},
      {factory<FacebookAccountRecognizer>(), "FacebookAccountRecognizer", "FACEBOOK_ACCOUNT"},
      {factory<FamilyCardNumberRecognizer>(), "FamilyCardNumberRecognizer", "FAMILY_CARD_NUMBER"},
      {factory<KTPRecognizer>(), "KTPRecognizer", "ID_KTP"},
      {factory<LinkedinAccountRecognizer>(), "LinkedinAccountRecognizer", "LINKEDIN_ACCOUNT"},
      {factory<MoneyRecognizer>(), "MoneyRecognizer", "MONEY"},
      {factory<NPWPRecognizer>(), "NPWPRecognizer", "ID_NPWP"},
      {factory<OrganizationNameRecognizer>(), "OrganizationNameRecognizer", "ORGANIZATION"},
      {factory<ProjectNameRecognizer>(), "ProjectNameRecognizer", "PROJECT"},
      {factory<CreditCardRecognizer>(), "CreditCardRecognizer", "CREDIT_CARD"},
  };
  for (const auto& o : offered) {
    SCOPED_TRACE(o.name);
    // Each recognizer is built twice, which shows the constructor keeps the language it is given
    // instead of fixing one.
    for (const std::string language : {"en", "id"}) {
      const auto r = o.make(language);
      EXPECT_EQ(r->name, o.name);
      EXPECT_EQ(r->get_supported_entities(), std::vector<std::string>{o.entity_type});
      EXPECT_EQ(r->get_supported_language(), language);
      // Every rule-based recognizer must carry context words.
      EXPECT_FALSE(r->context.empty());
    }
  }
}

// Default construction must pick "id"; three classes are sampled.
TEST(RecognizerPackageTest, RecognizersServeIndonesianByDefault) {
  EXPECT_EQ(KTPRecognizer().get_supported_language(), "id");
  EXPECT_EQ(MoneyRecognizer().get_supported_language(), "id");
  EXPECT_EQ(CreditCardRecognizer().get_supported_language(), "id");
}

// Only names and class relationships are checked, so any well-formed options will do here.
TEST(RecognizerPackageTest, OffersTheThreeRemoteRecognizers) {
  const std::vector<std::shared_ptr<EntityRecognizer>> offered = {
      std::make_shared<VelmoraNerApiRemoteRecognizer>(
          VelmoraNerApiRemoteRecognizerOptions{.api_url = "https://ner.test/v1"}),
      std::make_shared<VelmoraNerApiRemoteRecognizerAsync>(
          VelmoraNerApiRemoteRecognizerAsyncOptions{.api_url = "https://ner.test/v1"}),
      std::make_shared<ProsaRemoteRecognizer>(ProsaRemoteRecognizerOptions{
          .prosa_api_url = "https://prosa.test", .prosa_api_key = "k"}),
  };
  const std::vector<std::string> names = {"VelmoraNerApiRemoteRecognizer",
                                          "VelmoraNerApiRemoteRecognizerAsync",
                                          "ProsaRemoteRecognizer"};
  for (std::size_t i = 0; i < offered.size(); ++i) {
    EXPECT_EQ(offered[i]->name, names[i]);
    // dynamic_cast yields nullptr unless the object derives from RemoteRecognizer.
    EXPECT_NE(dynamic_cast<presidio_analyzer::RemoteRecognizer*>(offered[i].get()), nullptr);
  }
  // Only the second entry, the async recognizer, is required to also be an AsyncEntityRecognizer.
  EXPECT_NE(std::dynamic_pointer_cast<presidio_analyzer::AsyncEntityRecognizer>(offered[1]),
            nullptr);
}

TEST(RecognizerPackageTest, ListsRuleBasedAndRemoteRecognizersAndModelBackedOnesWithLibtorch) {
  // The logger is captured before the first call, because the notice is logged at most once per
  // process.
  nubo_testing::LogCapture log("nubo_privacy.pii_detector.recognizer");
  const std::vector<std::string> names = recognizer_exports();
  // The second call must add no log lines; the checks below expect exactly two messages, or none.
  recognizer_exports();
  // Entries past the sixteenth are the model-backed ones; without libtorch this slice is empty.
  std::vector<std::string> model_backed(names.begin() + 16, names.end());
  EXPECT_EQ(names.front(), "VelmoraEmployeeIdRecognizer");
  // Positions 11 to 15 hold the tail of the fixed list, so a reorder there is caught.
  EXPECT_EQ(std::vector<std::string>(names.begin() + 11, names.begin() + 16),
            (std::vector<std::string>{"BPJSNumberRecognizer", "VelmoraNerApiRemoteRecognizer",
                                      "VelmoraNerApiRemoteRecognizerAsync", "ProsaRemoteRecognizer",
                                      "CreditCardRecognizer"}));
  if constexpr (config::TRANSFORMERS_AVAILABLE) {
    EXPECT_EQ(model_backed,
              (std::vector<std::string>{"TransformersRecognizer", "FlairRecognizer"}));
    EXPECT_TRUE(log.lines().empty());
  } else {
    EXPECT_TRUE(model_backed.empty());
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "Transformers is not installed, make sure to add extra dependencies for "
                  "'transformers'",
                  "Flair is not installed, make sure to add extra dependencies for 'flair'"}));
  }
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
