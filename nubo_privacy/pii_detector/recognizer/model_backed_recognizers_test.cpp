// The model-backed recognizers on a real tiny model: loading, chunking, inference and
// aggregation through the libtorch model layer.
#include "nubo_privacy/config.hpp"

#if NUBO_PRIVACY_WITH_TORCH

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/recognizer/flair_recognizer.hpp"
#include "nubo_privacy/pii_detector/recognizer/transformers_recognizer.hpp"
#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "nubo_privacy/pii_detector/text_anonymizer.hpp"
#include "testing/bert_reference.hpp"
#include "testing/log_capture.hpp"
#include "testing/tiny_token_model.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

using presidio_analyzer::RecognizerResult;
using Found = std::vector<std::tuple<std::string, std::size_t, std::size_t, double>>;

// Flattens results to (entity, start, end, score) tuples. It adds `shift` so that a piece's
// offsets become offsets in the whole text, and sorts so that lists from different runs compare
// equal whatever order the results came in.
Found found(const std::vector<RecognizerResult>& results, std::size_t shift = 0) {
  Found out;
  for (const auto& r : results) {
    out.emplace_back(r.entity_type, r.start + shift, r.end + shift, r.score);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The configuration, trusting the folder's code: the tiny model is a TorchScript model.pt.
nlohmann::ordered_json settings(
    std::initializer_list<std::pair<const char*, nlohmann::ordered_json>> changes = {}) {
  // Starts from the KEPSO_BERT_CONFIGURATION defaults and sets TRUST_MODEL_CODE so the TorchScript
  // folder loads. Each change is then applied in order, so a later change to a key replaces an
  // earlier one.
  nlohmann::ordered_json s = KEPSO_BERT_CONFIGURATION();
  s["TRUST_MODEL_CODE"] = true;
  for (const auto& [key, value] : changes) s[key] = value;
  return s;
}

std::shared_ptr<TransformersRecognizer> loaded(const nubo_testing::TinyTokenModel& tiny,
                                               const nlohmann::ordered_json& s = settings()) {
  // Each call makes a new recognizer; load_transformer then reads the folder under the given
  // settings. Per the sharing tests below, recognizers loaded from one path share a tokenizer and
  // model, while their chunk size and aggregation follow their own settings.
  auto r = std::make_shared<TransformersRecognizer>(
      TransformersRecognizerOptions{.model_path = tiny.path()});
  r->load_transformer(s);
  return r;
}

// A model of 24 positions: texts of more than 22 text tokens must be chunked, and the model
// refuses anything longer, as a real position table does.
nubo_testing::TinyTokenModelOptions short_model() {
  // Setting both the position table and the tokenizer's maximum length to 24 gives a chunk budget
  // of 24, as the first test checks.
  nubo_testing::TinyTokenModelOptions options;
  options.max_position_embeddings = 24;
  options.model_max_length = 24;
  return options;
}

// Six repeats make the text many times longer than a 24-token chunk, so it cannot be analysed in
// one piece.
std::string long_text() {
  std::string text;
  for (int i = 0; i < 6; ++i) {
    text += "Nama saya Budi Santoso, tinggal di Jakarta. Siti dan Budi di Bandung! ";
    text += "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa ";  // one word longer than a chunk
    text += "the cafes di Surabaya\n";
  }
  return text;
}

// Splits the text with the recognizer's own chunker, analyses each span as a separate text, shifts
// the findings back and removes duplicates. The chunked analysis of the whole text must give
// exactly that set.
TEST(ModelBackedRecognizerTest, ChunkedAnalysisEqualsAnalysisOfEachPiece) {
  nubo_testing::TinyTokenModel tiny(short_model());
  // Runs once with chunk batching on, three chunks per batch, and once with it off; the findings
  // must not depend on the mode.
  for (bool batching : {true, false}) {
    SCOPED_TRACE(batching);
    // The default chunk size (8192) is far above the model's 24 positions: the budget is the
    // model's own length, so no chunk is ever refused by the model.
    auto recognizer =
        loaded(tiny, settings({{"ENABLE_CHUNK_BATCHING", batching}, {"CHUNK_BATCH_SIZE", 3}}));
    EXPECT_EQ(recognizer->text_chunker()->get_max_chunk_tokens(), 24);
    const std::string text = long_text();
    const nubo_host::Text whole(text);
    const std::vector<std::string> requested = {"PERSON", "LOCATION"};
    const Found chunked = found(recognizer->analyze(whole, requested, nullptr));

    // The spans are code-point offsets, the same unit as result offsets, so slicing with them and
    // shifting by `start` lines each piece's findings up with the whole text.
    const auto spans = recognizer->text_chunker()->split_text(whole.cps());
    // More than six spans means the text really was split, so the comparison below is not
    // trivially true.
    ASSERT_GT(spans.size(), 6u);
    Found pieces;
    for (const auto& [start, end] : spans) {
      const Found piece = found(
          recognizer->analyze(nubo_host::Text(whole.slice(start, end)), requested, nullptr), start);
      pieces.insert(pieces.end(), piece.begin(), piece.end());
    }
    std::sort(pieces.begin(), pieces.end());
    // Sorted and deduplicated, the pieces list compares to the chunked list as a set of findings.
    pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
    // For the check below: "Nama saya " is 10 code points and "Budi Santoso" is 12, so the first
    // name spans 10 to 22.
    EXPECT_EQ(chunked, pieces);
    // The first name of the text is found whole, at its place.
    EXPECT_NE(
        std::find(chunked.begin(), chunked.end(),
                  std::tuple<std::string, std::size_t, std::size_t, double>("PERSON", 10, 22, 0.9)),
        chunked.end());
  }
}

// The tiny model knows "[NL]" as an added token, and LINE_BREAK_TOKEN makes it stand for the line
// break on the way to the model. Offsets still count the newline as one code point, so "Jakarta"
// spans 5 to 12 of "Budi\nJakarta".
TEST(ModelBackedRecognizerTest, LineBreakTokenReachesTheModelAndMapsBack) {
  nubo_testing::TinyTokenModelOptions options;
  options.added_tokens = {"[NL]"};
  nubo_testing::TinyTokenModel tiny(options);
  auto recognizer = loaded(tiny, settings({{"LINE_BREAK_TOKEN", "[NL]"}}));
  EXPECT_EQ(
      found(recognizer->analyze(nubo_host::Text("Budi\nJakarta"), {"PERSON", "LOCATION"}, nullptr)),
      (Found{{"LOCATION", 5, 12, 0.92}, {"PERSON", 0, 4, 0.95}}));
}

// Two recognizers from one path get the same tokenizer and model objects, even with different
// CHUNK_SIZE. Four threads then analyse the same text three times each, and every run must equal
// what that recognizer gave alone.
TEST(ModelBackedRecognizerTest, TwoRecognizersShareOneModelAcrossThreads) {
  nubo_testing::TinyTokenModel tiny(short_model());
  auto first = loaded(tiny);
  auto second = loaded(tiny, settings({{"CHUNK_SIZE", 12}}));
  EXPECT_EQ(first->shared_tokenizer(), second->shared_tokenizer());
  EXPECT_EQ(first->model(), second->model());
  const nubo_host::Text text(long_text());
  const std::vector<std::string> requested = {"PERSON", "LOCATION"};
  const Found expected_first = found(first->analyze(text, requested, nullptr));
  const Found expected_second = found(second->analyze(text, requested, nullptr));
  // Threads only count mismatches in a shared atomic counter, which is checked after every thread
  // has joined.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        // Odd threads use the first recognizer and even threads the second, so both run at once on
        // the one shared model.
        const bool odd = t % 2;
        const Found got = found((odd ? first : second)->analyze(text, requested, nullptr));
        if (got != (odd ? expected_first : expected_second)) mismatches++;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Twenty names in a text of many chunks of 16 tokens.
std::string twenty_names() {
  std::string text;
  for (int i = 0; i < 10; ++i) text += "Nama saya Budi, tinggal di Jakarta dan the cafe. ";
  return text;
}

// A copy at another path gives reference findings from a load that bypasses the cache. Two
// recognizers on one cached path, with CHUNK_SIZE 16 and the default, must each match that
// reference, so neither one's chunk size is applied to the other.
TEST(ModelBackedRecognizerTest, NoRecognizerIsCutByAnotherOnesChunkSize) {
  nubo_testing::TinyTokenModel tiny;
  nubo_testing::TinyTokenModel fresh_copy;  // the same model under another path: not cached
  const nubo_host::Text text(twenty_names());
  const std::vector<std::string> requested = {"PERSON", "LOCATION"};
  const Found expected = found(loaded(fresh_copy)->analyze(text, requested, nullptr));
  ASSERT_EQ(expected.size(), 20u);
  // Capture starts before the cached loads, so any warning logged while loading or analysing with
  // them fails the check at the end.
  nubo_testing::LogCapture log("nubo_transformers.pipelines");
  auto small = loaded(tiny, settings({{"CHUNK_SIZE", 16}}));
  auto plain = loaded(tiny);  // the same path: the cached model, its own chunk size
  EXPECT_EQ(small->text_chunker()->get_max_chunk_tokens(), 16);
  EXPECT_EQ(plain->text_chunker()->get_max_chunk_tokens(), 512);
  // Running plain both before and after small means a chunk size left behind by small would show
  // up in plain's second run.
  EXPECT_EQ(found(plain->analyze(text, requested, nullptr)), expected);
  EXPECT_EQ(found(small->analyze(text, requested, nullptr)), expected);
  EXPECT_EQ(found(plain->analyze(text, requested, nullptr)), expected);
  // No text was cut to fit the model: nothing went unanalysed.
  for (const auto& line : log.lines()) EXPECT_NE(line.level, spdlog::level::warn) << line.message;
}

TEST(ModelBackedRecognizerTest, EachRecognizerOfACachedPathAggregatesAsItsSettingsSay) {
  nubo_testing::TinyTokenModelOptions options;
  // "Bandung" splits into "band" (B-LOC, 0.6) and "##ung" (O, 0.9). With "first" aggregation the
  // whole word takes B-LOC and its 0.6, giving LOCATION over all seven code points.
  options.tokens = {{"band", "B-LOC", 0.6}, {"##ung", "O", 0.9}};
  nubo_testing::TinyTokenModel tiny(options);
  nubo_testing::TinyTokenModel fresh_copy(options);
  const nubo_host::Text text("Bandung");
  // "simple" labels the sub-word "band" alone, which is no complete word: nothing is found;
  // "first" gives the whole word its first sub-word's label.
  const Found by_first = Found{{"LOCATION", 0, 7, 0.6}};
  // The reference comes from its own path, so no cached recognizer's settings can have shaped it.
  EXPECT_EQ(found(loaded(fresh_copy, settings({{"SUB_WORD_AGGREGATION", "first"}}))
                      ->analyze(text, {"LOCATION"}, nullptr)),
            by_first);
  auto simple = loaded(tiny);
  auto first = loaded(tiny, settings({{"SUB_WORD_AGGREGATION", "first"}}));
  // Listing LOC in LABELS_TO_IGNORE drops the label the word received, so this recognizer finds
  // nothing even though it also aggregates by first sub-word.
  auto ignoring = loaded(
      tiny, settings({{"SUB_WORD_AGGREGATION", "first"}, {"LABELS_TO_IGNORE", {"O", "LOC"}}}));
  EXPECT_TRUE(simple->analyze(text, {"LOCATION"}, nullptr).empty());
  EXPECT_EQ(found(first->analyze(text, {"LOCATION"}, nullptr)), by_first);
  EXPECT_TRUE(ignoring->analyze(text, {"LOCATION"}, nullptr).empty());
  // simple is checked again after the other loads, so those loads with other settings must not
  // have changed how it aggregates.
  EXPECT_TRUE(simple->analyze(text, {"LOCATION"}, nullptr).empty());
}

// Each case damages a fresh tiny model folder in one way. Loading must then throw ModelLoadError
// with its default message. The log must get exactly one error naming the path and the reason, and
// the exception must keep a cause whose text appears in that error.
TEST(ModelBackedRecognizerTest, LoadFailuresLogWhyOnce) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    const char* reason;  // part of the logged reason
  };
  const std::vector<Case> cases = {
      {"no weights", [](const auto& dir) { std::filesystem::remove(dir / "model.pt"); },
       "has no weights"},
      {"config.json not JSON",
       [](const auto& dir) { nubo_testing::write_file(dir, "config.json", "{\"id2label\": "); },
       "config.json is not valid JSON"},
      {"no tokenizer",
       [](const auto& dir) {
         // Both tokenizer files are removed so that no tokenizer file is left; the reason still
         // names tokenizer.json.
         std::filesystem::remove(dir / "tokenizer.json");
         std::filesystem::remove(dir / "vocab.txt");
       },
       "tokenizer.json"},
      {"another layout",
       [](const auto& dir) {
         // Removing the weights and declaring another model_type must give an error that quotes
         // that type.
         std::filesystem::remove(dir / "model.pt");
         nubo_testing::write_file(dir, "config.json",
                                  R"({"model_type": "t5", "id2label": {"0": "O"}})");
       },
       "\"t5\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder per case, so one case's damage never reaches another.
    nubo_testing::TinyTokenModel tiny;
    c.damage(tiny.dir());
    // Capture starts before the recognizer is built, so errors logged while constructing and while
    // loading both count toward the single expected one.
    nubo_testing::LogCapture log("nubo_privacy.pii_detector.recognizer.transformers_recognizer");
    TransformersRecognizer recognizer({.model_path = tiny.path()});
    try {
      recognizer.load_transformer(settings());
      // Reached only if loading did not throw.
      ADD_FAILURE() << "loaded";
    } catch (const ModelLoadError& e) {
      // The exception's own message stays the generic default; only the log and the kept cause
      // carry the specific reason.
      EXPECT_EQ(e.message(), ModelLoadError::kDefaultMessage);
      std::vector<std::string> errors;
      for (const auto& line : log.lines()) {
        if (line.level == spdlog::level::err) errors.push_back(line.message);
      }
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find(tiny.path()), std::string::npos) << errors[0];
      EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
      // The same reason is what the kept cause says.
      try {
        // Rethrowing the kept cause is how its what() text is read.
        std::rethrow_exception(e.suppressed_context());
      } catch (const std::exception& cause) {
        EXPECT_NE(errors[0].find(cause.what()), std::string::npos);
      }
    }
  }
}

// A folder that needs its TorchScript model.pt is loaded only when the settings trust it, and the
// log says which setting that is; a folder of weights needs no trust.
TEST(ModelBackedRecognizerTest, TorchScriptModelsLoadOnlyWhenTrusted) {
  nubo_testing::TinyTokenModel script;
  // A missing key and an explicit false must both refuse the TorchScript folder.
  for (const nlohmann::ordered_json& trust :
       {nlohmann::ordered_json(), nlohmann::ordered_json(false)}) {
    SCOPED_TRACE(trust.dump());
    nubo_testing::LogCapture log("nubo_privacy.pii_detector.recognizer.transformers_recognizer");
    TransformersRecognizer recognizer({.model_path = script.path()});
    nlohmann::ordered_json s = KEPSO_BERT_CONFIGURATION();
    // A null value means the key is left out of the configuration entirely, not set to null.
    if (!trust.is_null()) s["TRUST_MODEL_CODE"] = trust;
    EXPECT_THROW(recognizer.load_transformer(s), ModelLoadError);
    // A refused load leaves the recognizer unloaded.
    EXPECT_FALSE(recognizer.is_loaded);
    bool named = false;
    for (const auto& line : log.lines()) {
      named = named || (line.level == spdlog::level::err &&
                        line.message.find("TRUST_MODEL_CODE") != std::string::npos &&
                        line.message.find("model.pt") != std::string::npos);
    }
    EXPECT_TRUE(named);
  }
  // Only a boolean says whether to trust.
  TransformersRecognizer wrong_kind({.model_path = script.path()});
  // A string, even "yes", is a configuration error, not a load error.
  EXPECT_THROW(wrong_kind.load_transformer(settings({{"TRUST_MODEL_CODE", "yes"}})),
               InvalidConfigError);
  // With trust set by settings(), the same folder loads. An empty entity list still returns both
  // types: Budi at 0 to 4 and Jakarta at 8 to 15 of "Budi di Jakarta".
  EXPECT_EQ(found(loaded(script)->analyze(nubo_host::Text("Budi di Jakarta"), {}, nullptr)),
            (Found{{"LOCATION", 8, 15, 0.92}, {"PERSON", 0, 4, 0.95}}));

  // A safetensors folder loads under the plain configuration, under which the TorchScript folder
  // above was refused, and gives the same findings.
  nubo_testing::TinyTokenModel weights({.format = nubo_testing::TinyModelFormat::kBertSafetensors});
  auto plain = loaded(weights, KEPSO_BERT_CONFIGURATION());
  EXPECT_EQ(found(plain->analyze(nubo_host::Text("Budi di Jakarta"), {}, nullptr)),
            (Found{{"LOCATION", 8, 15, 0.92}, {"PERSON", 0, 4, 0.95}}));
}

// Skipped when the reference BERT folder is unavailable. The expected findings are derived from
// the reference logits themselves, so the test checks decoding and aggregation, not fixed numbers.
TEST(ModelBackedRecognizerTest, DownloadedBertFolderFindsWhatItsLogitsSay) {
  if (auto why = nubo_testing::BertReference::unavailable()) GTEST_SKIP() << *why;
  const std::string text = "Budi Santoso tinggal di Jakarta dan Siti di Bandung";
  // Code-point start and end of each of the text's nine words; word w is token w + 1 of the row.
  const std::vector<std::size_t> starts = {0, 5, 13, 21, 24, 32, 36, 41, 44};
  const std::vector<std::size_t> ends = {4, 12, 20, 23, 31, 35, 40, 43, 51};
  // [CLS], one id per word of the reference vocabulary, [SEP].
  const std::vector<std::int64_t> row = {2, 5, 6, 8, 9, 10, 12, 7, 9, 11, 3};
  // Each weight format is tried in turn with its own reference folder, and both must give the
  // findings their logits imply.
  for (const char* format : {"safetensors", "bin"}) {
    SCOPED_TRACE(format);
    nubo_testing::BertReference reference({.batch = {row}}, {{format, "F32", 21}});
    auto recognizer = std::make_shared<TransformersRecognizer>(
        TransformersRecognizerOptions{.model_path = reference.path(0)});
    recognizer->load_transformer(settings());
    // What the reference logits say: each word's most probable label; runs of one label are one
    // entity whose score is the mean of its words' probabilities.
    std::vector<std::pair<std::size_t, double>> words;  // label, probability
    // Positions 1 to row.size() - 2 skip [CLS] and [SEP], leaving one position per word.
    for (std::size_t p = 1; p + 1 < row.size(); ++p) {
      std::size_t best = 0;
      double sum = 0.0;
      // Three labels, read below as 0 for nothing, 1 for PERSON and 2 for LOCATION.
      for (std::size_t l = 0; l < 3; ++l) {
        if (reference.logit(0, 0, p, l) > reference.logit(0, 0, p, best)) best = l;
      }
      // This is the softmax probability of the best label, computed as 1 / sum(exp(l - best)) so
      // no exponent is positive. For logits 2, 0, 0 the sum is 1 + 2e^-2 ≈ 1.27, which gives a
      // probability of about 0.79.
      for (std::size_t l = 0; l < 3; ++l) {
        sum += std::exp(reference.logit(0, 0, p, l) - reference.logit(0, 0, p, best));
      }
      words.emplace_back(best, 1.0 / sum);
    }
    Found expected;
    // Groups consecutive words of one label: e moves past the run, the score is the mean over the
    // run, and runs of label 0 produce nothing. For example, two person words at 0.9 and 0.8 give
    // one PERSON from the first word's start to the last word's end, scored 0.85.
    for (std::size_t w = 0; w < words.size();) {
      std::size_t e = w + 1;
      double total = words[w].second;
      while (e < words.size() && words[e].first == words[w].first) total += words[e++].second;
      if (words[w].first != 0) {
        expected.emplace_back(words[w].first == 1 ? "PERSON" : "LOCATION", starts[w], ends[e - 1],
                              detail::round_two_decimals(total / static_cast<double>(e - w)));
      }
      w = e;
    }
    std::sort(expected.begin(), expected.end());
    // An empty expectation would let the comparison below pass with nothing found.
    ASSERT_FALSE(expected.empty());
    const Found got =
        found(recognizer->analyze(nubo_host::Text(text), {"PERSON", "LOCATION"}, nullptr));
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(std::get<0>(got[i]), std::get<0>(expected[i]));
      EXPECT_EQ(std::get<1>(got[i]), std::get<1>(expected[i]));
      EXPECT_EQ(std::get<2>(got[i]), std::get<2>(expected[i]));
      // The 0.0101 margin lets the two scores differ by one rounding step of a hundredth.
      EXPECT_NEAR(std::get<3>(got[i]), std::get<3>(expected[i]), 0.0101);
    }
  }
}

