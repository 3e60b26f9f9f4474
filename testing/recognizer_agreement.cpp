/*
 * Builds random texts from fixed pieces and checks that two ways of analysing a text give
 * identical results under several regex flag values. expect_agrees_with_plain_matching ties these
 * parts together: it draws texts with random_text, then runs expect_same_analysis over
 * agreement_flags. One side runs the recognizer as it is and the other runs it inside a
 * PlainMatching scope. same_results compares the serialised results whole, so any difference in
 * span, score or attached data fails. PlainMatching sets set_plain_matching on and off, so its
 * constructor and destructor must pair up.
 */
#include "testing/recognizer_agreement.hpp"

#include "platform/host/regex.hpp"
#include "platform/presidio_analyzer/detail/match_gate.hpp"

namespace nubo_testing {

std::string random_text(std::mt19937& random, const std::vector<std::string>& pieces,
                        int max_pieces) {
  std::string utf8;
  // The count is drawn first and runs from 1 to max_pieces: with 12, random() % 12 gives 0..11, so
  // 1..12 pieces. Both max_pieces and pieces.size() are used as divisors, so max_pieces must be
  // positive and pieces non-empty.
  for (int n = 1 + static_cast<int>(random() % static_cast<unsigned>(max_pieces)); n > 0; --n) {
    utf8 += pieces[random() % pieces.size()];
  }
  return utf8;
}

const std::vector<int>& agreement_flags() {
  // Built on the first call and returned by reference. expect_same_analysis tries the values in
  // this order, so a failure names the first differing value in this order.
  static const std::vector<int> flags = {nubo_host::DEFAULT_FLAGS, 0, nubo_host::IGNORECASE,
                                         nubo_host::ASCII,
                                         nubo_host::DEFAULT_FLAGS | nubo_host::ASCII};
  return flags;
}

std::vector<Span> spans_of(const std::vector<presidio_analyzer::RecognizerResult>& results) {
  std::vector<Span> out;
  out.reserve(results.size());
  // Keeps only the type, span and score, and drops the explanation and metadata that same_results
  // still compares.
  for (const auto& r : results) out.emplace_back(r.entity_type, r.start, r.end, r.score);
  return out;
}

::testing::AssertionResult same_results(const std::vector<presidio_analyzer::RecognizerResult>& a,
                                        const std::vector<presidio_analyzer::RecognizerResult>& b) {
  // The counts are checked first, so the loop below never indexes past the shorter list.
  if (a.size() != b.size()) {
    return ::testing::AssertionFailure() << a.size() << " results against " << b.size();
  }
  for (std::size_t k = 0; k < a.size(); ++k) {
    // Compares the dumped to_dict() text rather than single fields, so every field to_dict emits
    // takes part and the failure message shows both results in full.
    const std::string left = a[k].to_dict().dump();
    const std::string right = b[k].to_dict().dump();
    if (left != right) {
      return ::testing::AssertionFailure()
             << "result " << k << ": " << left << " against " << right;
    }
  }
  return ::testing::AssertionSuccess();
}

void expect_same_analysis(const std::vector<nubo_host::Text>& texts, const std::vector<int>& flags,
                          const Analysis& fast, const Analysis& plain) {
  for (const nubo_host::Text& text : texts) {
    for (const int value : flags) {
      // Labels any failure below with the text and the flag value. ASSERT_TRUE returns from this
      // function at the first mismatch, so later texts and flags are not checked.
      SCOPED_TRACE(std::string(text.utf8()) + " / flags " + std::to_string(value));
      ASSERT_TRUE(same_results(fast(text, value), plain(text, value)));
    }
  }
}

PlainMatching::PlainMatching() noexcept { presidio_analyzer::detail::set_plain_matching(true); }

PlainMatching::~PlainMatching() { presidio_analyzer::detail::set_plain_matching(false); }

void expect_agrees_with_plain_matching(presidio_analyzer::PatternRecognizer& recognizer,
                                       const std::vector<std::string>& pieces, int texts,
                                       int max_pieces, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<nubo_host::Text> drawn;
  drawn.reserve(static_cast<std::size_t>(texts));
  // Every fifth text is four times as long: a start scan or an index that misses one position in
  // so many shows only in a text with many of them.
  for (int i = 0; i < texts; ++i) {
    drawn.emplace_back(random_text(random, pieces, i % 5 == 4 ? 4 * max_pieces : max_pieces));
  }
  expect_same_analysis(
      drawn, agreement_flags(),
      [&](const nubo_host::Text& text, int flags) {
        return recognizer.analyze(text, {}, nullptr, flags);
      },
      [&](const nubo_host::Text& text, int flags) {
        // Lives only for this one call, so plain matching is on while the plain side analyses and
        // is off again before the fast side runs.
        const PlainMatching plain;
        return recognizer.analyze(text, {}, nullptr, flags);
      });
}

// Built once on first use. random_text joins pieces with no separator between them, so
// neighbouring pieces can merge into longer numbers or words.
const std::vector<std::string>& look_alike_pieces() {
  static const std::vector<std::string> pieces = {
      // digits, separators and Unicode look-alikes
      "0", "1", "7", "00", "12", "081", "2024", "12345", "0123456", "01234567", "1234567890",
      "123456789012", "0001234567890", "317101", "4101", "90", "0001", "123456789012345",
      "3171014101900001", "5171014101900001234", " ", "  ", "\n", "\t", "-", ".", ",", "/", ":",
      "@", "_", "(", ")", "+", "\u00A0", "\u0663", "\u0660\u0661", "\uFF11", "\u2007", "\u212A",
      "\u017F", "\u00E9", "a", "Z", "x",
      // identity and tax numbers, accounts, cards
      "12.345.678.9-012.345", "01.234.567.8-901.000", "4111 1111 1111 1111", "4111-1111-1111-1111",
      "4111111111111111", "378282246310005", "5500 0000 0000 0004", "012345678",
      // money
      "Rp", "rp ", "RP", "USD", "u\u017Fd", "EUR", "GBP", "JPY", "$", "\u20AC", "\u00A3", "\u00A5",
      "1.500.000", "0.00", "1,234.56", "Rp0\n",
      // phone numbers
      "+62", "62", "0812", "+62 812", "812-3456-7890", "0812 3456 7890", "021-555-1234", "(021)",
      "+1 202 555 0143", "+44 20 7946 0958",
      // links, e-mail, addresses
      "https://", "http://", "www.", "WWW.", ".com", ".co.id", ".org/", "facebook.com/",
      "FACEBOOK.COM/", "linkedin.com/in/", "linkedin.com/en/", "budi.s", "ani@web.org",
      "a.b+c@x-y.co.id", "10.0.0.1", "192.168.1.254", "2001:db8::1", "::", "/24", "%eth0",
      "DE89 3704 0044 0532 0130 00", "GB82WEST12345698765432", "1BoatSLRHtKNngkdXEeobR76b53LETtpyT",
      "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq", "BC1", "078 05 1120", "078-05-1120",
      // dates
      "2024-03-15", "15/03/2024", "3 Dec 2021", "March 2024", "Mar.  3rd,\t1999", "Dec-31",
      "T10:30:00Z", "-0530",
      // organisations and projects
      "PT", "CV", "PT Maju Jaya", "CV ABC", "Project", "Project V", "project", "Velmora Nexus",
      "Nubo Privacy", "Kepso", "Merakpay", "Lintasdata",
      // context words of the recognizers
      "rekening", "bank", "nomor", "telepon", "phone", "hp", "email", "kartu kredit", "cvv", "visa",
      "NIK", "ktp", "npwp", "bpjs", "kk", "gaji", "salary", "invoice", "tanggal", "lahir", "date",
      "ip", "iban", "url", "website", "perusahaan", "company", "proyek", "karyawan", "employee"};
  return pieces;
}

}  // namespace nubo_testing
