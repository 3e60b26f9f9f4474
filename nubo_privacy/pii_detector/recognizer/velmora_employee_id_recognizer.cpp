#include "nubo_privacy/pii_detector/recognizer/velmora_employee_id_recognizer.hpp"

#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/constants.hpp"
#include "platform/presidio_analyzer/pattern.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

using presidio_analyzer::Pattern;

const std::vector<Pattern>& VELMORA_EMPLOYEE_ID_PATTERNS() {
  static const std::vector<Pattern> patterns{
      Pattern("Employee ID (low)", R"(\b0\d{7}\b)", 0.5),
  };
  return patterns;
}

const std::vector<std::string>& VELMORA_EMPLOYEE_ID_CONTEXT() {
  static const std::vector<std::string> context{
      "id karyawan",  "employee id",        "employee number", "employee identifier",
      "identifikasi", "nomor identifikasi", "karyawan",        "employee",
      "nik",
  };
  return context;
}

}  // namespace

VelmoraEmployeeIdRecognizer::VelmoraEmployeeIdRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = std::string(Entities::EMPLOYEE_ID),
          .patterns = VELMORA_EMPLOYEE_ID_PATTERNS(),
          .supported_language = std::move(language),
          .context = VELMORA_EMPLOYEE_ID_CONTEXT(),
          .name = "VelmoraEmployeeIdRecognizer",
      }) {}

}  // namespace nubo_privacy::pii_detector::recognizer
