// Throughput on a model of real size: a BERT-base token classifier (12 layers, hidden size 768,
// 12 heads, 3072 intermediate, 512 positions, a 30,522-token vocabulary; about 109 M parameters)
// with random weights, written as a Hugging Face folder (config.json, model.safetensors,
// vocab.txt) when the program starts and removed when it ends.
//
//   BM_Recognizer    TransformersRecognizer through TextAnalyzer::analyze, texts per second
//   BM_BareForward   the model's forward passes alone over the same chunks, padded batches
//   BM_RecognizerShortTexts  the recognizer through TextAnalyzer::analyze on short texts (one
//                    sentence of 10 to 20 words, one forward pass each), texts per second
//
// The first two are run with chunk batching on (batches of 8, the default configuration) and off,
// by one and by four threads at once. A text is about 1,400 words, three chunks of the model's 512
// positions. The third is run by one and by four threads at once. libtorch uses its own intra-op
// threads within each forward pass (one per core) unless OMP_NUM_THREADS says otherwise, and
// libgomp's threads wait for work by spinning for a while unless OMP_WAIT_POLICY=passive: run the
// program under the settings to compare, for example
//
//   OMP_WAIT_POLICY=passive build/bench/bert_model_bench --benchmark_filter=ShortTexts
//
// Needs a build with libtorch; otherwise the program has no benchmarks. Not run by the tests.
#include <benchmark/benchmark.h>

#include "nubo_privacy/config.hpp"

#if NUBO_PRIVACY_WITH_TORCH

#include <torch/torch.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/common/bert_base.hpp"
#include "nubo_privacy/pii_detector/recognizer/config.hpp"
#include "nubo_privacy/pii_detector/recognizer/transformers_recognizer.hpp"
#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "platform/host/text.hpp"
#include "platform/transformers/model.hpp"
#include "platform/transformers/tokenizer.hpp"

namespace {

namespace rec = nubo_privacy::pii_detector::recognizer;
namespace tf = nubo_transformers;

namespace bert = nubo_bench::bert_base;

const std::vector<std::string> kLabels = {"O",     "B-PER", "I-PER",  "B-LOC", "I-LOC",
                                          "B-ORG", "I-ORG", "B-MISC", "I-MISC"};
const std::vector<std::string> kWords = {"nama",    "saya", "budi", "santoso", "tinggal", "di",
                                         "jakarta", "dan",  "siti", "bekerja", "bandung", "."};

// Writes the folder: random weights in the standard parameter names, as F32 safetensors.
class BertBaseFolder {
 public:
  BertBaseFolder() {
    dir_ = std::filesystem::temp_directory_path() /
           ("nubo_bert_base_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const std::vector<bert::ParameterShape> shapes = bert::parameter_shapes(kLabels.size());

    torch::manual_seed(7);
    std::vector<torch::Tensor> tensors;
    for (const auto& [name, shape] : shapes) {
      torch::Tensor t = torch::randn(shape) * 0.05;
      if (name.ends_with("LayerNorm.weight")) t += 1.0;
      tensors.push_back(t.contiguous());
    }
    std::ofstream out(dir_ / "model.safetensors", std::ios::binary);
    out << bert::safetensors_header(shapes);
    for (const auto& t : tensors) {
      out.write(static_cast<const char*>(t.data_ptr()),
                static_cast<std::streamsize>(t.numel() * 4));
    }

    std::ofstream(dir_ / "config.json") << bert::config_json(kLabels);
    std::ofstream vocab(dir_ / "vocab.txt");
    vocab << "[PAD]\n[UNK]\n[CLS]\n[SEP]\n[MASK]\n";
    for (const auto& w : kWords) vocab << w << "\n";
    for (std::int64_t i = 5 + static_cast<std::int64_t>(kWords.size()); i < bert::kVocab; ++i) {
      vocab << "w" << i << "\n";
    }
    std::ofstream(dir_ / "tokenizer_config.json")
        << R"({"do_lower_case": true, "model_max_length": 512})";
  }
  ~BertBaseFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path() const { return dir_.string(); }

 private:
  std::filesystem::path dir_;
};

std::string sample_text() {
  std::string text;
  for (int i = 0; i < 100; ++i) {
    text += "Nama saya Budi Santoso, tinggal di Jakarta dan Siti bekerja di Bandung. ";
  }
  return text;
}

// Short texts of one sentence each, in both languages.
const std::vector<std::string>& short_texts() {
  static const std::vector<std::string> texts = {
      "Nama saya Budi Santoso dan saya tinggal di Jakarta bersama keluarga.",
      "Siti bekerja di Bandung sejak tahun lalu sebagai staf keuangan.",
      "Kemarin Budi pergi ke Jakarta untuk bertemu Siti di kantor pusat.",
      "John Smith lives in Seattle and works for a bank downtown.",
      "Please send the contract to Budi Santoso before Friday afternoon, thank you.",
      "Saya dan Siti akan berangkat ke Bandung besok pagi dengan kereta.",
      "The meeting with Siti in Jakarta was moved to next Tuesday at ten.",
      "Budi tinggal di Jakarta, Siti di Bandung, dan mereka bertemu setiap bulan.",
  };
  return texts;
}

struct Setup {
  BertBaseFolder folder;
  std::string text = sample_text();
  std::shared_ptr<rec::TransformersRecognizer> batched, unbatched;
  std::shared_ptr<nubo_privacy::pii_detector::TextAnalyzer> batched_analyzer, unbatched_analyzer;
  std::shared_ptr<tf::TokenClassificationModel> model;
  std::vector<std::vector<std::int64_t>> chunk_ids;  // the recognizer's chunks, encoded