// Covers the full path: a TextAnalyzer holding only the model recognizer feeds TextAnonymizer,
// whose mask numbers each entity type's findings. deanonymize must restore the exact text from
// that mask.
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

TEST(ModelBackedRecognizerTest, AModelsOwnLabelsAreMappedOrNamedWhenDropped) {
  // A model whose labels are its own: B-PERSON and B-PLACE, which the default mapping does not
  // name. PERSON is a supported entity as it is; PLACE is dropped, with one warning that names it.
  nubo_testing::TinyTokenModelOptions options;
  options.labels = {"O", "B-PERSON", "I-PERSON", "B-PLACE", "I-PLACE"};
  options.tokens = {{"budi", "B-PERSON", 0.9}, {"jakarta", "B-PLACE", 0.8}, {"ke", "O", 0.9}};
  const std::string text = "Budi ke Jakarta";
  // The warning text that follows the model path; each case compares whole warning lines to the
  // path plus this.
  const std::string dropped =
      ": the model label PLACE is not in MODEL_TO_PRESIDIO_MAPPING and is not a supported "
      "entity of this recognizer, so its predictions are dropped; map it to an entity type, or "
      "list it in LABELS_TO_IGNORE";
  struct Case {
    const char* name;
    nlohmann::ordered_json settings;
    Found expected;
    int warnings;
  };
  // By default PLACE is unmapped, so there is one warning and only PERSON is found. Mapping PLACE
  // to LOCATION brings Jakarta back at 8 to 15 with no warning, and ignoring PLACE drops it
  // without a warning.
  const std::vector<Case> cases = {
      {"default configuration", settings(), Found{{"PERSON", 0, 4, 0.9}}, 1},
      {"the model's labels mapped",
       settings({{"MODEL_TO_PRESIDIO_MAPPING", {{"PERSON", "PERSON"}, {"PLACE", "LOCATION"}}}}),
       Found{{"LOCATION", 8, 15, 0.8}, {"PERSON", 0, 4, 0.9}}, 0},
      {"PLACE ignored", settings({{"LABELS_TO_IGNORE", {"O", "PLACE"}}}),
       Found{{"PERSON", 0, 4, 0.9}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nubo_testing::TinyTokenModel fresh(options);  // its own path, so its own settings
    auto recognizer = loaded(fresh, c.settings);
    TextAnalyzer analyzer({recognizer});
    nubo_testing::LogCapture log("nubo_privacy.pii_detector.recognizer.transformers_recognizer");
    // Analysing twice while one warning is expected checks that the dropped label is named once,
    // not on every analysis.
    EXPECT_EQ(found(analyzer.analyze({.text = text})), c.expected);
    EXPECT_EQ(found(analyzer.analyze({.text = text})), c.expected);
    int warned = 0;
    for (const auto& line : log.lines()) {
      if (line.level != spdlog::level::warn) continue;
      ++warned;
      EXPECT_EQ(line.message, "Transformers model " + fresh.path() + dropped);
    }
    EXPECT_EQ(warned, c.warnings);
  }
}

// Both the BIO and BIOES tag schemes must decode to the same spans. Budi Santoso becomes one
// PERSON scored 0.85, the mean of 0.9 and 0.8, and Jakarta becomes LOCATION at 0.7.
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
  // MODEL_LANGUAGES is a mutable process-wide table. The test points "id" at each tiny folder and
  // restores the saved table at the end, so later tests see it unchanged.
  auto& languages = FlairRecognizer::MODEL_LANGUAGES();
  const auto saved = languages;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nubo_testing::TinyTokenModelOptions options;
    options.labels = c.labels;
    options.tokens = c.tokens;
    // A tagger's folder is loaded without trusting its code: it holds weights.
    options.format = nubo_testing::TinyModelFormat::kBertSafetensors;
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

// The language table is restored right after construction, so the recognizer must already hold
// what it needs from the table once it is built.
TEST(ModelBackedRecognizerTest, FlairTaggerAnnotatesTextsLongerThanItsModel) {
  nubo_testing::TinyTokenModelOptions options;
  options.max_position_embeddings = 32;
  options.model_max_length = 32;
  options.format = nubo_testing::TinyModelFormat::kBertSafetensors;
  nubo_testing::TinyTokenModel tiny(options);
  auto& languages = FlairRecognizer::MODEL_LANGUAGES();
  const auto saved = languages;
  languages = {{"id", tiny.path()}};
  FlairRecognizer recognizer({.supported_language = "id"});
  languages = saved;
  // Twenty sentences of four tokens each, one name in each: five times the model's length.
  std::string text;
  Found expected;
  for (std::size_t i = 0; i < 20; ++i) {
    // utf8_length gives the text's length so far in code points, the unit of result offsets.
    const std::size_t at = nubo_host::utf8_length(text);
    // In odd sentences "Nama saya " is 10 code points, so Budi Santoso spans at + 10 to at + 22.
    // In even sentences Siti spans at to at + 4 and Jakarta at + 8 to at + 15.
    text += i % 2 ? "Nama saya Budi Santoso. " : "Siti di Jakarta! ";
    if (i % 2) {
      expected.emplace_back("PERSON", at + 10, at + 22, 0.9);
    } else {
      expected.emplace_back("PERSON", at, at + 4, 0.9);
      expected.emplace_back("LOCATION", at + 8, at + 15, 0.92);
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found(recognizer.analyze(nubo_host::Text(text), {}, nullptr)), expected);
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer

#endif
