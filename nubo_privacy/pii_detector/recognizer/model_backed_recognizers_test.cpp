// The model-backed recognizers on a real tiny model: loading, chunking, inference and
// aggregation through the libtorch model layer.
#include "nubo_privacy/config.hpp"

#if NUBO_PRIVACY_WITH_TORCH

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "nubo_privacy/pii_detector/recognizer/flair_recognizer.hpp"
#include "nubo_privacy/pii_detector/recognizer/transformers_recognizer.hpp"
#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "nubo_privacy/pii_detector/text_anonymizer.hpp"
#include "testing/tiny_token_model.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

using presidio_analyzer::RecognizerResult;
using Found = std::vector<std::tuple<std::string, std::size_t, std::size_t, double>>;

Found found(const std::vector<RecognizerResult>& results, std::size_t shift = 0) {
  Found out;
  for (const auto& r : results) {
    out.emplace_back(r.entity_type, r.start + shift, r.end + shift, r.score);
  }
  std::sort(out.begin(), out.end());
  return out;
}

nlohmann::ordered_json settings(
    std::initializer_list<std::pair<const char*, nlohmann::ordered_json>> changes = {}) {
  nlohmann::ordered_json s = KEPSO_BERT_CONFIGURATION();
  for (const auto& [key, value] : changes) s[key] = value;
  return s;
}

std::shared_ptr<TransformersRecognizer> loaded(const nubo_testing::TinyTokenModel& tiny,
                                               const nlohmann::ordered_json& s = settings()) {
  auto r = std::make_shared<TransformersRecognizer>(
      TransformersRecognizerOptions{.model_path = tiny.path()});
  r->load_transformer(s);
  return r;
}

// A model of 24 positions: texts of more than 22 text tokens must be chunked, and the model
// refuses anything longer, as a real position table does.
nubo_testing::TinyTokenModelOptions short_model() {
  nubo_testing::TinyTokenModelOptions options;
  options.max_position_embeddings = 24;
  options.model_max_length = 24;
  return options;
}

std::string long_text() {
  std::string text;
  for (int i = 0; i < 6; ++i) {
    text += "Nama saya Budi Santoso, tinggal di Jakarta. Siti dan Budi di Bandung! ";
    text += "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa ";  // one word longer than a chunk
    text += "the cafes di Surabaya\n";
  }
  return text;
}

TEST(ModelBackedRecognizerTest, ChunkedAnalysisEqualsAnalysisOfEachPiece) {
  nubo_testing::TinyTokenModel tiny(short_model());
  for (bool batching : {true, false}) {
    SCOPED_TRACE(batching);
    // The default chunk size (8192) is far above the model's 24 positions: the budget is the
    // model's own length, so no chunk is ever refused by the model.
    auto recognizer =
        loaded(tiny, settings({{"ENABLE_CHUNK_BATCHING", batching}, {"CHUNK_BATCH_SIZE", 3}}));
    EXPECT_EQ(recognizer->text_chunker->get_max_chunk_tokens(), 24);
    const std::string text = long_text();
    const nubo_host::Text whole(text);
    const std::vector<std::string> requested = {"PERSON", "LOCATION"};
    const Found chunked = found(recognizer->analyze(whole, requested, nullptr));

    const auto spans = recognizer->text_chunker->split_text(whole.cps());
    ASSERT_GT(spans.size(), 6u);
    Found pieces;
    for (const auto& [start, end] : spans) {
      const Found piece = found(
          recognizer->analyze(nubo_host::Text(whole.slice(start, end)), requested, nullptr), start);
      pieces.insert(pieces.end(), piece.begin(), piece.end());
    }
    std::sort(pieces.begin(), pieces.end());
    pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
    EXPECT_EQ(chunked, pieces);
    // The first name of the text is found whole, at its place.
    EXPECT_NE(
        std::find(chunked.begin(), chunked.end(),
                  std::tuple<std::string, std::size_t, std::size_t, double>("PERSON", 10, 22, 0.9)),
        chunked.end());
  }
}

