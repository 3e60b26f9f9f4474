// Writes a small token-classification model folder for trying the examples' --model option
// without a real model: it tags the Indonesian names of the sample texts and a few English ones
// ("John Smith" a person, "Seattle" a place).
//
//   write_example_model DIR
//
// DIR is replaced by the model folder. Exits with 1 when it cannot be written, 2 on a usage error.
#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

#include "testing/tiny_token_model.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write_example_model DIR\n";
    return 2;
  }
  try {
    nubo_testing::TinyTokenModelOptions options;
    const std::vector<nubo_testing::TinyToken> english = {
        {"john", "B-PER", 0.95}, {"smith", "I-PER", 0.9}, {"seattle", "B-LOC", 0.9},
        {"lives", "O", 0.95},    {"in", "O", 0.95},
    };
    options.tokens.insert(options.tokens.end(), english.begin(), english.end());
    // Weights, as a downloaded BERT folder holds them: loading them runs no code of the folder's.
    options.format = nubo_testing::TinyModelFormat::kBertSafetensors;
    const nubo_testing::TinyTokenModel model(options);
    const std::filesystem::path dir = argv[1];
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir.parent_path().empty() ? "." : dir.parent_path());
    std::filesystem::copy(model.dir(), dir, std::filesystem::copy_options::recursive);
  } catch (const std::exception& e) {
    std::cerr << "write_example_model: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
