// Input reading shared by the example programs: the whole of a file, or of standard input.
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace examples {

// Returns the whole content of `path`, or of standard input when `path` is none; returns nothing
// after printing why the input could not be read, prefixed with `program`.
inline std::optional<std::string> read_input(std::string_view program,
                                             const std::optional<std::string>& path) {
  if (!path) {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::error_code error;
  if (std::filesystem::is_directory(*path, error)) {
    std::cerr << program << ": cannot read " << *path << ": it is a directory\n";
    return std::nullopt;
  }
  std::ifstream in(*path, std::ios::binary);
  if (!in) {
    std::cerr << program << ": cannot read " << *path << ": " << std::strerror(errno) << "\n";
    return std::nullopt;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    std::cerr << program << ": cannot read " << *path << "\n";
    return std::nullopt;
  }
  return content.str();
}

}  // namespace examples
