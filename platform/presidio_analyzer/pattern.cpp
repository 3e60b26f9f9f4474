#include "platform/presidio_analyzer/pattern.hpp"

#include <utility>

#include "platform/host/regex.hpp"

namespace presidio_analyzer {

Pattern::Pattern(std::string name_, std::string regex_, double score_)
    : name(std::move(name_)), regex(std::move(regex_)), score(score_) {
  // Compiled once here so that a bad pattern fails where it is written; the process-wide cache
  // keeps the compiled form for the recognizer that takes the pattern.
  nubo_host::Regex::compile(regex, nubo_host::DEFAULT_FLAGS);
}

}  // namespace presidio_analyzer
