// Prints the PII entities that nubo_privacy finds in a UTF-8 text, one JSON object per line:
//
//   analyze_text [--language id|en] [--model DIR] [FILE]
//   {"type":"ID_KTP","start":71,"end":87,"score":0.95,"text":"3171014112900001"}
//
// With --model DIR, a transformer recognizer loaded from the model folder DIR (default
// configuration) finds person names, places and organisations too. The text is read from FILE, or
// from standard input when no file is given. Entities are printed in text order; offsets are code
// points, end exclusive; scores are rounded to two decimals, the precision the recognizers give
// them. Exits with 1 when the input cannot be read, is not valid UTF-8 or the analysis fails
// (printing the error code and message), and with 2 on a usage error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "examples/example_input.hpp"
#include "examples/example_model.hpp"
#include "nubo_privacy/pii_detector/pii_detector.hpp"
#include "platform/host/text.hpp"

namespace {

constexpr std::string_view kUsage = "usage: analyze_text [--language id|en] [--model DIR] [FILE]\n";

// Returns `score` rounded to two decimals, to the nearest with ties to even on the stored value, so
// that a sum such as 0.4 + 0.45 prints as 0.85.
double two_decimals(double score) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", score);
  return std::strtod(buffer, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  int exit_code = 0;
  const std::optional<examples::Arguments> args =
      examples::parse_arguments(argc, argv, kUsage, /*takes_fake=*/false, exit_code);
  if (!args) return exit_code;
  const std::optional<std::string> text = examples::read_text("analyze_text", args->path);
  if (!text) return 1;

  return examples::run_reporting_errors("analyze_text", [&] {
    nubo_privacy::pii_detector::TextAnalyzer analyzer(examples::model_recognizers(args->model_dir));
    auto results = analyzer.analyze({.text = *text, .language = args->language});
    std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) {
      return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    for (const auto& result : results) {
      nlohmann::ordered_json line;
      line["type"] = result.entity_type;
      line["start"] = result.start;
      line["end"] = result.end;
      line["score"] = two_decimals(result.score);
      line["text"] = nubo_host::utf8_slice(*text, result.start, result.end);
      std::cout << line.dump() << "\n";
    }
    return 0;
  });
}
