// config.json of a model directory. The input is the file; reading it must give the model's
// configuration or a LoadError, nothing else. The directory holds no weights, so a configuration
// that reads well ends in the LoadError for the missing weights file.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_target.hpp"
#include "platform/transformers/errors.hpp"
#include "platform/transformers/model.hpp"

namespace {

// The reader under test: everything a model load reads of config.json.
void read_model_config(const std::string& dir) {
  nubo_transformers::AutoModelForTokenClassification::from_pretrained(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& dir = nubo_fuzz::scratch_directory();
  {
    std::ofstream out(dir / "config.json", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    read_model_config(dir.string());
  } catch (const nubo_transformers::LoadError&) {
  }
  return 0;
}
