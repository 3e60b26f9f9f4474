// Anonymises a UTF-8 text reversibly and restores it again:
//
//   anonymize_text [--language id|en] [--model DIR] [--fake] [FILE]
//
// prints the anonymised text, the mapping from each replacement to its original value as JSON
// ({"ID_KTP": {"<ID_KTP_1>": "3171014112900001"}, ...}), and the text restored from the
// anonymised one. With --model DIR, a transformer recognizer loaded from the model folder DIR
// (registered for the language of --language) also finds person names, places and organisations;
// a build without libtorch fails there and says what a build needs.
// Detected values become numbered placeholders, or seeded fake values with --fake. The text is read
// from FILE, or from standard input when no file is given. Exits with 1 when the input cannot be
// read, is not valid UTF-8 or the anonymisation fails (printing the error code and message), and
// with 2 on a usage error.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "examples/example_anonymized.hpp"
#include "examples/example_input.hpp"
#include "examples/example_model.hpp"
#include "nubo_privacy/pii_detector/pii_detector.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: anonymize_text [--language id|en] [--model DIR] [--fake] [FILE]\n";

}  // namespace

int main(int argc, char** argv) {
  using nubo_privacy::pii_detector::TextAnalyzer;
  using nubo_privacy::pii_detector::TextAnonymizer;

  int exit_code = 0;
  const std::optional<examples::Arguments> args =
      examples::parse_arguments(argc, argv, kUsage, /*takes_fake=*/true, exit_code);
  if (!args) return exit_code;
  const std::optional<std::string> text = examples::read_text("anonymize_text", args->path);
  if (!text) return 1;

  return examples::run_reporting_errors("anonymize_text", [&] {
    TextAnonymizer anonymizer(std::make_shared<TextAnalyzer>(
                                  examples::model_recognizers(args->model_dir, args->language)),
                              {.add_default_faker_operators = args->fake});
    examples::print_anonymized(std::cout, anonymizer, *text, args->language);
    return 0;
  });
}
