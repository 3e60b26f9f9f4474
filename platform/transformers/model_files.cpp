/*
 * Helpers for reading a local model folder. They check that a path is a local directory, that a
 * named regular file exists in it, read a whole file into one string, and parse JSON under
 * MAX_JSON_DEPTH. Every failure is a LoadError naming the path.
 */
#include "platform/transformers/detail/model_files.hpp"

#include <fstream>
#include <system_error>

#include "platform/host/json.hpp"
#include "platform/transformers/errors.hpp"

namespace nubo_transformers::detail {

std::filesystem::path model_directory(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path dir(path);
  // An empty path is refused. The error_code overload makes a stat failure count as not a
  // directory instead of throwing filesystem_error.
  if (path.empty() || !std::filesystem::is_directory(dir, ec)) {
    throw LoadError("\"" + path +
                    "\" is not a local directory: models and tokenizers are loaded only from a "
                    "local model directory (nothing is downloaded); export the model into one "
                    "first");
  }
  return dir;
}

std::filesystem::path required_file(const std::filesystem::path& dir, const std::string& name) {
  std::error_code ec;
  std::filesystem::path file = dir / name;
  // Only a regular file passes, so a directory named like the file is refused. A symlink is
  // followed to its target.
  if (!std::filesystem::is_regular_file(file, ec)) {
    throw LoadError("the model directory " + dir.string() + " has no " + name);
  }
  return file;
}

std::string read_text_file(const std::filesystem::path& file) {
  // One buffer of the file's size, filled in place: a stream copy would hold the file twice.
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) throw LoadError("cannot read " + file.string());
  // Opening with ate puts the position at the end, so tellg gives the size; -1 means the size
  // could not be read.
  const std::streamoff size = in.tellg();
  if (size < 0) throw LoadError("cannot read " + file.string());
  std::string text;
  try {
    text.resize(static_cast<std::size_t>(size));
  } catch (const std::exception&) {
    throw LoadError(file.string() + " is too large to read");
  }
  in.seekg(0);
  in.read(text.data(), size);
  // A short read, such as one from a file that shrank after tellg, is refused.
  if (in.gcount() != size) throw LoadError("cannot read " + file.string());
  return text;
}

nlohmann::json read_json_file(const std::filesystem::path& file) {
  const std::string text = read_text_file(file);
  try {
    // Nesting is capped at MAX_JSON_DEPTH, and bad_alloc becomes a LoadError.
    return nubo_host::parse_json(text, MAX_JSON_DEPTH);
  } catch (const nubo_host::JsonError& e) {
    throw LoadError(file.string() + " is " + e.what());
  } catch (const std::bad_alloc&) {
    throw LoadError(file.string() + " is too large to parse");
  }
}

}  // namespace nubo_transformers::detail
