// Prints the PII entities that nubo_privacy finds in a UTF-8 text, one JSON object per line:
//
//   analyze_text [--language id|en] [--model DIR] [FILE]
//   {"type":"ID_KTP","start":71,"end":87,"score":0.95,"text":"3171014112900001"}
//
// With --model DIR, a transformer recognizer loaded from the model folder DIR (default
// configuration, registered for the language of --language) finds person names, places and
// organisations too; a build without libtorch fails there and says what a build needs. The text is
// read from FILE, or from standard input when no file is given. Entities are printed in text order;
// offsets are code points, end exclusive; scores are rounded to two decimals, the precision the
// recognizers give them. Exits with 1 when the input cannot be read, is not valid UTF-8 or the
// analysis fails (printing the error code and message), and with 2 on a usage error.
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "examples/example_input.hpp"
#include "examples/example_model.hpp"
#include "examples/example_results.hpp"
#include "nubo_privacy/pii_detector/pii_detector.hpp"

namespace {

constexpr std::string_view kUsage = "usage: analyze_text [--language id|en] [--model DIR] [FILE]\n";

}  // namespace

int main(int argc, char** argv) {
  int exit_code = 0;
  const std::optional<examples::Arguments> args =
      examples::parse_arguments(argc, argv, kUsage, /*takes_fake=*/false, exit_code);
  if (!args) return exit_code;
  const std::optional<std::string> text = examples::read_text("analyze_text", args->path);
  if (!text) return 1;

  return examples::run_reporting_errors("analyze_text", [&] {
    nubo_privacy::pii_detector::TextAnalyzer analyzer(
        examples::model_recognizers(args->model_dir, args->language));
    examples::print_entities(std::cout, *text,
                             analyzer.analyze({.text = *text, .language = args->language}));
    return 0;
  });
}
