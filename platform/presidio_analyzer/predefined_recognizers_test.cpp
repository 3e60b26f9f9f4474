#include "platform/presidio_analyzer/predefined_recognizers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/text.hpp"

namespace presidio_analyzer {
namespace {

std::vector<std::string> texts_of(const host::Text& text, const std::vector<RecognizerResult>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) out.push_back(text.slice(r.start, r.end));
  return out;
}

struct Sample {
  std::string text;
  std::vector<std::string> found;  // detected substrings, in order
};

void expect_detects(EntityRecognizer& recognizer, const std::vector<Sample>& samples) {
  for (const Sample& s : samples) {
    const host::Text text(s.text);
    EXPECT_EQ(texts_of(text, recognizer.analyze(text, {}, nullptr)), s.found) << s.text;
  }
}

TEST(PredefinedRecognizersTest, Email) {
  EmailRecognizer r;
  expect_detects(
      r, {
             {"write to john.doe@example.com today", {"john.doe@example.com"}},
             {"a+tag@sub.example.co.id.", {"a+tag@sub.example.co.id"}},
             {"Budi_S@kantor-pusat.id, ani@web.org", {"Budi_S@kantor-pusat.id", "ani@web.org"}},
             {"no at sign here.com, user@localhost, x@host.c0m", {}},
         });
  const auto results = r.analyze(host::Text("x@y.io"), {}, nullptr);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_DOUBLE_EQ(results[0].score, EntityRecognizer::MAX_SCORE);
}

TEST(PredefinedRecognizersTest, CreditCard) {
  CreditCardRecognizer r("id");
  EXPECT_EQ(r.supported_language, "id");
  expect_detects(r, {
                        {"visa 4111 1111 1111 1111", {"4111 1111 1111 1111"}},
                        {"4111-1111-1111-1111 and 5500000000000004",
                         {"4111-1111-1111-1111", "5500000000000004"}},
                        {"amex 378282246310005", {"378282246310005"}},
                        {"bad 4111 1111 1111 1112 or 1234567812345678", {}},
                    });
}

// A subclass that caps its own pattern copies, as a system-specific card recognizer does.
class CappedCardRecognizer : public CreditCardRecognizer {
 public:
  CappedCardRecognizer()
      : CreditCardRecognizer(
            PatternRecognizerOptions{.supported_language = "id", .context = {"kartu kredit"}}) {
    for (Pattern& p : mutable_patterns()) p.score = std::min(p.score, 0.2);
  }
};

TEST(PredefinedRecognizersTest, CreditCardSubclassKeepsDefaultsAndOwnsItsPatterns) {
  CappedCardRecognizer capped;
  EXPECT_EQ(capped.name, "CreditCardRecognizer");
  EXPECT_EQ(capped.supported_entities, std::vector<std::string>{"CREDIT_CARD"});
  EXPECT_EQ(capped.context, std::vector<std::string>{"kartu kredit"});
  EXPECT_DOUBLE_EQ(capped.patterns().front().score, 0.2);
  EXPECT_DOUBLE_EQ(CreditCardRecognizer::default_patterns().front().score,
                   CreditCardRecognizer().patterns().front().score);
  EXPECT_NE(CreditCardRecognizer::default_patterns().front().score, 0.2);
}

TEST(PredefinedRecognizersTest, Iban) {
  IbanRecognizer r;
  expect_detects(r, {
                        {"IBAN DE89 3704 0044 0532 0130 00 ok", {"DE89 3704 0044 0532 0130 00"}},
                        {"GB82WEST12345698765432", {"GB82WEST12345698765432"}},
                        {"AT61 1904 3002 3457 3201 atau", {"AT61 1904 3002 3457 3201"}},
                        {"DE88 3704 0044 0532 0130 00 and GB82WEST12345698765433", {}},
                    });
}

TEST(PredefinedRecognizersTest, Phone) {
  PhoneRecognizer r("id");
  expect_detects(
      r, {
             {"hubungi +62 812-3456-7890 ya", {"+62 812-3456-7890"}},
             {"HP 0812 3456 7890", {"0812 3456 7890"}},
             {"kantor (021) 555-1234.", {"(021) 555-1234"}},
             {"call (212) 555-0100 or +44 20 7946 0958", {"(212) 555-0100", "+44 20 7946 0958"}},
             {"Résumé ☎ +49 30 901820", {"+49 30 901820"}},
             {"no phone: 12 apples, 3 pears", {}},
             // Plain digit runs: calling code without "+", short German service numbers.
             {"nomor 6281234567890 ya, 12125550100 atau 4930901820",
              {"6281234567890", "12125550100", "4930901820"}},
             {"kode 1640 dan 020 7946 0958", {"1640", "020 7946 0958"}},
             {"NIK 3174012345678901, kode 2345, rekening 55512345678901", {}},
         });
}

TEST(PredefinedRecognizersTest, PhoneConcurrentAnalysesAgree) {
  PhoneRecognizer r("id");
  std::string s;
  for (int i = 0; i < 50; ++i) s += "nomor 0812 3456 78" + std::to_string(10 + i) + " ya; ";
  const host::Text text(s);
  std::vector<std::size_t> counts(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < counts.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 3; ++k) counts[t] += r.analyze(text, {}, nullptr).size();
    });
  }
  for (auto& th : threads) th.join();
  for (std::size_t c : counts) EXPECT_EQ(c, 3u * 50u);
}

TEST(PredefinedRecognizersTest, IpAddress) {
  IpRecognizer r;
  expect_detects(r, {
                        {"host 192.168.0.1 up, gateway 10.0.0.1.", {"192.168.0.1", "10.0.0.1"}},
                        {"v6 2001:db8::8a2e:370:7334 and ::1", {"2001:db8::8a2e:370:7334", "::1"}},
                        {"fe80::1ff:fe23:4567:890a", {"fe80::1ff:fe23:4567:890a"}},
                        {"not 256.1.1.1, 1.2.3.4.5, 10:30:45 or std::move", {}},
                    });
}

TEST(PredefinedRecognizersTest, CryptoWallet) {
  CryptoRecognizer r;
  expect_detects(
      r, {
             {"btc 1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2", {"1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2"}},
             {"bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq",
              {"bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq"}},
             {"1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN3 bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdp", {}},
         });
}

TEST(PredefinedRecognizersTest, DateSsnUrl) {
  DateRecognizer date;
  expect_detects(date, {{"on 2024-02-29, 12/31/2023 and 5 March 2021",
                         {"2024-02-29", "12/31/2023", "5 March 2021"}},
                        {"version 1.2 of 40/40/2020", {}}});
  UsSsnRecognizer ssn;
  expect_detects(ssn, {{"ssn 078-05-1120", {"078-05-1120"}},
                       {"000-12-3456 666-12-3456 123-00-4567 078-05.1120", {}}});
  UrlRecognizer url;
  expect_detects(url, {{"see https://example.com/a?b=1. or www.test.org",
                        {"https://example.com/a?b=1", "www.test.org"}},
                       {"visit tokopedia.co.id now, not bob@mail.com", {"tokopedia.co.id"}}});
}

}  // namespace
}  // namespace presidio_analyzer
