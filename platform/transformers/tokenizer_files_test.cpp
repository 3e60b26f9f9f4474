// Loading tokenizer files that are malformed or hostile: every id and size a file gives is
// checked before it is used, the documented limits are refused, memory stays in proportion to
// the files, and only LoadError leaves a load. Built without libtorch, so the sanitizer build runs
// it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/transformers/detail/model_files.hpp"
#include "platform/transformers/errors.hpp"
#include "platform/transformers/tokenizer.hpp"
#include "testing/peak_memory.hpp"

namespace nubo_transformers {
namespace {

using nubo_testing::peak_growth;
using ::testing::AllOf;
using ::testing::HasSubstr;

// A fresh directory of tokenizer files, removed when destroyed.
class TokenizerDir {
 public:
  TokenizerDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("nubo_tokenizer_files_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) +
            "_" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
  }
  ~TokenizerDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TokenizerDir(const TokenizerDir&) = delete;
  TokenizerDir& operator=(const TokenizerDir&) = delete;

  void write(const std::string& name, const std::string& text) const {
    std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << name;
  }
  std::string path() const { return dir_.string(); }

 private:
  std::filesystem::path dir_;
};

// Seven tokens, ids 0 to 6.
constexpr const char* kVocab =
    R"({"[PAD]": 0, "[UNK]": 1, "[CLS]": 2, "[SEP]": 3, "[MASK]": 4, "a": 5, "##b": 6})";

// A tokenizer.json over `vocab` whose single-sequence template puts `cls_ids` before the text.
std::string tokenizer_json(const std::string& vocab = kVocab, const std::string& cls_ids = "[2]",
                           const std::string& added_tokens = "[]") {
  return R"({"added_tokens": )" + added_tokens + R"(,
  "normalizer": {"type": "BertNormalizer", "lowercase": true},
  "pre_tokenizer": {"type": "BertPreTokenizer"},
  "post_processor": {"type": "TemplateProcessing",
    "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}},
               {"Sequence": {"id": "A", "type_id": 0}},
               {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
    "special_tokens": {"[CLS]": {"id": "[CLS]", "ids": )" +
         cls_ids + R"(, "tokens": ["[CLS]"]},
                       "[SEP]": {"id": "[SEP]", "ids": [3], "tokens": ["[SEP]"]}}},
  "model": {"type": "WordPiece", "unk_token": "[UNK]", "vocab": )" +
         vocab + "}}";
}

// Returns the message of the LoadError that loading `dir` throws; fails the test when it loads
// or throws anything else.
std::string load_error(const TokenizerDir& dir) {
  try {
    auto tokenizer = AutoTokenizer::from_pretrained(dir.path());
    // What a loaded tokenizer emits must index its own vocabulary.
    for (auto id : tokenizer->encode("a ab")) {
      EXPECT_GE(id, 0);
      EXPECT_LT(id, static_cast<std::int64_t>(tokenizer->vocab_size()));
    }
    ADD_FAILURE() << "loaded";
  } catch (const LoadError& e) {
    return e.what();
  }
  return "";
}

constexpr std::int64_t kMiB = 1024 * 1024;

// The special tokens the template wraps a sequence in are named by id; an id that is negative,
// not an integer or outside the vocabulary is refused, naming the file and the token.
TEST(TokenizerFilesTest, TemplateSpecialTokenIdsAreChecked) {
  const std::pair<const char*, const char*> cases[] = {
      {"[-1]", "-1"},
      {"[1099511627776]", "1099511627776"},
      {"[40]", "40"},
      {"[7]", "7"},
      {"[18446744073709551615]", "18446744073709551615"},
      {"[2.5]", "not a token id"},
      {"[\"2\"]", "not a token id"},
      {"[true]", "not a token id"},
      {"[2, -5]", "-5"},
  };
  for (const auto& [ids, detail] : cases) {
    SCOPED_TRACE(ids);
    TokenizerDir dir;
    dir.write("tokenizer.json", tokenizer_json(kVocab, ids));
    EXPECT_THAT(load_error(dir), AllOf(HasSubstr("tokenizer.json"), HasSubstr("\"[CLS]\""),
                                       HasSubstr("\"ids\""), HasSubstr(detail)));
  }
}

// Ids of the vocabulary and of added tokens, in every file that gives them.
TEST(TokenizerFilesTest, EveryTokenIdIsChecked) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> files;
    std::vector<const char*> message;
  };
  const std::string vocab_txt = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n[MASK]\na\n##b\n";
  const Case cases[] = {
      {"vocabulary id not an integer",
       {{"tokenizer.json", tokenizer_json(R"({"[UNK]": 0, "[CLS]": 1.5})")}},
       {"tokenizer.json", "\"[CLS]\"", "not a token id"}},
      {"vocabulary id beyond every integer",
       {{"tokenizer.json", tokenizer_json(R"({"[UNK]": 0, "[CLS]": 18446744073709551615})")}},
       {"tokenizer.json", "\"[CLS]\"", "out of range"}},
      {"added token beyond the vocabulary",
       {{"tokenizer.json",
         tokenizer_json(kVocab, "[2]", R"([{"id": 40, "content": "[NL]", "special": true}])")}},
       {"tokenizer.json", "\"[NL]\"", "40", "no token with id 7"}},
      {"added token id negative",
       {{"tokenizer.json",
         tokenizer_json(kVocab, "[2]", R"([{"id": -3, "content": "[NL]", "special": true}])")}},
       {"tokenizer.json", "\"[NL]\"", "not a token id"}},
      {"added_tokens.json id beyond the vocabulary",
       {{"vocab.txt", vocab_txt}, {"added_tokens.json", R"({"[NL]": 4000})"}},
       {"added_tokens.json", "\"[NL]\"", "4000", "no token with id 7"}},
      {"added_tokens_decoder key with trailing text",
       {{"vocab.txt", vocab_txt},
        {"tokenizer_config.json", R"({"added_tokens_decoder": {"7x": {"content": "[NL]"}}})"}},
       {"tokenizer_config.json", "\"7x\"", "not an id"}},
      {"added_tokens_decoder key beyond the vocabulary",
       {{"vocab.txt", vocab_txt},
        {"tokenizer_config.json", R"({"added_tokens_decoder": {"99": {"content": "[NL]"}}})"}},
       {"tokenizer_config.json", "\"[NL]\"", "99", "no token with id 7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TokenizerDir dir;
    for (const auto& [name, text] : c.files) dir.write(name, text);
    const std::string message = load_error(dir);
    for (const char* part : c.message) EXPECT_THAT(message, HasSubstr(part));
  }
}

// A small file that names a huge id is refused at once, without a table sized by the id.
TEST(TokenizerFilesTest, LargeIdIsRefusedWithoutSizingATableForIt) {
  TokenizerDir dir;
  dir.write("tokenizer.json", tokenizer_json(R"({"[UNK]": 0, "[CLS]": 2, "a": 16777215})"));
  std::string message;
  const auto growth = peak_growth([&] { message = load_error(dir); });
  EXPECT_THAT(message, AllOf(HasSubstr("tokenizer.json"), HasSubstr("\"a\""), HasSubstr("16777215"),
                             HasSubstr("no token with id 1")));
  if (growth) {
    EXPECT_LT(*growth, 32 * kMiB);
  }
}

// Tokens up to MAX_TOKEN_BYTES long load; one byte more is refused, naming the file and where.
TEST(TokenizerFilesTest, TokenLengthIsLimited) {
  const std::string longest(MAX_TOKEN_BYTES, 'x');
  const std::string too_long(MAX_TOKEN_BYTES + 1, 'x');
  const std::string specials = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n";
  {
    TokenizerDir dir;
    dir.write("vocab.txt", specials + longest + "\n");
    EXPECT_EQ(AutoTokenizer::from_pretrained(dir.path())->vocab_size(), 5U);
  }
  struct Case {
    const char* name;
    const char* file;
    std::string text;
    const char* where;
  };
  const Case cases[] = {
      {"vocab.txt line", "vocab.txt", specials + "a\n" + too_long + "\nb\n", "line 6"},
      {"tokenizer.json vocabulary", "tokenizer.json",
       tokenizer_json(R"({"[UNK]": 0, "[CLS]": 2, ")" + too_long + R"(": 1, "[SEP]": 3})"),
       "vocabulary"},
      {"tokenizer.json added token", "tokenizer.json",
       tokenizer_json(kVocab, "[2]", R"([{"id": 7, "content": ")" + too_long + R"("}])"),
       "added token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TokenizerDir dir;
    dir.write(c.file, c.text);
    EXPECT_THAT(load_error(dir), AllOf(HasSubstr(c.file), HasSubstr(c.where),
                                       HasSubstr(std::to_string(MAX_TOKEN_BYTES))));
  }
}

// A vocab.txt of more than MAX_VOCABULARY_SIZE lines is refused before its tokens are stored.
TEST(TokenizerFilesTest, VocabularySizeIsLimited) {
  TokenizerDir dir;
  std::string text = "[UNK]\n[CLS]\n[SEP]\n";
  text.append(MAX_VOCABULARY_SIZE + 1 - 3, '\n');
  dir.write("vocab.txt", text);
  std::string message;
  const auto growth = peak_growth([&] { message = load_error(dir); });
  EXPECT_THAT(message, AllOf(HasSubstr("vocab.txt"),
                             HasSubstr(std::to_string(MAX_VOCABULARY_SIZE + 1) + " tokens"),
                             HasSubstr(std::to_string(MAX_VOCABULARY_SIZE))));
  // Reading the file is allowed for; storing its tokens is not.
  if (growth) {
    EXPECT_LT(*growth, 3 * static_cast<std::int64_t>(text.size()) + 32 * kMiB);
  }
}

// JSON nested deeper than any tokenizer file is refused as such, rather than walked to the end of
// the stack; whatever a file holds, only LoadError leaves the load.
TEST(TokenizerFilesTest, DeeplyNestedJsonIsRefused) {
  const std::size_t depth = 200000;
  const std::string nested = std::string(depth, '[') + std::string(depth, ']');
  const std::string vocab_txt = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n";
  const std::pair<const char*, std::string> cases[] = {
      {"tokenizer_config.json", R"({"x": )" + nested + "}"},
      {"special_tokens_map.json", R"({"additional_special_tokens": )" + nested + "}"},
      {"added_tokens.json", nested},
  };
  for (const auto& [file, text] : cases) {
    SCOPED_TRACE(file);
    TokenizerDir dir;
    dir.write("vocab.txt", vocab_txt);
    dir.write(file, text);
    EXPECT_THAT(load_error(dir),
                AllOf(HasSubstr(file),
                      HasSubstr("nested deeper than " + std::to_string(detail::MAX_JSON_DEPTH))));
  }
  TokenizerDir dir;
  dir.write("tokenizer.json", R"({"model": )" + nested + "}");
  EXPECT_THAT(load_error(dir), HasSubstr("tokenizer.json"));
}

}  // namespace
}  // namespace nubo_transformers