TEST(ModelBackedRecognizerTest, LineBreakTokenReachesTheModelAndMapsBack) {
  nubo_testing::TinyTokenModelOptions options;
  options.added_tokens = {"[NL]"};
  nubo_testing::TinyTokenModel tiny(options);
  auto recognizer = loaded(tiny, settings({{"LINE_BREAK_TOKEN", "[NL]"}}));
  EXPECT_EQ(
      found(recognizer->analyze(nubo_host::Text("Budi\nJakarta"), {"PERSON", "LOCATION"}, nullptr)),
      (Found{{"LOCATION", 5, 12, 0.92}, {"PERSON", 0, 4, 0.95}}));
}

TEST(ModelBackedRecognizerTest, TwoRecognizersShareOneModelAcrossThreads) {
  nubo_testing::TinyTokenModel tiny(short_model());
  auto first = loaded(tiny);
  auto second = loaded(tiny, settings({{"CHUNK_SIZE", 12}}));
  EXPECT_EQ(first->tokenizer, second->tokenizer);
  EXPECT_EQ(first->pipeline, second->pipeline);
  const nubo_host::Text text(long_text());
  const std::vector<std::string> requested = {"PERSON", "LOCATION"};
  const Found expected_first = found(first->analyze(text, requested, nullptr));
  const Found expected_second = found(second->analyze(text, requested, nullptr));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        const bool odd = t % 2;
        const Found got = found((odd ? first : second)->analyze(text, requested, nullptr));
        if (got != (odd ? expected_first : expected_second)) mismatches++;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(ModelBackedRecognizerTest, ModelFoundNameIsAnonymisedAndRestored) {
  nubo_testing::TinyTokenModel tiny;
  auto analyzer = std::make_shared<TextAnalyzer>(
      std::vector<std::shared_ptr<presidio_analyzer::EntityRecognizer>>{loaded(tiny)});
  TextAnonymizer anonymizer(analyzer);
  const std::string text = "Nama saya Budi Santoso, tinggal di Jakarta.";
  const std::string masked = anonymizer.anonymize({.text = text});
  EXPECT_EQ(masked, "Nama saya <PERSON_1>, tinggal di <LOCATION_1>.");
  EXPECT_EQ(anonymizer.deanonymize(masked), text);
}

TEST(ModelBackedRecognizerTest, FlairTaggerLoadedFromADirectory) {
  struct Case {
    const char* name;
    std::vector<std::string> labels;
    std::vector<nubo_testing::TinyToken> tokens;
  };
  const std::vector<Case> cases = {
      {"bio",
       {"O", "B-PER", "I-PER", "B-LOC", "I-LOC"},
       {{"budi", "B-PER", 0.9},
        {"santoso", "I-PER", 0.8},
        {"jakarta", "B-LOC", 0.7},
        {"di", "O", 0.9}}},
      {"bioes",
       {"O", "B-PER", "E-PER", "S-LOC"},
       {{"budi", "B-PER", 0.9},
        {"santoso", "E-PER", 0.8},
        {"jakarta", "S-LOC", 0.7},
        {"di", "O", 0.9}}},
  };
  auto& languages = FlairRecognizer::MODEL_LANGUAGES();
  const auto saved = languages;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nubo_testing::TinyTokenModelOptions options;
    options.labels = c.labels;
    options.tokens = c.tokens;
    nubo_testing::TinyTokenModel tiny(options);
    languages = {{"id", tiny.path()}};
    FlairRecognizer recognizer({.supported_language = "id"});
    EXPECT_EQ(found(recognizer.analyze(nubo_host::Text("Budi Santoso di Jakarta"), {}, nullptr)),
              (Found{{"LOCATION", 16, 23, 0.7}, {"PERSON", 0, 12, 0.85}}));
    // The tagger is cached by identifier: a second recognizer loads nothing new.
    FlairRecognizer again({.supported_language = "id"});
    EXPECT_EQ(again.model, recognizer.model);
  }
  languages = saved;
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer

#endif
