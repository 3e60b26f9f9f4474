// What anonymize_text prints for one text: the anonymised text, the anonymiser's store as JSON
// and the text restored from the anonymised one.
//
//   Anonymized text:
//   NIK saya <ID_KTP_1> ...
//
//   Mapping:
//   {
//     "ID_KTP": {
//       "<ID_KTP_1>": "3171014112900001"
//     }
//   }
//
//   Restored text:
//   NIK saya 3171014112900001 ...
#pragma once

#include <ostream>
#include <string>

#include "examples/example_mapping.hpp"
#include "nubo_privacy/pii_detector/text_anonymizer.hpp"

namespace examples {

// Anonymises `text` (valid UTF-8) in `language` with `anonymizer`, restores it, and writes the
// three parts to `out`. Throws what the anonymiser throws.
inline void print_anonymized(std::ostream& out,
                             nubo_privacy::pii_detector::TextAnonymizer& anonymizer,
                             const std::string& text, const std::string& language) {
  const std::string anonymized = anonymizer.anonymize({.text = text, .language = language});
  out << "Anonymized text:\n" << anonymized << "\n\n";
  out << "Mapping:\n";
  write_json(out, anonymizer.deanonymizer_mapping(), 2);
  out << "\n\n";
  out << "Restored text:\n" << anonymizer.deanonymize(anonymized) << "\n";
}

}  // namespace examples
