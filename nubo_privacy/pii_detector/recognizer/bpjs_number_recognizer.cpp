/*
 * Builds the BPJS recognizer from a single 13-digit whole-run pattern scoring 0.01, with
 * social-security context words. Its 13-digit runs are also matched by a bank-account pattern, so
 * the same number can be reported by both recognizers.
 */
#include "nubo_privacy/pii_detector/recognizer/bpjs_number_recognizer.hpp"

#include <utility>

#include "nubo_privacy/pii_detector/constants.hpp"

namespace nubo_privacy::pii_detector::recognizer {

using presidio_analyzer::Pattern;

// Created once, on the first call, and shared by every instance. The \b anchors reject runs that
// touch other digits, letters or underscores.
const std::vector<Pattern>& BPJSNumberRecognizer::_bpjs_number_patterns() {
  static const std::vector<Pattern> patterns{
      Pattern("BPJS_NUMBER", R"(\b\d{13}\b)", 0.01),
  };
  return patterns;
}

BPJSNumberRecognizer::BPJSNumberRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = std::string(Entities::ID_BPJS_NUMBER),
          .patterns = _bpjs_number_patterns(),
          .supported_language = std::move(language),
          .context = {"bpjs", "social security", "jaminan sosial", "bpjs kesehatan"},
          .name = "BPJSNumberRecognizer",
      }) {}

}  // namespace nubo_privacy::pii_detector::recognizer
