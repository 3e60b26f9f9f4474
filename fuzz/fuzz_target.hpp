// What the fuzz targets share. Each target is one program written to the libFuzzer interface:
// it defines LLVMFuzzerTestOneInput, which runs one input and returns 0, and stops the process
// with `fail` when a property it checks does not hold. A target links either with libFuzzer
// (clang's -fsanitize=fuzzer) or with the seeded mutation driver of this directory (driver.cpp);
// both treat a sanitizer report, a crash or an abort as a finding and keep the input.
//
//   extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
//     const std::string_view text = nubo_fuzz::as_text(data, size);
//     nubo_fuzz::check(parse(text).size() <= text.size(), "parse grew the text", text);
//     return 0;
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace nubo_fuzz {

// Returns the input as bytes of text.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Prints "fuzz property broken: <what>" and `detail` to standard error and aborts.
[[noreturn]] void fail(std::string_view what, std::string_view detail = {});

// Fails with `what` and `detail` unless `ok`.
inline void check(bool ok, std::string_view what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

// Returns `bytes` for a message: printable ASCII as it is, every other byte as \xNN, cut after
// `limit` bytes.
std::string escaped(std::string_view bytes, std::size_t limit = 300);

// Returns the parts of `bytes` between occurrences of `separator` (at least one part).
std::vector<std::string_view> split(std::string_view bytes, std::string_view separator);

// Returns a directory of this process's own under the temporary directory, created on first use
// and removed at exit.
const std::filesystem::path& scratch_directory();

}  // namespace nubo_fuzz
