// The errors of the model layer. Loading a tokenizer or a model from a directory that is missing,
// incomplete or malformed, or of a kind this layer does not support, throws LoadError; a model
// whose forward pass fails or returns something other than token logits throws InferenceError.
// Invalid arguments (an unknown aggregation strategy, a device this build does not have, text that
// is not UTF-8) throw std::invalid_argument.
#pragma once

#include <stdexcept>
#include <string>

namespace nubo_transformers {

// A tokenizer or model could not be loaded. The message names the directory or file and what is
// wrong with it; it never holds file contents beyond the offending key.
class LoadError : public std::runtime_error {
 public:
  explicit LoadError(const std::string& message) : std::runtime_error(message) {}
};

// A model's forward pass failed or gave output of an unexpected form or shape.
class InferenceError : public std::runtime_error {
 public:
  explicit InferenceError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace nubo_transformers
