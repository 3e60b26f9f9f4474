/*
 * Exercises the WordPiece tokenizer that AutoTokenizer loads from a local folder laid out by
 * TinyTokenModel. It covers tokens and code-point offsets in both file layouts, cased
 * vocabularies, added tokens, special-token wrapping and masks, truncation, decoding, and batch
 * forms against single calls. It also checks the LoadError message for each broken file or folder.
 * Each test builds its own TinyTokenModel and loads it through from_pretrained before making any
 * call.
 */
#include "platform/transformers/tokenizer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/transformers/errors.hpp"
#include "testing/tiny_token_model.hpp"

namespace nubo_transformers {
namespace {

using nubo_testing::TinyTokenizerFormat;
using nubo_testing::TinyTokenModel;
using nubo_testing::TinyTokenModelOptions;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// One input text with the tokens and offsets expected when it is encoded without special tokens.
struct TokenCase {
  const char* name;
  const char* text;
  std::vector<std::string> tokens;
  std::vector<Offset> offsets;  // code points of `text`
};

// Tokens and code-point offsets, read through both tokenizer file layouts.
TEST(BertTokenizerFastTest, TokensAndOffsetsFollowTheGivenText) {
  const TokenCase cases[] = {
      {"plain words and punctuation",
       "Budi tinggal di Jakarta.",
       {"budi", "tinggal", "di", "jakarta", "."},
       {{0, 4}, {5, 12}, {13, 15}, {16, 23}, {23, 24}}},
      {"precomposed accent", "Café, di", {"cafe", ",", "di"}, {{0, 4}, {4, 5}, {6, 8}}},
      {"combining accent joins its letter's token",
       "Cafe\u0301 di",
       {"cafe", "di"},
       {{0, 5}, {6, 8}}},
      {"accent after punctuation joins it",
       "b.\u0301 c",
       {"b", ".", "c"},
       {{0, 1}, {1, 3}, {4, 5}}},
      {"control character dropped inside a word",
       "bu\x01"
       "di",
       {"budi"},
       {{0, 5}}},
      {"CJK ideographs are words of their own",
       "di北京",
       {"di", "北", "京"},
       {{0, 2}, {2, 3}, {3, 4}}},
      {"emoji counted as one code point", "😀 saya", {"😀", "saya"}, {{0, 1}, {2, 6}}},
      {"emoji sequence without a vocabulary entry",
       "😀\u200d😀 di",
       {"[UNK]", "di"},
       {{0, 3}, {4, 6}}},
      {"unknown word", "xyz di", {"[UNK]", "di"}, {{0, 3}, {4, 6}}},
      {"a word split into many pieces",
       "abcab",
       {"a", "##b", "##c", "##a", "##b"},
       {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
      {"longest piece first",
       "jakarta jakartas",
       {"jakarta", "jakarta", "##s"},
       {{0, 7}, {8, 15}, {15, 16}}},
      {"unicode white space separates",
       "budi\u00a0\u2003siti",
       {"budi", "siti"},
       {{0, 4}, {6, 10}}},
      {"upper case and accents", "ÇÀ", {"c", "##a"}, {{0, 1}, {1, 2}}},
      {"empty text", "", {}, {}},
      {"only white space", " \t\n ", {}, {}},
  };
  // Both layouts must give the same results, so every case runs against a tokenizer.json folder
  // and then against a vocab.txt folder.
  for (auto format : {TinyTokenizerFormat::kTokenizerJson, TinyTokenizerFormat::kVocabTxt}) {
    TinyTokenModel tiny({.tokenizer_format = format});
    auto tokenizer = AutoTokenizer::from_pretrained(tiny.path());
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (format == TinyTokenizerFormat::kVocabTxt
                                              ? " (vocab.txt)"
                                              : " (tokenizer.json)"));
      // Special tokens are off so that every token and offset maps to the text itself; offsets are
      // asked for, since a call without them leaves offset_mapping empty.
      auto enc =
          (*tokenizer)(c.text, {.add_special_tokens = false, .return_offsets_mapping = true});
      EXPECT_THAT(tokenizer->convert_ids_to_tokens(enc.input_ids), ElementsAreArray(c.tokens));
      ASSERT_TRUE(enc.offset_mapping.has_value());
      EXPECT_THAT(*enc.offset_mapping, ElementsAreArray(c.offsets));
      // tokenize must agree with the ids of the call operator turned back into tokens.
      EXPECT_THAT(tokenizer->tokenize(c.text), ElementsAreArray(c.tokens));
    }
  }
}

// With lowercasing off, "budi" is not in the vocabulary and becomes [UNK], and the accent after
// "e" is kept as its own continuation piece instead of being stripped.
TEST(BertTokenizerFastTest, CasedModelKeepsCaseAndAccents) {
  TinyTokenModel tiny({.tokens = {{"Budi"}, {"café"}, {"e"}, {"##\u0301"}}, .lowercase = false});
  auto tokenizer = AutoTokenizer::from_pretrained(tiny.path());
  EXPECT_THAT(tokenizer->tokenize("Budi budi café e\u0301"),
              ElementsAre("Budi", "[UNK]", "café", "e", "##\u0301"));
}

// Added and special tokens are read as those tokens wherever the text spells them out.
TEST(BertTokenizerFastTest, AddedTokensAreMatchedAsTheyAre) {
  for (auto format : {TinyTokenizerFormat::kTokenizerJson, TinyTokenizerFormat::kVocabTxt}) {
    // [NL] is added on top of the vocabulary, while [MASK] is already one of its special tokens.
    TinyTokenModel tiny({.tokenizer_format = format, .added_tokens = {"[NL]"}});
    auto tokenizer = AutoTokenizer::from_pretrained(tiny.path());
    // Added tokens match inside words as well: "di[NL][MASK]" splits into three tokens with no
    // white space between them, and [MASK] spans the six code points from 16 to 22.
    auto enc = (*tokenizer)("budi [NL] di[NL][MASK]",
                            {.add_special_tokens = false, .return_offsets_mapping = true});
    EXPECT_THAT(tokenizer->convert_ids_to_tokens(enc.input_ids),
                ElementsAre("budi", "[NL]", "di", "[NL]", "[MASK]"));
    EXPECT_THAT(*enc.offset_mapping, ElementsAre(Offset{0, 4}, Offset{5, 9}, Offset{10, 12},
                                                 Offset{12, 16}, Offset{16, 22}));
  }
}

TEST(BertTokenizerFastTest, SpecialTokensWordsAndMasks) {
  TinyTokenModel tiny;
  auto tokenizer = AutoTokenizer::from_pretrained(tiny.path());
  // A single sequence is wrapped in [CLS] and [SEP], which makes 2; a pair gets one more [SEP],
  // which makes 3.
  EXPECT_EQ(tokenizer->num_special_tokens_to_add(), 2U);
  EXPECT_EQ(tokenizer->num_special_tokens_to_add(/*pair=*/true), 3U);
  // Default options add special tokens, which is why [CLS] and [SEP] appear below.
  auto enc = (*tokenizer)("jakartas budi", {.return_offsets_mapping = true});
  EXPECT_THAT(tokenizer->convert_ids_to_tokens(enc.input_ids),
              ElementsAre("[CLS]", "jakarta", "##s", "budi", "[SEP]"));
  EXPECT_THAT(enc.special_tokens_mask, ElementsAre(1, 0, 0, 0, 1));
  EXPECT_THAT(enc.attention_mask, ElementsAre(1, 1, 1, 1, 1));
  using W = std::optional<std::size_t>;
  // Each token carries the index of the word it came from, and special tokens carry none; both
  // pieces of "jakartas" belong to word 0.
  EXPECT_THAT(enc.word_ids, ElementsAre(W{}, W{0}, W{0}, W{1}, W{}));
  // Special tokens get the empty offset {0, 0}, and "##s" continues at code point 7, where
  // "jakarta" ends.
  EXPECT_THAT(*enc.offset_mapping,
              ElementsAre(Offset{0, 0}, Offset{0, 7}, Offset{7, 8}, Offset{9, 13}, Offset{0, 0}));
  // Without return_offsets_mapping, no offsets are produced at all.
  EXPECT_FALSE((*tokenizer)("budi").offset_mapping.has_value());
  EXPECT_EQ(tokenizer->encode("budi"), (*tokenizer)("budi").input_ids);
  EXPECT_EQ(tokenizer->pad_token_id(), 0);
  EXPECT_EQ(tokenizer->vocab_size(), tiny.vocab().size());
}

TEST(BertTokenizerFastTest, TruncatesOnTheConfiguredSide) {
  TinyTokenModel tiny({.model_max_length = 4});
  auto tokenizer = AutoTokenizer::from_pretrained(tiny.path());
  EXPECT_EQ(tokenizer->model_max_length(), 4);
  const std::string text = "a b c di";
  // With model_max_length 4, two places go to [CLS] and [SEP], which leaves "a" and "b"; "c" and
  // "di" are cut, so 2 tokens are counted as truncated.
  auto right = (*tokenizer)(text, {.truncation = true});
  EXPECT_THAT(tokenizer->convert_ids_to_tokens(right.input_ids),
              ElementsAre("[CLS]", "a", "b", "[SEP]"));
  EXPECT_EQ(right.num_truncated_tokens, 2U);
  tokenizer->set_truncation_side("left");
  EXPECT_EQ(tokenizer->truncation_side(), "left");
  // max_length takes precedence over model_max_length, and cutting on the left keeps the last word
  // instead of the first.
  auto left = (*tokenizer)(text, {.truncation = true, .max_length = 3});
  EXPECT_THAT(tokenizer->convert_ids_to_tokens(left.input_ids),
              ElementsAre("[CLS]", "di", "[SEP]"));
  EXPECT_THROW(tokenizer->set_truncation_side("middle"), std::invalid_argument);
  // With no model maximum, truncation has no limit, and all six tokens ([CLS] a b c di [SEP])
  // remain.
  tokenizer->set_model_max_length(std::nullopt);
  EXPECT_EQ((*tokenizer)(text, {.truncation = true}).input_ids.size(), 6U);
  // max_length has no effect while truncation is off.
  EXPECT_EQ((*tokenizer)(text, {.truncation = false, .max_length = 3}).input_ids.size(), 6U);
}

TEST(BertTokenizerFastTest, ModelMaxLengthAbsentOrUnlimitedIsNone) {
  TinyTokenModel absent({.model_max_length = std::nullopt});
  EXPECT_EQ(AutoTokenizer::from_pretrained(absent.path())->model_max_length(), std::nullopt);
  TinyTokenModel huge;
  // A model_max_length too large for any integer reads as no limit instead of failing the load.
  nubo_testing::write_file(huge.dir(), "tokenizer_config.json",
                           R"({"model_max_length": 1000000000000000019884624838656})");
  EXPECT_EQ(AutoTokenizer::from_pretrained(huge.path())->model_max_length(), std::nullopt);
}

TEST(BertTokenizerFastTest, DecodesAndJoinsPieces) {
  TinyTokenModel tiny;
  auto tokenizer = AutoTokenizer::from_pretrained(tiny.path());
  auto ids = tokenizer->encode("Jak-a, budi santoso!");
  // Encoding splits punctuation into tokens of its own; decoding attaches "," and "!" to the word
  // before them but leaves "-" spaced.
  EXPECT_EQ(tokenizer->decode(ids), "[CLS] jak - a, budi santoso! [SEP]");
  EXPECT_EQ(tokenizer->decode(ids, {.skip_special_tokens = true}), "jak - a, budi santoso!");
  EXPECT_EQ(
      tokenizer->decode(ids, {.skip_special_tokens = true, .clean_up_tokenization_spaces = false}),
      "jak - a, budi santoso!");  // the WordPiece decoder already cleans up
  // "jakarta" and "##s" rejoin into one word, and an empty id list decodes to an empty string.
  EXPECT_THAT(
      tokenizer->decode_batch({tokenizer->encode("jakartas", {.add_special_tokens = false}), {}}),
      ElementsAre("jakartas", ""));
  // "##" pieces join the token before them without their mark, while other tokens are separated by
  // spaces, except for the comma.
  EXPECT_EQ(tokenizer->convert_tokens_to_string({"jak", "##arta", "budi", ","}), "jakarta budi,");
  // A token missing from the vocabulary maps to the [UNK] id instead of failing.
  EXPECT_THAT(tokenizer->convert_tokens_to_ids({"budi", "nope"}),
              ElementsAre(tiny.id("budi"), tiny.id("[UNK]")));
  // Ids outside the vocabulary, whether too high or negative, throw out_of_range.
  EXPECT_THROW(tokenizer->convert_ids_to_tokens({9999}), std::out_of_range);
  EXPECT_THROW(tokenizer->convert_ids_to_tokens({-1}), std::out_of_range);
}

TEST(BertTokenizerFastTest, BatchFormsMatchSingleCalls) {
  TinyTokenModel tiny;
  auto tokenizer = AutoTokenizer::from_pretrained(tiny.path());
  // An empty text and CJK characters check that batching handles an empty input and words of one
  // character.
  const std::vector<std::string> texts = {"budi", "", "jakartas di 北京"};
  const EncodeOptions options{.return_offsets_mapping = true};
  auto batch = tokenizer->batch_encode_plus(texts, options);
  auto call = (*tokenizer)(texts, options);
  ASSERT_EQ(batch.size(), 3U);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto single = tokenizer->encode_plus(texts[i], options);
    EXPECT_EQ(batch[i].input_ids, single.input_ids);
    EXPECT_EQ(call[i].offset_mapping, single.offset_mapping);
  }
}

TEST(BertTokenizerFastTest, RefusesTextThatIsNotUtf8) {
  TinyTokenModel tiny;
  auto tokenizer = AutoTokenizer::from_pretrained(tiny.path());
  // A lone 0xff byte is not UTF-8; the call operator throws invalid_argument, not LoadError.
  EXPECT_THROW((*tokenizer)("bu\xff"), std::invalid_argument);
}

TEST(AutoTokenizerTest, LoadFailuresNameTheProblem) {
  struct Case {
    const char* name;
    TinyTokenizerFormat format;
    const char* file;  // file to write (or remove with nullptr contents)
    const char* contents;
    const char* message;
  };
  using F = TinyTokenizerFormat;
  // Each case starts from a valid folder of the given layout and breaks one file, so the message
  // checked belongs to that file alone.
  const Case cases[] = {
      {"tokenizer.json not JSON", F::kTokenizerJson, "tokenizer.json",
       "{\"model\":", "not valid JSON"},
      {"byte-pair model", F::kTokenizerJson, "tokenizer.json",
       R"({"model": {"type": "BPE", "vocab": {}, "merges": []}})", "\"BPE\" (byte-pair encoding)"},
      {"SentencePiece model", F::kTokenizerJson, "tokenizer.json",
       R"({"model": {"type": "Unigram", "vocab": []}})", "\"Unigram\" (SentencePiece)"},
      {"other normalizer", F::kTokenizerJson, "tokenizer.json",
       R"({"model": {"type": "WordPiece", "vocab": {"[UNK]": 0}}, "normalizer": {"type": "NFKC"},
           "pre_tokenizer": {"type": "BertPreTokenizer"}})",
       "normalizer \"NFKC\""},
      {"other pre-tokenizer", F::kTokenizerJson, "tokenizer.json",
       R"({"model": {"type": "WordPiece", "vocab": {"[UNK]": 0}},
           "pre_tokenizer": {"type": "ByteLevel"}})",
       "pre-tokenizer \"ByteLevel\""},
      {"vocabulary without the unknown token", F::kTokenizerJson, "tokenizer.json",
       R"({"model": {"type": "WordPiece", "vocab": {"a": 0}},
           "pre_tokenizer": {"type": "BertPreTokenizer"}})",
       "\"[UNK]\" is not in the vocabulary"},
      {"vocabulary with a gap", F::kTokenizerJson, "tokenizer.json",
       R"({"model": {"type": "WordPiece", "vocab": {"[UNK]": 0, "a": 2}},
           "pre_tokenizer": {"type": "BertPreTokenizer"}})",
       "no token with id 1"},
      {"vocabulary id out of range", F::kTokenizerJson, "tokenizer.json",
       R"({"model": {"type": "WordPiece", "vocab": {"[UNK]": 0, "a": 99999999999}}})",
       "out of range"},
      {"value of the wrong type", F::kTokenizerJson, "tokenizer.json", R"({"model": {"type": 5}})",
       "unexpected type"},
      {"template token of the wrong type", F::kTokenizerJson, "tokenizer.json",
       R"({"model": {"type": "WordPiece", "vocab": {"[UNK]": 0}},
           "pre_tokenizer": {"type": "BertPreTokenizer"},
           "post_processor": {"type": "TemplateProcessing", "single": [{"SpecialToken": 3}]}})",
       "template token \"\" is not in the vocabulary"},
      {"unsupported tokenizer class", F::kVocabTxt, "tokenizer_config.json",
       R"({"tokenizer_class": "XLMRobertaTokenizer"})", "XLMRobertaTokenizer is not supported"},
      {"tokenizer_config not JSON", F::kVocabTxt, "tokenizer_config.json", "[1,", "not valid JSON"},
      {"vocab.txt without the unknown token", F::kVocabTxt, "vocab.txt", "[CLS]\n[SEP]\na\n",
       "\"[UNK]\" is not in the vocabulary"},
      {"empty vocab.txt", F::kVocabTxt, "vocab.txt", "", "is empty"},
      {"vocab.txt not UTF-8", F::kVocabTxt, "vocab.txt", "[UNK]\n\xff\n", "not valid UTF-8"},
      {"bad flag", F::kVocabTxt, "tokenizer_config.json", R"({"do_lower_case": "yes"})",
       "\"do_lower_case\" is not true or false"},
      {"no tokenizer files", F::kVocabTxt, "vocab.txt", nullptr,
       "has no tokenizer.json or vocab.txt"},
  };
  for (const auto& c : cases) {
    TinyTokenModel tiny({.tokenizer_format = c.format});
    // A null contents means the file is removed instead of rewritten.
    if (c.contents == nullptr) {
      std::filesystem::remove(tiny.dir() / c.file);
    } else {
      nubo_testing::write_file(tiny.dir(), c.file, c.contents);
    }
    // Only LoadError is caught, so any other exception escapes and fails the test.
    try {
      AutoTokenizer::from_pretrained(tiny.path());
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const LoadError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.name;
    }
  }
}

