/*
 * Checks the predefined recognizers on sample texts and against references. Most tests run a
 * recognizer with no entity filter and no NLP artifacts, then compare the substrings it reports,
 * in order, with an expected list. The phone recognizer is held against libphonenumber's matcher
 * run over whole generated texts, and its concurrent analyses of one instance must agree. The date
 * and IP tests compare only outermost spans. The scan tests compare each pattern recognizer with
 * itself under plain matching across several flag values.
 */
#include "platform/presidio_analyzer/predefined_recognizers.hpp"

#include <gtest/gtest.h>
#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/host/text.hpp"
#include "testing/recognizer_agreement.hpp"
#include "testing/recognizer_matches.hpp"

namespace presidio_analyzer {
namespace {

using nubo_testing::texts_of;

// One input and what must come out of it; the list is compared whole, so a missing, extra or
// reordered hit fails.
struct Sample {
  std::string text;
  std::vector<std::string> found;  // detected substrings, in order
};

// Builds a Text from each sample, analyses it with an empty entity list and null NLP artifacts,
// and maps the result spans back to substrings with texts_of; the failing sample text is streamed
// into the message.
void expect_detects(EntityRecognizer& recognizer, const std::vector<Sample>& samples) {
  for (const Sample& s : samples) {
    const nubo_host::Text text(s.text);
    EXPECT_EQ(texts_of(text, recognizer.analyze(text, {}, nullptr)), s.found) << s.text;
  }
}

TEST(PredefinedRecognizersTest, Email) {
  EmailRecognizer r;
  // The first group has plain, plus-tagged and several addresses, then non-addresses: no "@", a
  // host without a dot, a top-level part with a digit. In the second group, a last domain label of
  // 64 letters yields no address at all rather than a shortened one, while 63 letters is reported
  // whole.
  expect_detects(
      r, {
             {"write to john.doe@example.com today", {"john.doe@example.com"}},
             {"a+tag@sub.example.co.id.", {"a+tag@sub.example.co.id"}},
             {"Budi_S@kantor-pusat.id, ani@web.org", {"Budi_S@kantor-pusat.id", "ani@web.org"}},
             {"no at sign here.com, user@localhost, x@host.c0m", {}},
         });
  // An address ends with its domain whatever follows it, and what follows stays out.
  expect_detects(r, {
                        {"kirim ke budi@contoh.co.id-terima kasih", {"budi@contoh.co.id"}},
                        {"email jokosetiawan85@example.com-043254916959606 ok",
                         {"jokosetiawan85@example.com"}},
                        {"budi@contoh.co.id\u2013siti, ani@web.org\u2014tono",
                         {"budi@contoh.co.id", "ani@web.org"}},
                        {"budi@contoh.co.id0812345678", {"budi@contoh.co.id"}},
                        {"budi@contoh.co.id_x", {"budi@contoh.co.id"}},
                        {"(budi@contoh.co.id) \"ani@web.org\" surel tono@abc.net'",
                         {"budi@contoh.co.id", "ani@web.org", "tono@abc.net"}},
                        {"budi@contoh.co.id. Lalu x@y.io- atau", {"budi@contoh.co.id", "x@y.io"}},
                        {"x@mail-2.kantor-pusat.co.id-x", {"x@mail-2.kantor-pusat.co.id"}},
                        {"x@y." + std::string(64, 'a') + "-1", {}},
                        {"x@y." + std::string(63, 'a') + "-1", {"x@y." + std::string(63, 'a')}},
                    });
  // A single address scores EntityRecognizer::MAX_SCORE, so the score is checked apart from the
  // spans.
  const auto results = r.analyze(nubo_host::Text("x@y.io"), {}, nullptr);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_DOUBLE_EQ(results[0].score, EntityRecognizer::MAX_SCORE);
}

TEST(PredefinedRecognizersTest, CreditCard) {
  // Constructed with "id", which becomes its supported_language; in the bad sample the "1112" card
  // differs from the valid one only in its last digit, so the Luhn check rejects it.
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
  // Passes only a language and context in the options; name, entity and patterns must still come
  // from CreditCardRecognizer's defaults, as the test below checks.
  CappedCardRecognizer()
      : CreditCardRecognizer(
            PatternRecognizerOptions{.supported_language = "id", .context = {"kartu kredit"}}) {
    // mutable_patterns yields this instance's own copies, so lowering each score to at most 0.2
    // must not touch default_patterns; std::min leaves a score already under 0.2 as it is.
    for (Pattern& p : mutable_patterns()) p.score = std::min(p.score, 0.2);
  }
};

TEST(PredefinedRecognizersTest, CreditCardSubclassKeepsDefaultsAndOwnsItsPatterns) {
  CappedCardRecognizer capped;
  EXPECT_EQ(capped.name, "CreditCardRecognizer");
  EXPECT_EQ(capped.supported_entities, std::vector<std::string>{"CREDIT_CARD"});
  EXPECT_EQ(capped.context, std::vector<std::string>{"kartu kredit"});
  EXPECT_DOUBLE_EQ(capped.patterns().front().score, 0.2);
  // A new plain CreditCardRecognizer still scores like default_patterns, and that score differs
  // from 0.2, so the cap stayed inside the subclass instance.
  EXPECT_DOUBLE_EQ(CreditCardRecognizer::default_patterns().front().score,
                   CreditCardRecognizer().patterns().front().score);
  EXPECT_NE(CreditCardRecognizer::default_patterns().front().score, 0.2);
}

TEST(PredefinedRecognizersTest, Iban) {
  IbanRecognizer r;
  // The last sample changes the German check digits from 89 to 88 and the last digit of the
  // British IBAN, so both fail the mod-97 check and nothing is reported.
  expect_detects(r, {
                        {"IBAN DE89 3704 0044 0532 0130 00 ok", {"DE89 3704 0044 0532 0130 00"}},
                        {"GB82WEST12345698765432", {"GB82WEST12345698765432"}},
                        {"AT61 1904 3002 3457 3201 atau", {"AT61 1904 3002 3457 3201"}},
                        {"DE88 3704 0044 0532 0130 00 and GB82WEST12345698765433", {}},
                    });
}

TEST(PredefinedRecognizersTest, Phone) {
  // The language is "id" but the regions are the default list, so the US, British and German
  // numbers below are found as well as Indonesian ones.
  PhoneRecognizer r("id");
  // The last sample holds labelled digit runs (a 16-digit NIK, a 4-digit code, a 14-digit account)
  // that must give no phone number.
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

// Lists of names and numbers, one entry a line or several on a line, with words between them: the
// recognizer, which hands libphonenumber's matcher only windows of the text, finds the spans the
// matcher finds over the whole text for any of the regions (a span inside another one counts once).
TEST(PredefinedRecognizersTest, PhoneFindsWhatTheMatcherFindsInTheWholeText) {
  using i18n::phonenumbers::PhoneNumberMatch;
  using i18n::phonenumbers::PhoneNumberMatcher;
  using i18n::phonenumbers::PhoneNumberUtil;
  // A fixed seed gives the same 300 texts on every run, so a text printed by a failing assertion
  // reappears on the next run.
  std::mt19937 rng(1312);
  // rng is captured by reference, so each pick draws the next value of the one shared stream; the
  // modulo keeps the index below from.size().
  const auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  // Names with and without letters that may stand in a candidate (its "x", its extension words),
  // and digit runs of the shapes numbers, amounts and tax numbers take.
  const std::vector<std::string> names = {"Budi",  "Tina", "Sonia",  "Anton", "Ani",
                                          "Rizky", "Nia",  "Joko",   "",      "NPWP",
                                          "Sari",  "ini",  "Tasnia", "satu"};
  const std::vector<std::string> joins = {",", ", ",  ": ", " ", ",+", " (", "\t", ";",
                                          "@", " | ", "|",  "*", "\"", "_",  "%"};
  // Some entries are not phone numbers at all, such as the dotted tax number and the run of amount
  // and IP digits; the comparison below holds for them too, whatever the matcher makes of them.
  const std::vector<std::string> numbers = {
      "081234567890", "0812-3456-7890",       "0812 3456 7890",           "62 812 3456 7890",
      "021 5551234",  "(021) 555-1234",       "+1 650-253-0000",          "4930901820",
      "1640",         "09.860.095.4-485.000", "1.000.000.000192.168.0.1", "030 1234567"};
  const std::vector<std::string> ends = {"\n", "\r\n", " ", "; ", "\n\n", " dan ", ". ", "\n-"};
  PhoneRecognizer recognizer("id");
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  for (int round = 0; round < 300; ++round) {
    // Even rounds begin with a header line, odd ones with the first entry; each round then has 1
    // to 12 entries of name, join, number and end.
    std::string s = round % 2 == 0 ? "nama,telp\n" : "";
    const int entries = 1 + static_cast<int>(rng() % 12);
    for (int e = 0; e < entries; ++e) s += pick(names) + pick(joins) + pick(numbers) + pick(ends);
    std::vector<std::pair<std::size_t, std::size_t>> expected;
    // The reference runs the matcher over the full string once per default region, at leniency
    // VALID.
    for (const std::string& region : PhoneRecognizer::default_supported_regions()) {
      PhoneNumberMatcher matcher(util, s, region, PhoneNumberMatcher::VALID, 65535);
      while (matcher.HasNext()) {
        PhoneNumberMatch match;
        // Next may still fail after HasNext; stopping avoids recording an unset match.
        if (!matcher.Next(&match)) break;
        const auto start = static_cast<std::size_t>(match.start());
        // Spans run from start to start plus length; the same span found for two regions is
        // recorded twice and removed by the outermost pass below.
        expected.emplace_back(start, start + static_cast<std::size_t>(match.length()));
      }
    }
    // Sorted by start, and at equal start the longer span first: (5, 17) comes before (5, 12).
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second > b.second;
    });
    std::vector<std::pair<std::size_t, std::size_t>> outermost;
    // A span is kept only if it ends past the last kept one. With the sort, anything else lies
    // inside a kept span or repeats it: (5, 17), (5, 12), (8, 17), (20, 30) leaves (5, 17) and
    // (20, 30). Two spans that only overlap are both kept.
    for (const auto& span : expected) {
      if (outermost.empty() || span.second > outermost.back().second) outermost.push_back(span);
    }
    const nubo_host::Text text(s);
    std::vector<std::pair<std::size_t, std::size_t>> found;
    // Every piece of the text is ASCII, so the matcher's byte offsets and the recognizer's
    // positions can be compared directly; the comparison is ordered, so the results must also come
    // by start.
    for (const auto& r : recognizer.analyze(text, {}, nullptr)) found.emplace_back(r.start, r.end);
    // ASSERT stops the test at the first failing round and prints its text.
    ASSERT_EQ(found, outermost) << s;
  }
}

TEST(PredefinedRecognizersTest, PhoneConcurrentAnalysesAgree) {
  // One recognizer instance is shared by all threads, which analyse the same text at once.
  PhoneRecognizer r("id");
  std::string s;
  // Fifty numbers, "0812 3456 7810" to "0812 3456 7859", each between words.
  for (int i = 0; i < 50; ++i) s += "nomor 0812 3456 78" + std::to_string(10 + i) + " ya; ";
  const nubo_host::Text text(s);
  std::vector<std::size_t> counts(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < counts.size(); ++t) {
    // Each thread adds only to its own counts[t], so no lock is needed; t is captured by value
    // because the loop changes it, the rest by reference.
    threads.emplace_back([&, t] {
      for (int k = 0; k < 3; ++k) counts[t] += r.analyze(text, {}, nullptr).size();
    });
  }
  for (auto& th : threads) th.join();
  // Three analyses of fifty numbers each: 150 per thread, whichever threads ran at the same time.
  for (std::size_t c : counts) EXPECT_EQ(c, 3u * 50u);
}

TEST(PredefinedRecognizersTest, IpAddress) {
  IpRecognizer r;
  // Not addresses: an octet of 256, five dotted parts, a clock time and a C++ scope operator, none
  // of which may pass as IPv4 or IPv6.
  expect_detects(r, {
                        {"host 192.168.0.1 up, gateway 10.0.0.1.", {"192.168.0.1", "10.0.0.1"}},
                        {"v6 2001:db8::8a2e:370:7334 and ::1", {"2001:db8::8a2e:370:7334", "::1"}},
                        {"fe80::1ff:fe23:4567:890a", {"fe80::1ff:fe23:4567:890a"}},
                        {"not 256.1.1.1, 1.2.3.4.5, 10:30:45 or std::move", {}},
                    });
}

TEST(PredefinedRecognizersTest, CryptoWallet) {
  CryptoRecognizer r;
  // The last sample changes the final character of each valid address, which breaks its checksum.
  expect_detects(
      r, {
             {"btc 1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2", {"1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2"}},
             {"bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq",
              {"bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq"}},
             {"1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN3 bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdp", {}},
         });
}

// Each written form of a date, and of an IP address, with what the recognizer reports for it.
// Forms contained in a longer one of the same type (which the analysis drops) are not listed.
TEST(PredefinedRecognizersTest, DateAndIpForms) {
  struct Form {
    const char* text;
    std::vector<std::string> found;
  };
  const auto outermost = [](const nubo_host::Text& text, const std::vector<RecognizerResult>& rs) {
    std::vector<std::string> out;
    for (const auto& r : rs) {
      // Comparing addresses excludes the result itself; a same-length duplicate fails the strict
      // length test and so does not hide the other.
      const bool inside = std::any_of(rs.begin(), rs.end(), [&](const RecognizerResult& o) {
        return &o != &r && o.start <= r.start && r.end <= o.end &&
               o.end - o.start > r.end - r.start;
      });
      if (!inside) out.push_back(text.slice(r.start, r.end));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  // The non-dates include a zone-less date-time, which gives nothing at all, an hour of 25, a day
  // of 32, a month name with a letter added and a five-digit year.
  const std::vector<Form> dates = {
      // found before
      {"on 2024-02-29.", {"2024-02-29"}},
      {"on 12/31/2023 and 31.12.2023", {"12/31/2023", "31.12.2023"}},
      {"on 5 March 2021", {"5 March 2021"}},
      {"on March 5th, 2021", {"March 5th, 2021"}},
      // ISO 8601 date-times with a zone
      {"at 2024-03-15T10:30:00Z.", {"2024-03-15T10:30:00Z"}},
      {"at 2024-03-15T10:30:00.123Z", {"2024-03-15T10:30:00.123Z"}},
      {"at 2024-03-15T10:30:00+07:00 WIB", {"2024-03-15T10:30:00+07:00"}},
      {"at 1999-12-31T23:59:59.999999-05:00", {"1999-12-31T23:59:59.999999-05:00"}},
      {"at 2024-03-15T10:30:00+0700", {"2024-03-15T10:30:00+0700"}},
      {"at 2024-03-15T10:30Z", {"2024-03-15T10:30Z"}},
      // day and month name joined by hyphens, with or without the year
      {"due 15-Mar-2024", {"15-Mar-2024"}},
      {"due 31-Dec-99", {"31-Dec-99"}},
      {"due 1-January-2024", {"1-January-2024"}},
      {"due 15-Mar, paid", {"15-Mar"}},
      {"due Dec-31-1999", {"Dec-31-1999"}},
      {"due Mar-15", {"Mar-15"}},
      // month name and year
      {"since March 2024", {"March 2024"}},
      {"since Sept. 2021", {"Sept. 2021"}},
      {"since jan 2023", {"jan 2023"}},
      // not dates
      {"at 2024-03-15T10:30:00 local", {}},
      {"at 2024-03-15T25:30:00Z", {}},
      {"15-Marx-2024 32-Mar-2024 Mar-32", {}},
      {"March 20245 and Mayday 2024", {}},
  };
  DateRecognizer date;
  for (const Form& f : dates) {
    const nubo_host::Text text(f.text);
    EXPECT_EQ(outermost(text, date.analyze(text, {}, nullptr, nubo_host::DEFAULT_FLAGS)), f.found)
        << f.text;
  }
  // A prefix length over 32 for IPv4 or 128 for IPv6 is left off while the address before it is
  // still reported; an invalid address with a valid prefix gives nothing.
  const std::vector<Form> ips = {
      // found before
      {"host 192.168.0.1 up", {"192.168.0.1"}},
      {"v6 2001:db8::8a2e:370:7334 and ::1", {"2001:db8::8a2e:370:7334", "::1"}},
      // a prefix length
      {"net 10.0.0.0/24.", {"10.0.0.0/24"}},
      {"net 192.168.1.0/16, 0.0.0.0/0", {"0.0.0.0/0", "192.168.1.0/16"}},
      {"net 2001:db8::/32 and ::1/128", {"2001:db8::/32", "::1/128"}},
      // a zone id
      {"link fe80::1%eth0 up", {"fe80::1%eth0"}},
      {"link fe80::1ff:fe23:4567:890a%en0/64", {"fe80::1ff:fe23:4567:890a%en0/64"}},
      // a prefix too long is not part of the address
      {"net 10.0.0.0/33", {"10.0.0.0"}},
      {"net 2001:db8::/129", {"2001:db8::"}},
      {"not 256.1.1.1/24 or 1.2.3.4.5", {}},
  };
  IpRecognizer ip;
  for (const Form& f : ips) {
    const nubo_host::Text text(f.text);
    EXPECT_EQ(outermost(text, ip.analyze(text, {}, nullptr, nubo_host::DEFAULT_FLAGS)), f.found)
        << f.text;
  }
}

TEST(PredefinedRecognizersTest, DateSsnUrl) {
  DateRecognizer date;
  // In "40/40/2020" neither of the first two fields can be a day or a month, so the second sample
  // gives nothing.
  expect_detects(date, {{"on 2024-02-29, 12/31/2023 and 5 March 2021",
                         {"2024-02-29", "12/31/2023", "5 March 2021"}},
                        {"version 1.2 of 40/40/2020", {}}});
  UsSsnRecognizer ssn;
  // Rejected SSNs: area 000 and 666, group 00, and a dot in place of the second hyphen.
  expect_detects(ssn, {{"ssn 078-05-1120", {"078-05-1120"}},
                       {"000-12-3456 666-12-3456 123-00-4567 078-05.1120", {}}});
  UrlRecognizer url;
  // The bare domain tokopedia.co.id counts as a URL, but the domain of an e-mail address does not,
  // and the period after the query is left out.
  expect_detects(url, {{"see https://example.com/a?b=1. or www.test.org",
                        {"https://example.com/a?b=1", "www.test.org"}},
                       {"visit tokopedia.co.id now, not bob@mail.com", {"tokopedia.co.id"}}});
}

// The e-mail, URL, IP, IBAN, date, SSN, card and crypto recognizers try their default patterns
// only where a scan finds they can match. Run with plain matching (no start scan, no ASCII twin, no
// digit-word index), they must give the same whole results on adversarial texts (non-ASCII partners
// of ASCII letters, Unicode digits and spaces, punctuation at the edges) under every flag
// combination a request may pass.

std::vector<std::u32string> adversarial_texts() {
  static const std::vector<std::u32string> pieces = {U"https://",
                                                     U"ftp://",
                                                     U"www.",
                                                     U"WWW.",
                                                     U".com",
                                                     U".co.id",
                                                     U".io/",
                                                     U"example",
                                                     U"January",
                                                     U"Sept",
                                                     U"\u017Fep",
                                                     U"Dec.",
                                                     U"MAY",
                                                     U"DE89",
                                                     U"GB82 WEST 1234 5698 7654 32",
                                                     U"DE89370400440532013000",
                                                     U"1999-12-31",
                                                     U"1st",
                                                     U"\u017Ft",
                                                     U"::",
                                                     U"192.168.",
                                                     U"1.2.3.4",
                                                     U"fe80::1",
                                                     U"::ffff:10.0.0.1",
                                                     U"12/05/2020",
                                                     U"\u212A",
                                                     U"\u0663",
                                                     U"\uFF11",
                                                     U"\u00A0",
                                                     U"\u0085",
                                                     U"\x1c",
                                                     U"ex\u212Ample.com",
                                                     U"3 Dec 2021",
                                                     U"Mar.  3rd,\t1999",
                                                     U"AB12",
                                                     U"bob@mail.com",
                                                     U"a.b+c@x-y.co.id",
                                                     U"@",
                                                     U"#~@_\u00E9.\u0663",
                                                     U"me@\u212Aa.org",
                                                     U"T10:30:00Z",
                                                     U"t23:59:59.123456+07:00",
                                                     U"-0530",
                                                     U"-Mar-",
                                                     U"-\u017Fep-",
                                                     U"15-",
                                                     U"Dec-31",
                                                     U"March 2024",
                                                     U"\u0662\u0660\u0662\u0664",
                                                     U"/24",
                                                     U"/128",
                                                     U"%eth0",
                                                     U"%",
                                                     U"2001:db8::/32",
                                                     U"078-05-1120",
                                                     U"078 05 1120",
                                                     U"078.05.1120",
                                                     U"\u0660\u0667\u0668-05-1120",
                                                     U"4111 1111 1111 1111",
                                                     U"4111-1111-1111-1111",
                                                     U"378282246310005",
                                                     U"1BoatSLRHtKNngkdXEeobR76b53LETtpyT",
                                                     U"3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy",
                                                     U"bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq",
                                                     U"BC1QAR0SRRR7XFKVY5L643LYDNW9RE59GTZZWF5MDQ",
                                                     U"b\u212A1"};
  // Single code points drawn between pieces: letters that have such non-ASCII partners, digits,
  // whitespace, punctuation met at match edges, and the same non-ASCII characters.
  static const std::u32string chars =
      U"aekswKSW019 \t\n.-/:@_'\"<>,;!?)]\u212A\u017F\u0663\u00A0\u00E9";
  // Seed 7 fixes the 400 texts, so scan and plain results are compared on the same inputs each
  // run.
  std::mt19937 rng(7);
  std::vector<std::u32string> out;
  for (int t = 0; t < 400; ++t) {
    std::u32string s;
    // Length counts steps, not characters: texts 0, 20, 40 and so on get up to 399 steps, the rest
    // fewer than 40, so twenty long texts sit among short ones.
    const int len = static_cast<int>(rng() % (t % 20 == 0 ? 400 : 40));
    for (int i = 0; i < len; ++i) {
      // About one step in three appends a whole piece; the others append one character.
      if (rng() % 3 == 0) {
        s += pieces[rng() % pieces.size()];
      } else {
        s += chars[rng() % chars.size()];
      }
    }
    out.push_back(s);
  }
  return out;
}

template <class R>
void expect_scans_agree_with_plain_patterns() {
  // One recognizer instance serves both analyses, so only the matching mode differs between them.
  R recognizer;
  std::vector<nubo_host::Text> texts;
  for (const std::u32string& cps : adversarial_texts()) texts.emplace_back(cps);
  nubo_testing::expect_same_analysis(
      texts, {26, 0, 2, 64, 256, 26 | 256, 26 | 64},
      [&](const nubo_host::Text& text, int flags) {
        return recognizer.analyze(text, {}, nullptr, flags);
      },
      [&](const nubo_host::Text& text, int flags) {
        // The second analysis runs while a PlainMatching object is alive; it is destroyed when the
        // lambda returns, so the first callback never runs under it.
        const nubo_testing::PlainMatching plain;
        return recognizer.analyze(text, {}, nullptr, flags);
      });
}

TEST(PredefinedRecognizersTest, EmailScansAgreeWithPlainPatterns) {
  expect_scans_agree_with_plain_patterns<EmailRecognizer>();
}
TEST(PredefinedRecognizersTest, UrlScansAgreeWithPlainPatterns) {
  expect_scans_agree_with_plain_patterns<UrlRecognizer>();
}
TEST(PredefinedRecognizersTest, IpScansAgreeWithPlainPatterns) {
  expect_scans_agree_with_plain_patterns<IpRecognizer>();
}
TEST(PredefinedRecognizersTest, IbanScansAgreeWithPlainPatterns) {
  expect_scans_agree_with_plain_patterns<IbanRecognizer>();
}
TEST(PredefinedRecognizersTest, DateScansAgreeWithPlainPatterns) {
  expect_scans_agree_with_plain_patterns<DateRecognizer>();
}
// The SSN, card and crypto recognizers share one test, each run on the same adversarial texts.
TEST(PredefinedRecognizersTest, NumberScansAgreeWithPlainPatterns) {
  expect_scans_agree_with_plain_patterns<UsSsnRecognizer>();
  expect_scans_agree_with_plain_patterns<CreditCardRecognizer>();
  expect_scans_agree_with_plain_patterns<CryptoRecognizer>();
}

}  // namespace
}  // namespace presidio_analyzer
