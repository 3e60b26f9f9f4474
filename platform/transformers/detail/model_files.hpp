// Reading a local model directory: the checks and file readers the tokenizer and model loaders
// share. Internal to the model layer.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/host/json.hpp"

namespace nubo_transformers::detail {

// JSON files of a model directory nested deeper than this are refused: no model file comes
// near it, and walking deeper structures recursively would run out of stack.
inline constexpr std::size_t MAX_JSON_DEPTH = nubo_host::MAX_JSON_DEPTH;

// Returns `path` as a directory; throws LoadError when it is not an existing local directory,
// saying that models are read only from local directories.
std::filesystem::path model_directory(const std::string& path);

// Returns `dir / name`; throws LoadError when that file does not exist.
std::filesystem::path required_file(const std::filesystem::path& dir, const std::string& name);

// Returns the whole file; throws LoadError when it cannot be read.
std::string read_text_file(const std::filesystem::path& file);

// Returns the parsed JSON of the file; throws LoadError when it cannot be read or parsed, or
// nests deeper than MAX_JSON_DEPTH.
nlohmann::json read_json_file(const std::filesystem::path& file);

}  // namespace nubo_transformers::detail
