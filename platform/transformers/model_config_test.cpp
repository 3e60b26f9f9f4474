// config.json read from hostile text: nesting and memory stay within the stated bounds whatever
// the file holds. Built without libtorch, so the sanitizer build runs it.
#include "platform/transformers/model_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/transformers/errors.hpp"
#include "testing/peak_memory.hpp"

namespace nubo_transformers {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// Five million levels of nesting (533 MB before) are refused as too deep, reading the file and
// parsing it alike, with memory of about the file's size; deep nesting under a key is the same.
TEST(PretrainedConfigTest, DeepNestingIsRefusedWithMemoryOfTheFilesSize) {
  constexpr std::size_t kDepth = 5'000'000;
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("nubo_config_test_" + std::to_string(::getpid()) + ".json");
  const std::string texts[] = {
      std::string(kDepth, '[') + std::string(kDepth, ']'),
      R"({"id2label": {"0": "O"}, "architectures": )" + std::string(kDepth, '[') +
          std::string(kDepth, ']') + "}",
  };
  for (const std::string& text : texts) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    std::string message;
    const auto growth = nubo_testing::peak_growth([&] {
      try {
        read_pretrained_config(file);
      } catch (const LoadError& e) {
        message = e.what();
      }
    });
    EXPECT_THAT(message, AllOf(HasSubstr(file.string()), HasSubstr("nested deeper than 512")));
    if (growth) {
      EXPECT_LT(*growth, 2 * static_cast<std::int64_t>(text.size()) + 16 * kMiB);
    }
    EXPECT_THROW(parse_pretrained_config(text, "config.json"), LoadError);
  }
  // 512 levels are what the files of a model folder may use.
  const std::string deepest =
      R"({"id2label": {"0": "O"}, "x": )" + std::string(511, '[') + std::string(511, ']') + "}";
  EXPECT_EQ(parse_pretrained_config(deepest, "config.json").id2label.size(), 1u);
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace nubo_transformers
