/*
 * Tests the token-classification pipeline against tiny models built by TinyTokenModel, which give
 * each known token a fixed label and probability. The helpers load such a model through
 * `pipeline`, build the expected token or grouped predictions, and compare them field by field.
 * The tests cover each aggregation strategy, the grouping rules, code-point positions, unknown
 * words, ignored labels, batching against single calls, truncation, concurrent calls, a wrapping
 * tokenizer, refused options and model failures.
 */
#include "platform/transformers/pipelines.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/transformers/errors.hpp"
#include "testing/tiny_token_model.hpp"

namespace nubo_transformers {
namespace {

using nubo_testing::TinyToken;
using nubo_testing::TinyTokenModel;
using nubo_testing::TinyTokenModelOptions;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The tiny model is a TorchScript model.pt, which is loaded only from a folder the caller trusts.
const ModelLoadOptions kTrusted{.trust_model_code = true};

// Each call loads a fresh model and tokenizer from the tiny model's folder and puts the model in
// eval mode.
std::shared_ptr<TokenClassificationPipeline> ner(const TinyTokenModel& tiny,
                                                 std::string strategy = "simple",
                                                 std::size_t batch_size = 1) {
  auto model = AutoModelForTokenClassification::from_pretrained(tiny.path(), kTrusted);
  model->eval();
  return pipeline("ner", {.model = model,
                          .tokenizer = AutoTokenizer::from_pretrained(tiny.path()),
                          .aggregation_strategy = std::move(strategy),
                          .batch_size = batch_size});
}

// The tiny model gives a token of label L and score p the probability p for L and
// (1 - p) / 6 for each of the six other labels.
double other(double p) { return (1.0 - p) / 6.0; }

// Matches what grouped strategies produce: an empty entity and no index.
Prediction grouped(std::string group, double score, std::string word, std::size_t start,
                   std::size_t end) {
  return {.entity_group = std::move(group),
          .score = score,
          .word = std::move(word),
          .start = start,
          .end = end,
          .entity = {}};  // a grouped prediction has no token label
}

// Matches strategy none, which also sets entity to the token's label and index to its position in
// the encoded sequence.
Prediction token(std::string label, double score, std::string word, std::size_t start,
                 std::size_t end, std::size_t index) {
  Prediction p = grouped(label, score, std::move(word), start, end);
  p.entity = std::move(label);
  p.index = index;
  return p;
}

// Checks the size first so the loop may index both lists. Scores are compared within 1e-5 because
// the pipeline computes them in float.
void expect_predictions(const std::vector<Prediction>& actual,
                        const std::vector<Prediction>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE("prediction " + std::to_string(i));
    EXPECT_EQ(actual[i].entity_group, expected[i].entity_group);
    EXPECT_NEAR(actual[i].score, expected[i].score, 1e-5);
    EXPECT_EQ(actual[i].word, expected[i].word);
    EXPECT_EQ(actual[i].start, expected[i].start);
    EXPECT_EQ(actual[i].end, expected[i].end);
    EXPECT_EQ(actual[i].entity, expected[i].entity);
    EXPECT_EQ(actual[i].index, expected[i].index);
  }
}

// "jakarta" is not in this vocabulary: it splits into three sub-words whose labels disagree, so
// each strategy labels the word differently.
TinyTokenModelOptions split_word_model() {
  // Expected indices start at 1 for budi, the first text token, so position 0 of the encoded
  // sequence is a special token.
  return {.tokens = {{"budi", "B-PER", 0.95},
                     {"santoso", "I-PER", 0.85},
                     {"ke", "O", 0.9},
                     {"ja", "B-LOC", 0.6},
                     {"##kar", "I-PER", 0.95},
                     {"##ta", "I-LOC", 0.7},
                     {".", "O", 0.99}}};
}

TEST(TokenClassificationPipelineTest, EachAggregationStrategy) {
  TinyTokenModel tiny(split_word_model());
  const std::string text = "Budi Santoso ke Jakarta.";
  // I-PER probabilities per piece are other(0.6) ≈ 0.0667, 0.95 and other(0.7) = 0.05, with a mean
  // of ≈ 0.3556. That beats I-LOC's mean of ≈ 0.258 and B-LOC's of ≈ 0.219, so average labels the
  // word PER.
  const double average_per = (other(0.6) + 0.95 + other(0.7)) / 3.0;
  struct Case {
    const char* strategy;
    std::vector<Prediction> expected;
  };
  // "ke" and "." are O and dropped in every case. Simple splits jakarta into three groups because
  // ##kar's PER type differs from LOC. First takes ja's B-LOC 0.6, and max takes ##kar's I-PER
  // 0.95.
  const Case cases[] = {
      {"none",
       {token("B-PER", 0.95, "budi", 0, 4, 1), token("I-PER", 0.85, "santoso", 5, 12, 2),
        token("B-LOC", 0.6, "ja", 16, 18, 4), token("I-PER", 0.95, "##kar", 18, 21, 5),
        token("I-LOC", 0.7, "##ta", 21, 23, 6)}},
      {"simple",
       {grouped("PER", 0.9, "budi santoso", 0, 12), grouped("LOC", 0.6, "ja", 16, 18),
        grouped("PER", 0.95, "##kar", 18, 21), grouped("LOC", 0.7, "##ta", 21, 23)}},
      {"first",
       {grouped("PER", 0.9, "budi santoso", 0, 12), grouped("LOC", 0.6, "jakarta", 16, 23)}},
      {"max",
       {grouped("PER", 0.9, "budi santoso", 0, 12), grouped("PER", 0.95, "jakarta", 16, 23)}},
      {"average",
       {grouped("PER", 0.9, "budi santoso", 0, 12),
        grouped("PER", average_per, "jakarta", 16, 23)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strategy);
    auto p = ner(tiny, c.strategy);
    // The strategy reads back as given, since each name here is already lowercase.
    EXPECT_EQ(p->aggregation_strategy(), c.strategy);
    expect_predictions((*p)(text), c.expected);
  }
}

// siti B-PER 0.7 and ani I-PER 0.8 form one group with score 0.75. bandung's I-LOC starts its own
// group without a B-, and dan (O) is dropped.
TEST(TokenClassificationPipelineTest, GroupsFollowBeginPrefixesAndTypes) {
  TinyTokenModel tiny({.tokens = {{"budi", "B-PER", 0.9},
                                  {"siti", "B-PER", 0.7},
                                  {"ani", "I-PER", 0.8},
                                  {"bandung", "I-LOC", 0.6},
                                  {"velmora", "B-ORG", 0.5},
                                  {"dan", "O", 0.9}}});
  auto p = ner(tiny);
  // A "B-" label starts a new entity; an "I-" label of the same type continues one even after a
  // "B-" of that type; another type, or "O", ends it.
  expect_predictions(
      (*p)("budi siti ani bandung dan velmora"),
      {grouped("PER", 0.9, "budi", 0, 4), grouped("PER", 0.75, "siti ani", 5, 13),
       grouped("LOC", 0.6, "bandung", 14, 21), grouped("ORG", 0.5, "velmora", 26, 33)});
}

TEST(TokenClassificationPipelineTest, PositionsAreCodePointsOfTheGivenText) {
  TinyTokenModel tiny;
  auto p = ner(tiny, "first");
  // The emoji is one code point, so budi spans 2 to 6. Siti with its combining accent spans 24 to
  // 29, counting the accent. 北 and 京 are separate words, so their joined word has a space.
  expect_predictions((*p)("😀 Budi di JAKARTA, Çafe Siti\u0301 北京"),
                     {grouped("PER", 0.95, "budi", 2, 6), grouped("LOC", 0.92, "jakarta", 10, 17),
                      grouped("PER", 0.9, "siti", 24, 29), grouped("LOC", 0.75, "北 京", 30, 32)});
}

TEST(TokenClassificationPipelineTest, UnknownWordsArePredictedAsUnknownTokens) {
  TinyTokenModel tiny(
      {.tokens = {{"di", "O", 0.9}}, .default_label = "B-LOC", .default_score = 0.4});
  auto p = ner(tiny, "simple");
  // The unknown word becomes one [UNK] token with the default label, but its span 3 to 8 still
  // covers "Xyzzy" in the text.
  expect_predictions((*p)("di Xyzzy"), {grouped("LOC", 0.4, "[UNK]", 3, 8)});
}

TEST(TokenClassificationPipelineTest, IgnoreLabels) {
  TinyTokenModel tiny;
  auto model = AutoModelForTokenClassification::from_pretrained(tiny.path(), kTrusted);
  auto tokenizer = AutoTokenizer::from_pretrained(tiny.path());
  // An empty list keeps O groups, and the uppercase strategy name is accepted.
  auto keep_all = pipeline("ner", {.model = model,
                                   .tokenizer = tokenizer,
                                   .aggregation_strategy = "SIMPLE",
                                   .ignore_labels = std::vector<std::string>{}});
  expect_predictions((*keep_all)("budi di"),
                     {grouped("PER", 0.95, "budi", 0, 4), grouped("O", 0.96, "di", 5, 7)});
  // Type names in the list drop whole groups: both PER and O go, leaving only the LOC group.
  auto no_person = pipeline("ner", {.model = model,
                                    .tokenizer = tokenizer,
                                    .aggregation_strategy = "simple",
                                    .ignore_labels = std::vector<std::string>{"PER", "O"}});
  expect_predictions((*no_person)("budi di jakarta"), {grouped("LOC", 0.92, "jakarta", 8, 15)});
  EXPECT_THAT(no_person->ignore_labels(), ElementsAre("PER", "O"));
  EXPECT_THAT(ner(tiny)->ignore_labels(), ElementsAre("O"));
}

TEST(TokenClassificationPipelineTest, BatchesGiveWhatSingleCallsGive) {
  TinyTokenModel tiny;
  // The empty and blank texts have no text tokens. Seven texts with batch sizes 1, 2, 3 and 8 give
  // batches that are full, partial, or larger than the input.
  const std::vector<std::string> texts = {
      "Budi Santoso tinggal di Jakarta.",
      "",
      "   ",
      "siti",
      "Nama saya Siti, saya tinggal di Bandung dan Surabaya, bukan di 北京 😀 jakartas.",
      "velmora",
      "a b c a b c a b c budi",
  };
  for (const char* strategy : {"none", "simple", "first", "average", "max"}) {
    auto p = ner(tiny, strategy, 2);
    std::vector<std::vector<Prediction>> one_by_one;
    for (const auto& t : texts) one_by_one.push_back((*p)(t));
    for (std::size_t batch : {1, 2, 3, 8}) {
      SCOPED_TRACE(std::string(strategy) + " batch " + std::to_string(batch));
      // Padding to the batch's longest text must not change any text's predictions.
      auto batched = (*p)(texts, batch);
      ASSERT_EQ(batched.size(), texts.size());
      for (std::size_t i = 0; i < texts.size(); ++i) expect_predictions(batched[i], one_by_one[i]);
    }
    // With no size given, the pipeline's own batch size of 2 is used.
    EXPECT_EQ((*p)(texts).size(), texts.size());  // the pipeline's own batch size
  }
  EXPECT_THAT((*ner(tiny))(std::vector<std::string>{}), IsEmpty());
}

// Inputs longer than the model's position table are cut to it instead of failing the forward
// pass; the tokenizer's own, smaller limit is respected too.
TEST(TokenClassificationPipelineTest, TruncatesToTheModelsLength) {
  // A position table of 6 with no tokenizer limit caps each text; the marker in the text below
  // shows the four text tokens that fit.
  TinyTokenModel tiny({.model_max_length = std::nullopt, .max_position_embeddings = 6});
  auto p = ner(tiny);
  const std::string text = "budi di di di jakarta siti";  // budi di di di | jakarta siti
  expect_predictions((*p)(text), {grouped("PER", 0.95, "budi", 0, 4)});
  // In a batch, only the long text is cut; the short one runs whole.
  auto batched = (*p)(std::vector<std::string>{text, "jakarta"}, 2);
  expect_predictions(batched[0], {grouped("PER", 0.95, "budi", 0, 4)});
  expect_predictions(batched[1], {grouped("LOC", 0.92, "jakarta", 0, 7)});

  auto tokenizer = AutoTokenizer::from_pretrained(tiny.path());
  // The tokenizer's limit of 3 is below the model's 6 and wins, leaving room only for "di", which
  // is O and dropped.
  tokenizer->set_model_max_length(3);
  auto shorter = pipeline(
      "ner", {.model = AutoModelForTokenClassification::from_pretrained(tiny.path(), kTrusted),
              .tokenizer = tokenizer,
              .aggregation_strategy = "simple"});
  expect_predictions((*shorter)("di budi"), {});
}

TEST(TokenClassificationPipelineTest, SharedBetweenThreads) {
  TinyTokenModel tiny;
  auto p = ner(tiny, "average", 4);
  // Four threads run the same 16 texts in batches of 4 at once; each result must equal the
  // single-threaded one exactly, through operator==.
  const std::vector<std::string> texts(16, "Budi Santoso tinggal di Jakarta.");
  const auto expected = (*p)(texts);
  std::vector<std::vector<std::vector<Prediction>>> got(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < got.size(); ++t) {
    threads.emplace_back([&, t] { got[t] = (*p)(texts); });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, expected);
}

// A tokenizer wrapper (one that takes a lock, say) is what the pipeline tokenizes with.
class CountingTokenizer : public PreTrainedTokenizerBase {
 public:
  explicit CountingTokenizer(std::shared_ptr<PreTrainedTokenizerBase> inner)
      : inner_(std::move(inner)) {}
  mutable std::atomic<int> calls{0};
  bool drop_offsets = false;

  std::optional<std::int64_t> model_max_length() const override {
    return inner_->model_max_length();
  }
  void set_model_max_length(std::optional<std::int64_t> v) override {
    inner_->set_model_max_length(v);
  }
  std::string truncation_side() const override { return inner_->truncation_side(); }
  void set_truncation_side(std::string_view side) override { inner_->set_truncation_side(side); }
  std::size_t num_special_tokens_to_add(bool pair) const override {
    return inner_->num_special_tokens_to_add(pair);
  }
  using PreTrainedTokenizerBase::operator();
  Encoding operator()(std::string_view text, const EncodeOptions& options) const override {
    ++calls;
    Encoding enc = (*inner_)(text, options);
    if (drop_offsets) enc.offset_mapping.reset();
    return enc;
  }
  std::vector<std::string> tokenize(std::string_view text) const override {
    return inner_->tokenize(text);
  }
  std::string decode(const std::vector<std::int64_t>& ids,
                     const DecodeOptions& options) const override {
    return inner_->decode(ids, options);
  }
  std::vector<std::string> convert_ids_to_tokens(const std::vector<std::int64_t>& ids,
                                                 bool skip) const override {
    return inner_->convert_ids_to_tokens(ids, skip);
  }
  std::vector<std::int64_t> convert_tokens_to_ids(
      const std::vector<std::string>& tokens) const override {
    return inner_->convert_tokens_to_ids(tokens);
  }
  std::string convert_tokens_to_string(const std::vector<std::string>& tokens) const override {
    return inner_->convert_tokens_to_string(tokens);
  }
  std::int64_t pad_token_id() const override { return inner_->pad_token_id(); }
  std::size_t vocab_size() const override { return inner_->vocab_size(); }

 private:
  std::shared_ptr<PreTrainedTokenizerBase> inner_;
};

TEST(TokenClassificationPipelineTest, TokenizesWithTheTokenizerItIsGiven) {
  TinyTokenModel tiny;
  auto counting = std::make_shared<CountingTokenizer>(AutoTokenizer::from_pretrained(tiny.path()));
  auto p = pipeline(
      "ner", {.model = AutoModelForTokenClassification::from_pretrained(tiny.path(), kTrusted),
              .tokenizer = counting,
              .aggregation_strategy = "simple"});
  expect_predictions((*p)("di Jakarta"), {grouped("LOC", 0.92, "jakarta", 3, 10)});
  (*p)(std::vector<std::string>{"budi", "siti", "di"}, 2);
  // One encode for "di Jakarta" and three for the batch make 4, so each text is encoded once
  // whatever the batch size.
  EXPECT_EQ(counting->calls.load(), 4);
  counting->drop_offsets = true;
  // An encoding without offsets is refused before the model runs.
  EXPECT_THROW((*p)("budi"), std::invalid_argument);
}

TEST(TokenClassificationPipelineTest, RefusesBadOptions) {
  TinyTokenModel tiny;
  auto model = AutoModelForTokenClassification::from_pretrained(tiny.path(), kTrusted);
  auto tokenizer = AutoTokenizer::from_pretrained(tiny.path());
  const PipelineOptions good{.model = model, .tokenizer = tokenizer};
  struct Case {
    const char* name;
    std::string task;
    PipelineOptions options;
  };
  auto with = [&](auto change) {
    PipelineOptions o = good;
    change(o);
    return o;
  };
  // Each case changes one field of `good`, or only the task, so each exception comes from that
  // change alone.
  const Case cases[] = {
      {"task", "text-classification", good},
      {"no model", "ner", with([](PipelineOptions& o) { o.model = nullptr; })},
      {"no tokenizer", "ner", with([](PipelineOptions& o) { o.tokenizer = nullptr; })},
      {"strategy", "ner", with([](PipelineOptions& o) { o.aggregation_strategy = "longest"; })},
      {"framework", "ner", with([](PipelineOptions& o) { o.framework = "tf"; })},
      {"cuda device", "ner", with([](PipelineOptions& o) { o.device = std::string("cuda"); })},
      {"device 0", "ner", with([](PipelineOptions& o) { o.device = std::int64_t{0}; })},
      {"mps device", "ner", with([](PipelineOptions& o) { o.device = std::string("mps"); })},
      {"batch size", "ner", with([](PipelineOptions& o) { o.batch_size = 0; })},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(pipeline(c.task, c.options), std::invalid_argument) << c.name;
  }
  // The alias task and the device name "cpu" are accepted.
  auto p = pipeline("token-classification",
                    with([](PipelineOptions& o) { o.device = std::string("cpu"); }));
  EXPECT_EQ(p->model(), model);
  // A batch size of 0 given per call is refused as well.
  EXPECT_THROW((*p)(std::vector<std::string>{"budi"}, 0), std::invalid_argument);
  // A text that is not UTF-8 is refused with std::invalid_argument.
  EXPECT_THROW((*p)("bu\xc0"), std::invalid_argument);
}

TEST(TokenClassificationPipelineTest, ModelFailuresAreInferenceErrors) {
  // The replaced config.json has no position table, and the tokenizer has no limit, so the
  // pipeline does not truncate.
  TinyTokenModel tiny({.model_max_length = std::nullopt, .max_position_embeddings = 8});
  // A config.json that claims a longer position table than the model has.
  nubo_testing::write_file(tiny.dir(), "config.json",
                           R"({"id2label": {"0": "O", "1": "B-PER", "2": "I-PER", "3": "B-LOC",
                               "4": "I-LOC", "5": "B-ORG", "6": "I-ORG"}})");
  auto p = ner(tiny);
  EXPECT_NO_THROW((*p)("budi"));
  // Ten tokens plus special tokens exceed the model's 8 positions, so the forward pass fails and
  // surfaces as InferenceError; "budi" alone fits.
  EXPECT_THROW((*p)("di di di di di di di di di budi"), InferenceError);
}

}  // namespace
}  // namespace nubo_transformers
