// Anonymises a UTF-8 text reversibly and restores it again:
//
//   anonymize_text [--language id|en] [--model DIR] [--fake] [FILE]
//
// prints the anonymised text, the mapping from each replacement to its original value as JSON
// ({"ID_KTP": {"<ID_KTP_1>": "3171014112900001"}, ...}), and the text restored from the
// anonymised one. With --model DIR, a transformer recognizer loaded from the model folder DIR
// also finds person names, places and organisations. Detected values become numbered
// placeholders, or seeded fake values with --fake. The text is read from FILE, or from standard
// input when no file is given. Exits with 1 when the input cannot be read, is not valid UTF-8 or
// the anonymisation fails (printing the error code and message), and with 2 on a usage error.
#include <exception>
#include <iostream>
#include <memory>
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

constexpr std::string_view kUsage =
    "usage: anonymize_text [--language id|en] [--model DIR] [--fake] [FILE]\n";

nlohmann::ordered_json to_json(const nubo_privacy::pii_detector::utils::MappingDataType& mapping) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [entity_type, inner] : mapping) {
    nlohmann::ordered_json pairs = nlohmann::ordered_json::object();
    for (const auto& [replacement, original] : inner) pairs[replacement] = original;
    out[entity_type] = std::move(pairs);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using nubo_privacy::pii_detector::TextAnalyzer;
  using nubo_privacy::pii_detector::TextAnonymizer;

  std::string language = "id";
  bool fake = false;
  std::optional<std::string> path;
  std::optional<std::string> model_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--language" && i + 1 < argc) {
      language = argv[++i];
    } else if (arg == "--model" && i + 1 < argc) {
      model_dir = argv[++i];
    } else if (arg == "--fake") {
      fake = true;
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

  std::optional<std::string> text = examples::read_input("anonymize_text", path);
  if (!text) return 1;
  if (!nubo_host::is_valid_utf8(*text)) {
    std::cerr << "anonymize_text: the input is not valid UTF-8\n";
    return 1;
  }

  try {
    TextAnonymizer anonymizer(
        std::make_shared<TextAnalyzer>(examples::model_recognizers(model_dir)),
        {.add_default_faker_operators = fake});
    const std::string anonymized = anonymizer.anonymize({.text = *text, .language = language});
    std::cout << "Anonymized text:\n" << anonymized << "\n\n";
    std::cout << "Mapping:\n" << to_json(anonymizer.deanonymizer_mapping()).dump(2) << "\n\n";
    std::cout << "Restored text:\n" << anonymizer.deanonymize(anonymized) << "\n";
  } catch (const nubo_privacy::BasePrivacyError& e) {
    std::cerr << "anonymize_text: " << e.code() << ": " << e.message() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "anonymize_text: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
