// What the example programs share: their command line, reading the input text (the whole of a
// file, or of standard input) and reporting a failure.
#pragma once

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "nubo_privacy/config.hpp"
#include "nubo_privacy/exceptions.hpp"
#include "platform/host/text.hpp"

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

// The command line of an example: [--language id|en] [--model DIR] [--fake] [FILE].
struct Arguments {
  std::string language = "id";
  std::optional<std::string> path;
  std::optional<std::string> model_dir;
  bool fake = false;
};

// Parses the command line; "--fake" is taken only when `takes_fake`. Returns nothing with the exit
// code in `exit_code` after printing the usage: 0 for --help, 2 for a usage error.
inline std::optional<Arguments> parse_arguments(int argc, char** argv, std::string_view usage,
                                                bool takes_fake, int& exit_code) {
  Arguments out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--language" && i + 1 < argc) {
      out.language = argv[++i];
    } else if (arg == "--model" && i + 1 < argc) {
      out.model_dir = argv[++i];
    } else if (takes_fake && arg == "--fake") {
      out.fake = true;
    } else if (arg == "-h" || arg == "--help") {
      std::cout << usage;
      exit_code = 0;
      return std::nullopt;
    } else if (!arg.starts_with("-") && !out.path) {
      out.path = std::string(arg);
    } else {
      std::cerr << usage;
      exit_code = 2;
      return std::nullopt;
    }
  }
  return out;
}

// Reads the input as read_input does and refuses text that is not valid UTF-8, so that the
// library is only ever handed text it accepts.
inline std::optional<std::string> read_text(std::string_view program,
                                            const std::optional<std::string>& path) {
  std::optional<std::string> text = read_input(program, path);
  if (text && !nubo_host::is_valid_utf8(*text)) {
    std::cerr << program << ": the input is not valid UTF-8\n";
    return std::nullopt;
  }
  return text;
}

// Runs `body` and returns its exit code; a failure is printed, prefixed with `program` (the error
// code and message for the library's own errors), and gives 1. In a build without libtorch a
// missing component is the model layer, and what a build needs for it is printed too.
inline int run_reporting_errors(std::string_view program, const std::function<int()>& body) {
  try {
    return body();
  } catch (const nubo_privacy::BasePrivacyError& e) {
    std::cerr << program << ": " << e.code() << ": " << e.message() << "\n";
    if (dynamic_cast<const nubo_privacy::MissingDependencyError*>(&e) != nullptr &&
        !nubo_privacy::config::TRANSFORMERS_AVAILABLE) {
      std::cerr << program
                << ": --model needs a build with libtorch: configure nubo_privacy with the CMake "
                   "option -DNUBO_PRIVACY_WITH_TORCH=ON, with Debian's libtorch-dev installed "
                   "(scripts/setup.sh installs it)\n";
    }
  } catch (const std::exception& e) {
    std::cerr << program << ": " << e.what() << "\n";
  }
  return 1;
}

}  // namespace examples
