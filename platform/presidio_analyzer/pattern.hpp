// A named regular expression with the score its matches get.
#pragma once

#include <memory>
#include <string>

#include "platform/host/regex.hpp"

namespace presidio_analyzer {

class Pattern {
 public:
  // Throws host::RegexError when `regex` does not compile.
  Pattern(std::string name, std::string regex, double score);

  // Returns the pattern compiled with Python flag values; compiled once per flags value and
  // shared (cheap to call on every analysis).
  std::shared_ptr<const host::Regex> compiled(int flags) const;

  std::string name;
  std::string regex;
  double score;
};

}  // namespace presidio_analyzer
