#include "platform/transformers/detail/model_files.hpp"

#include <fstream>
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
  // One buffer of the file's size, filled in place: a stream copy would hold the file twice.
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) throw LoadError("cannot read " + file.string());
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
  if (in.gcount() != size) throw LoadError("cannot read " + file.string());
  return text;
}

namespace {

// Refuses text whose arrays and objects nest deeper than MAX_JSON_DEPTH, before the parser builds
// them; brackets inside strings do not count.
void check_json_depth(const std::string& text, const std::filesystem::path& file) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_JSON_DEPTH) {
        throw LoadError(file.string() + " is nested deeper than " + std::to_string(MAX_JSON_DEPTH) +
                        " levels");
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
}

}  // namespace

nlohmann::json read_json_file(const std::filesystem::path& file) {
  const std::string text = read_text_file(file);
  check_json_depth(text, file);
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // The parser's own message quotes the text it stopped in; the position says enough.
    throw LoadError(file.string() + " is not valid JSON (at byte " + std::to_string(e.byte) + ")");
  } catch (const nlohmann::json::exception&) {
    throw LoadError(file.string() + " is not valid JSON");
  } catch (const std::bad_alloc&) {
    throw LoadError(file.string() + " is too large to parse");
  }
}

}  // namespace nubo_transformers::detail
