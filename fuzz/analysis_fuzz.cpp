// Rule-based analysis of any text, in both languages. The input is the text. Text that is not
// UTF-8 must be refused with InvalidInputError; for any other text every result must lie inside
// it (code points, end exclusive, 2 to 138 long), carry a known type and a score in [0, 1], and a
// second analysis of the same text must give the same results.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.hpp"
#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "platform/host/text.hpp"

namespace {

using nubo_fuzz::check;
using nubo_privacy::pii_detector::MAX_PII_TEXT_LENGTH;
using nubo_privacy::pii_detector::TextAnalyzer;
using presidio_analyzer::RecognizerResult;

TextAnalyzer& analyzer() {
  static TextAnalyzer instance;
  return instance;
}

bool same(const std::vector<RecognizerResult>& a, const std::vector<RecognizerResult>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].entity_type != b[i].entity_type || a[i].start != b[i].start || a[i].end != b[i].end ||
        a[i].score != b[i].score) {
      return false;
    }
  }
  return true;
}

void analyse(const std::string& text, const char* language) {
  const bool valid = nubo_host::is_valid_utf8(text);
  std::vector<RecognizerResult> results;
  try {
    results = analyzer().analyze({.text = text, .language = language});
  } catch (const nubo_privacy::InvalidInputError& e) {
    check(!valid, std::string("valid UTF-8 refused: ") + e.what(), nubo_fuzz::escaped(text));
    return;
  }
  check(valid, "text that is not UTF-8 was analysed", nubo_fuzz::escaped(text));
  const std::size_t length = nubo_host::utf8_length(text);
  for (const auto& r : results) {
    const std::string where = r.entity_type + " [" + std::to_string(r.start) + ", " +
                              std::to_string(r.end) + ") in " + nubo_fuzz::escaped(text);
    check(r.start < r.end && r.end <= length, "a result leaves the text", where);
    check(r.end - r.start >= 2 && r.end - r.start < MAX_PII_TEXT_LENGTH,
          "a result is shorter than 2 or longer than 138 code points", where);
    check(!r.entity_type.empty(), "a result has no entity type", where);
    check(std::isfinite(r.score) && r.score >= 0.0 && r.score <= 1.0,
          "a result's score lies outside [0, 1]", where);
    // Offsets in code points give a slice that is the result's text, whole characters only.
    const std::string span = nubo_host::utf8_slice(text, r.start, r.end);
    check(nubo_host::is_valid_utf8(span) && nubo_host::utf8_length(span) == r.end - r.start,
          "a result's span does not slice the text at code points", where);
  }
  check(same(results, analyzer().analyze({.text = text, .language = language})),
        std::string("a second analysis differs (language ") + language + ")",
        nubo_fuzz::escaped(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(nubo_fuzz::as_text(data, size));
  analyse(text, "id");
  analyse(text, "en");
  return 0;
}
