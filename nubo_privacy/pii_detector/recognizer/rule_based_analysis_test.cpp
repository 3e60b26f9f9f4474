// End-to-end checks of the rule-based recognizers as TextAnalyzer registers them: scores below the
// default threshold surface only next to a supportive context word, and an Indonesian text with
// typical identifiers yields each of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "nubo_privacy/pii_detector/text_anonymizer.hpp"
#include "platform/host/text.hpp"
#include "testing/rule_based_order.hpp"

namespace nubo_privacy::pii_detector {
namespace {

using ::testing::Contains;
using ::testing::Not;
using ::testing::Pair;

// Returns the analyzer every test shares (building one registers about 40 recognizers).
TextAnalyzer& shared_analyzer() {
  static TextAnalyzer analyzer;
  return analyzer;
}

// Returns (entity type, text) of every result the default request reports for `text` in "id".
std::vector<std::pair<std::string, std::string>> analyze(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& r : shared_analyzer().analyze({.text = text, .language = "id"})) {
    out.emplace_back(r.entity_type, nubo_host::utf8_slice(text, r.start, r.end));
  }
  return out;
}

TEST(RuleBasedAnalysisTest, RegistersTheThirteenRecognizersForEachLanguageInOrder) {
  const std::vector<std::string>& order = nubo_testing::rule_based_recognizer_names();
  std::vector<std::string> expected;
  for (const char* language : {"en", "id"}) {
    for (const auto& name : order) expected.push_back(name + "/" + language);
  }
  std::vector<std::string> registered;
  for (const auto& r : shared_analyzer().analyzer->registry()->recognizers) {
    if (std::find(order.begin(), order.end(), r->name) != order.end()) {
      registered.push_back(r->name + "/" + r->supported_language);
    }
  }
  EXPECT_EQ(registered, expected);
}

TEST(RuleBasedAnalysisTest, LowScoringPatternsNeedASupportiveContextWord) {
  struct Case {
    std::string text;
    std::string entity_type;
    std::string span;
    bool reported;
  };
  const std::vector<Case> cases = {
      // A 13-digit run is both a bank-account and a BPJS candidate; the context word decides.
      {"Kodenya 1234567890123 ya", "BANK_ACCOUNT", "1234567890123", false},
      {"Kodenya 1234567890123 ya", "ID_BPJS_NUMBER", "1234567890123", false},
      {"Nomor rekening saya 1234567890123", "BANK_ACCOUNT", "1234567890123", true},
      {"Nomor rekening saya 1234567890123", "ID_BPJS_NUMBER", "1234567890123", false},
      {"Kartu bpjs saya 1234567890123", "ID_BPJS_NUMBER", "1234567890123", true},
      {"Kartu bpjs saya 1234567890123", "BANK_ACCOUNT", "1234567890123", false},
      // Patterns scored 0.5 are reported by themselves.
      {"Kodenya 01234567 ya", "EMPLOYEE_ID", "01234567", true},
      {"Kodenya 3171014112900001 ya", "ID_KTP", "3171014112900001", true},
      {"Kodenya 3171014112900001 ya", "FAMILY_CARD_NUMBER", "3171014112900001", false},
      {"Kodenya 3171014112900001 ya", "BANK_ACCOUNT", "3171014112900001", false},
      // Day 99 keeps the 16 digits from being a KTP number.
      {"Kodenya 3171019901900001", "FAMILY_CARD_NUMBER", "3171019901900001", false},
      {"Nomor KK 3171019901900001", "FAMILY_CARD_NUMBER", "3171019901900001", true},
      {"Totalnya 7500000 saja", "MONEY", "7500000", false},
      {"Gaji saya 7500000 per bulan", "MONEY", "7500000", true},
      {"Totalnya Rp 150.000 saja", "MONEY", "Rp 150.000", true},
      // Card numbers are capped at 0.2 whatever their check digit says.
      {"Kodenya 4111111111111111 ya", "CREDIT_CARD", "4111111111111111", false},
      {"Nomor kartu kredit saya 4111111111111111", "CREDIT_CARD", "4111111111111111", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.entity_type);
    if (c.reported) {
      EXPECT_THAT(analyze(c.text), Contains(Pair(c.entity_type, c.span)));
    } else {
      EXPECT_THAT(analyze(c.text), Not(Contains(Pair(c.entity_type, c.span))));
    }
  }
}

TEST(RuleBasedAnalysisTest, FindsTheIdentifiersOfAnIndonesianText) {
  const std::string text =
      "Halo, saya Budi, staf keuangan di PT Maju Jaya Abadi. NIK saya 3171014112900001 dan NPWP "
      "saya 01.234.567.8-901.000. Gaji bulan ini sebesar Rp 7.500.000 sudah ditransfer. Hubungi "
      "saya di 081234567890 atau lewat email budi.santoso@example.co.id.";
  const auto results = analyze(text);
  EXPECT_THAT(results, Contains(Pair("ORGANIZATION", "PT Maju Jaya Abadi")));
  EXPECT_THAT(results, Contains(Pair("ID_KTP", "3171014112900001")));
  EXPECT_THAT(results, Contains(Pair("ID_NPWP", "01.234.567.8-901.000")));
  EXPECT_THAT(results, Contains(Pair("MONEY", "Rp 7.500.000")));
  EXPECT_THAT(results, Contains(Pair("PHONE_NUMBER", "081234567890")));
  EXPECT_THAT(results, Contains(Pair("EMAIL_ADDRESS", "budi.santoso@example.co.id")));
  // The KTP number's own family-card and bank-account candidates stay below the threshold.
  EXPECT_THAT(results, Not(Contains(Pair("FAMILY_CARD_NUMBER", "3171014112900001"))));
  EXPECT_THAT(results, Not(Contains(Pair("BANK_ACCOUNT", "3171014112900001"))));
}

// An e-mail address glued to what follows it (a hyphen, a dash, digits, punctuation) is found with
// its exact span in both languages and replaced, and what follows stays as written.
TEST(RuleBasedAnalysisTest, EmailAddressesEndWithTheirDomain) {
  struct Case {
    std::string before, address, after;
  };
  const Case cases[] = {
      {"A kirim ke ", "budi@contoh.co.id", "-terima kasih"},
      {"email ", "jokosetiawan85@example.com", "-043254916959606 ok"},
      {"dari ", "budi@contoh.co.id", "\u2013siti"},
      {"dari ", "budi@contoh.co.id", "\u2014siti"},
      {"ke ", "budi@contoh.co.id", "- atau"},
      {"nomor ", "ani.w@kantor.id", "081234567890"},
      {"Tulis ke ", "ani.w@kantor.id", ". Terima kasih."},
      {"(surel ", "ani.w@kantor.id", ") ya"},
      {"\"", "ani.w@kantor.id", "\" atau '"},
      {"surel ", "ani.w@kantor.id", "' ya"},
  };
  for (const char* language : {"id", "en"}) {
    for (const Case& c : cases) {
      const std::string text = c.before + c.address + c.after;
      SCOPED_TRACE(std::string(language) + ": " + text);
      const auto results = shared_analyzer().analyze({.text = text, .language = language});
      std::vector<std::pair<std::size_t, std::size_t>> emails;
      for (const auto& r : results) {
        if (r.entity_type == "EMAIL_ADDRESS") emails.emplace_back(r.start, r.end);
      }
      const std::size_t start = nubo_host::utf8_length(c.before);
      EXPECT_THAT(emails,
                  ::testing::ElementsAre(Pair(start, start + nubo_host::utf8_length(c.address))));
      TextAnonymizer anonymizer(std::shared_ptr<TextAnalyzer>(&shared_analyzer(), [](auto*) {}));
      const std::string masked = anonymizer.anonymize({.text = text, .language = language});
      EXPECT_EQ(masked.find(c.address), std::string::npos) << masked;
      EXPECT_NE(masked.find("<EMAIL_ADDRESS_1>" + c.after), std::string::npos) << masked;
      EXPECT_EQ(anonymizer.deanonymize(masked), text);
    }
  }
}

}  // namespace
}  // namespace nubo_privacy::pii_detector
