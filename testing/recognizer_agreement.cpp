#include "testing/recognizer_agreement.hpp"

#include "platform/host/regex.hpp"

namespace nubo_testing {

std::string random_text(std::mt19937& random, const std::vector<std::string>& pieces,
                        int max_pieces) {
  std::string utf8;
  for (int n = 1 + static_cast<int>(random() % static_cast<unsigned>(max_pieces)); n > 0; --n) {
    utf8 += pieces[random() % pieces.size()];
  }
  return utf8;
}

const std::vector<int>& agreement_flags() {
  static const std::vector<int> flags = {nubo_host::DEFAULT_FLAGS, 0, nubo_host::IGNORECASE,
                                         nubo_host::ASCII,
                                         nubo_host::DEFAULT_FLAGS | nubo_host::ASCII};
  return flags;
}

std::vector<Span> spans_of(const std::vector<presidio_analyzer::RecognizerResult>& results) {
  std::vector<Span> out;
  out.reserve(results.size());
  for (const auto& r : results) out.emplace_back(r.entity_type, r.start, r.end, r.score);
  return out;
}

::testing::AssertionResult same_results(const std::vector<presidio_analyzer::RecognizerResult>& a,
                                        const std::vector<presidio_analyzer::RecognizerResult>& b) {
  if (a.size() != b.size()) {
    return ::testing::AssertionFailure() << a.size() << " results against " << b.size();
  }
  for (std::size_t k = 0; k < a.size(); ++k) {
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
                          const Analysis& fast, const Analysis& plain, Agreement agreement) {
  for (const nubo_host::Text& text : texts) {
    for (const int value : flags) {
      SCOPED_TRACE(text.utf8() + " / flags " + std::to_string(value));
      const auto actual = fast(text, value);
      const auto expected = plain(text, value);
      if (agreement == Agreement::kSpans) {
        ASSERT_EQ(spans_of(actual), spans_of(expected));
      } else {
        ASSERT_TRUE(same_results(actual, expected));
      }
    }
  }
}

void expect_agrees_with_plain_matching(
    presidio_analyzer::PatternRecognizer& recognizer, const std::vector<std::string>& pieces,
    int texts, int max_pieces, unsigned seed,
    const std::function<void(const nubo_host::Text&,
                             std::vector<presidio_analyzer::RecognizerResult>&)>& adjust_plain) {
  std::mt19937 random(seed);
  std::vector<nubo_host::Text> drawn;
  drawn.reserve(static_cast<std::size_t>(texts));
  for (int i = 0; i < texts; ++i) drawn.emplace_back(random_text(random, pieces, max_pieces));
  expect_same_analysis(
      drawn, agreement_flags(),
      [&](const nubo_host::Text& text, int flags) {
        return recognizer.analyze(text, {}, nullptr, flags);
      },
      [&](const nubo_host::Text& text, int flags) {
        auto plain = recognizer.PatternRecognizer::analyze(text, {}, nullptr, flags);
        if (adjust_plain) adjust_plain(text, plain);
        return plain;
      });
}

}  // namespace nubo_testing
