/*
 * Implements the helpers the fuzz targets share. `fail` prints and aborts, `escaped` renders bytes
 * for a message, and `split` cuts input into parts. `scratch_directory` makes a temporary
 * directory on first use through a function-local static.
 */
#include "fuzz/fuzz_target.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>

namespace nubo_fuzz {

void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "fuzz property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::fflush(stderr);
  std::abort();
}

std::string escaped(std::string_view bytes, std::size_t limit) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // The backslash is escaped too, so a literal "\x" in the input cannot be mistaken for an
    // escape.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  // With the default limit of 300, a 500-byte input shows its first 300 bytes, then "... (500
  // bytes)".
  if (bytes.size() > limit) out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

std::vector<std::string_view> split(std::string_view bytes, std::string_view separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = bytes.find(separator, start)) != std::string_view::npos;
       start = at + separator.size()) {
    // "a\n\nb" split on "\n" gives "a", "" and "b"; an empty input still yields one empty part,
    // which callers rely on.
    parts.push_back(bytes.substr(start, at - start));
  }
  parts.push_back(bytes.substr(start));
  return parts;
}

namespace {

struct Scratch {
  Scratch() {
    std::random_device rd;
    path = std::filesystem::temp_directory_path() /
           ("nubo_fuzz_" + std::to_string(::getpid()) + "_" + std::to_string(rd()));
    std::filesystem::create_directories(path);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

}  // namespace

const std::filesystem::path& scratch_directory() {
  // A function-local static is built once on the first call and destroyed at normal exit, which
  // removes the directory; abort and _exit skip that removal.
  static const Scratch scratch;
  return scratch.path;
}

}  // namespace nubo_fuzz