TEST(AutoTokenizerTest, NamesSentencePieceAndByteLevelDirectories) {
  const std::pair<std::vector<const char*>, const char*> cases[] = {
      {{"spiece.model"}, "SentencePiece"},
      {{"vocab.json", "merges.txt"}, "byte-level BPE"},
  };
  for (const auto& [files, message] : cases) {
    TinyTokenModel tiny({.tokenizer_format = TinyTokenizerFormat::kVocabTxt});
    // Without vocab.txt, the folder offers only the files the case names, and the message must
    // name their format.
    std::filesystem::remove(tiny.dir() / "vocab.txt");
    for (const char* f : files) nubo_testing::write_file(tiny.dir(), f, "x");
    try {
      AutoTokenizer::from_pretrained(tiny.path());
      ADD_FAILURE() << message << ": loaded";
    } catch (const LoadError& e) {
      EXPECT_THAT(e.what(), HasSubstr(message));
    }
  }
}

TEST(AutoTokenizerTest, HubIdentifiersAreNotDownloaded) {
  // A hub identifier, an empty path and a missing folder must all be refused as not a local
  // directory.
  for (const char* path : {"indobenchmark/indobert-base-p1", "", "/no/such/dir"}) {
    try {
      AutoTokenizer::from_pretrained(path);
      ADD_FAILURE() << path << ": loaded";
    } catch (const LoadError& e) {
      EXPECT_THAT(e.what(), HasSubstr("is not a local directory")) << path;
    }
  }
}

}  // namespace
}  // namespace nubo_transformers