  Setup() {
    auto make = [&](bool batching) {
      auto r = std::make_shared<rec::TransformersRecognizer>(
          rec::TransformersRecognizerOptions{.model_path = folder.path()});
      nlohmann::ordered_json s = rec::KEPSO_BERT_CONFIGURATION();
      s["ENABLE_CHUNK_BATCHING"] = batching;
      r->load_transformer(s);
      return r;
    };
    batched = make(true);
    unbatched = make(false);
    using Recognizers = std::vector<std::shared_ptr<presidio_analyzer::EntityRecognizer>>;
    batched_analyzer =
        std::make_shared<nubo_privacy::pii_detector::TextAnalyzer>(Recognizers{batched});
    unbatched_analyzer =
        std::make_shared<nubo_privacy::pii_detector::TextAnalyzer>(Recognizers{unbatched});
    model = tf::AutoModelForTokenClassification::from_pretrained(folder.path());
    auto tokenizer = tf::AutoTokenizer::from_pretrained(folder.path());
    const nubo_host::Text whole(text);
    for (const auto& [start, end] : batched->text_chunker()->split_text(whole.cps())) {
      chunk_ids.push_back((*tokenizer)(whole.slice(start, end)).input_ids);
    }
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_Recognizer(benchmark::State& state) {
  Setup& s = setup();
  auto& analyzer = state.range(0) ? *s.batched_analyzer : *s.unbatched_analyzer;
  for (auto _ : state) {
    benchmark::DoNotOptimize(analyzer.analyze({.text = s.text, .language = "id"}));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["chunks"] = static_cast<double>(s.chunk_ids.size());
}

void BM_RecognizerShortTexts(benchmark::State& state) {
  Setup& s = setup();
  const std::vector<std::string>& texts = short_texts();
  std::size_t i = static_cast<std::size_t>(state.thread_index());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        s.batched_analyzer->analyze({.text = texts[i++ % texts.size()], .language = "id"}));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BareForward(benchmark::State& state) {
  Setup& s = setup();
  const std::size_t batch = state.range(0) ? 8 : 1;
  for (auto _ : state) {
    for (std::size_t b = 0; b < s.chunk_ids.size(); b += batch) {
      const std::size_t n = std::min(batch, s.chunk_ids.size() - b);
      std::size_t length = 0;
      for (std::size_t i = 0; i < n; ++i) length = std::max(length, s.chunk_ids[b + i].size());
      torch::Tensor ids = torch::zeros(
          {static_cast<std::int64_t>(n), static_cast<std::int64_t>(length)}, torch::kLong);
      torch::Tensor mask = torch::zeros_like(ids);
      for (std::size_t i = 0; i < n; ++i) {
        const auto& row = s.chunk_ids[b + i];
        std::memcpy(ids[static_cast<std::int64_t>(i)].data_ptr<std::int64_t>(), row.data(),
                    row.size() * sizeof(std::int64_t));
        mask[static_cast<std::int64_t>(i)]
            .narrow(0, 0, static_cast<std::int64_t>(row.size()))
            .fill_(1);
      }
      benchmark::DoNotOptimize(s.model->forward(ids, mask));
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// By one and by four threads at once, for five seconds of real time each.
void by_one_and_four_threads(benchmark::internal::Benchmark* b) {
  b->Threads(1)->Threads(4)->UseRealTime()->MinTime(5.0);
}

// With chunk batching on and off, as by_one_and_four_threads.
void with_and_without_batching(benchmark::internal::Benchmark* b) {
  by_one_and_four_threads(b->ArgName("batching")->Arg(1)->Arg(0));
}

BENCHMARK(BM_Recognizer)->Apply(with_and_without_batching);
BENCHMARK(BM_RecognizerShortTexts)->Apply(by_one_and_four_threads);
BENCHMARK(BM_BareForward)->Apply(with_and_without_batching);

}  // namespace

#endif

BENCHMARK_MAIN();
