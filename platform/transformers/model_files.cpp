#include "platform/transformers/model_files.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/transformers/errors.hpp"

namespace nubo_transformers::detail {

std::filesystem::path model_directory(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path dir(path);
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
  if (!std::filesystem::is_regular_file(file, ec)) {
    throw LoadError("the model directory " + dir.string() + " has no " + name);
  }
  return file;
}

std::string read_text_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw LoadError("cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw LoadError("cannot read " + file.string());
  return std::move(text).str();
}

nlohmann::json read_json_file(const std::filesystem::path& file) {
  try {
    return nlohmann::json::parse(read_text_file(file));
  } catch (const nlohmann::json::exception& e) {
    throw LoadError(file.string() + " is not valid JSON: " + e.what());
  }
}

}  // namespace nubo_transformers::detail
