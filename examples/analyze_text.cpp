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
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "examples/example_input.hpp"
#include "examples/example_model.hpp"
#include "nubo_privacy/exceptions.hpp"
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
  std::string language = "id";
  std::optional<std::string> path;
  std::optional<std::string> model_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--language" && i + 1 < argc) {
      language = argv[++i];
    } else if (arg == "--model" && i + 1 < argc) {
      model_dir = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (!arg.starts_with("-") && !path) {
      path = std::string(arg);
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }

  std::optional<std::string> text = examples::read_input("analyze_text", path);
  if (!text) return 1;
  if (!nubo_host::is_valid_utf8(*text)) {
    std::cerr << "analyze_text: the input is not valid UTF-8\n";
    return 1;
  }

  try {
    nubo_privacy::pii_detector::TextAnalyzer analyzer(examples::model_recognizers(model_dir));
    auto results = analyzer.analyze({.text = *text, .language = language});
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
  } catch (const nubo_privacy::BasePrivacyError& e) {
    std::cerr << "analyze_text: " << e.code() << ": " << e.message() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "analyze_text: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
