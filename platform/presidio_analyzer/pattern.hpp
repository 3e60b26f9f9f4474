// A named regular expression with the score its matches get: what a user writes to add a regex to
// a recognizer. A plain value; the recognizer it is given to keeps its compiled forms.
//
//   PatternRecognizer r({.supported_entity = "ID_KTP",
//                        .patterns = {Pattern("KTP", R"(\b\d{16}\b)", 0.5)}});
#pragma once

#include <string>

namespace presidio_analyzer {

struct Pattern {
  // Throws nubo_host::RegexError when `regex` does not compile with the default flags.
  Pattern(std::string name, std::string regex, double score);

  std::string name;
  std::string regex;  // Python `re` syntax
  double score;       // of every match, before validation and context
};

}  // namespace presidio_analyzer
