// Loading a model of real size, and the memory it takes: a BERT-base token classifier (12 layers,
// hidden size 768, 3072 intermediate, 512 positions, a 30,522-token vocabulary, 9 labels; 436 MB
// of float32 weights) written when the program starts as two Hugging Face folders, one with
// model.safetensors and one with pytorch_model.bin (as torch.save writes it), and removed at the
// end.
//
//   BM_LoadBertBase/safetensors    AutoModelForTokenClassification::from_pretrained of each folder
//   BM_LoadBertBase/pytorch_bin
//
// Counters: `weights_MB` (the float32 weights), `peak_MB` (the growth of the peak resident size
// while loading, above what the process held before), `after_MB` (the growth of the resident
// size while the loaded model is held) and `peak_per_weights` (peak_MB / weights_MB). Loading
// reads each tensor from its file straight into the model's memory, so the peak stays within
// the weights plus 25%.
//
// Needs a build with libtorch and the test fixtures; not run by the tests.
#include <benchmark/benchmark.h>

#include "nubo_privacy/config.hpp"

#if NUBO_PRIVACY_WITH_TORCH

#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/bert_base.hpp"
#include "bench/common/child_process.hpp"
#include "platform/transformers/model.hpp"
#include "testing/peak_memory.hpp"
#include "testing/torch_save.hpp"

namespace {

namespace tf = nubo_transformers;
namespace bert = nubo_bench::bert_base;

constexpr std::size_t kLabels = 9;

// The two folders, written once.
class BertBaseFolders {
 public:
  BertBaseFolders() {
    root_ = std::filesystem::temp_directory_path() /
            ("nubo_model_loading_bench_" + std::to_string(::getpid()));
    const std::vector<bert::ParameterShape> shapes = bert::parameter_shapes(kLabels);

    // Weights of small values from a fixed sequence: what they are does not matter to loading.
    std::vector<std::string> data;
    std::uint32_t state = 7;
    for (const auto& [name, shape] : shapes) {
      std::int64_t n = 1;
      for (std::int64_t d : shape) n *= d;
      std::string bytes(static_cast<std::size_t>(n) * 4, '\0');
      for (std::int64_t i = 0; i < n; ++i) {
        state = state * 1664525U + 1013904223U;
        const float v = static_cast<float>(static_cast<std::int32_t>(state >> 8) - (1 << 23)) /
                        static_cast<float>(1 << 27);
        std::memcpy(bytes.data() + i * 4, &v, 4);
      }
      weights_bytes_ += bytes.size();
      data.push_back(std::move(bytes));
    }

    for (const char* format : {"safetensors", "pytorch_bin"}) {
      const std::filesystem::path dir = root_ / format;
      std::filesystem::create_directories(dir);
      write_config(dir);
      std::ofstream out(
          dir / (format == std::string("safetensors") ? "model.safetensors" : "pytorch_model.bin"),
          std::ios::binary);
      if (format == std::string("safetensors")) {
        out << bert::safetensors_header(shapes);
        for (const auto& bytes : data) out << bytes;
      } else {
        std::vector<nubo_testing::SavedTensor> tensors;
        for (std::size_t i = 0; i < shapes.size(); ++i) {
          tensors.push_back({shapes[i].first, shapes[i].second, data[i]});
        }
        nubo_testing::write_torch_save(out, tensors);
      }
    }
  }
  ~BertBaseFolders() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::string path(const char* format) const { return (root_ / format).string(); }
  double weights_mb() const { return static_cast<double>(weights_bytes_) / 1e6; }

 private:
  static void write_config(const std::filesystem::path& dir) {
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < kLabels; ++i) labels.push_back("L" + std::to_string(i));
    std::ofstream(dir / "config.json") << bert::config_json(labels);
  }

  std::filesystem::path root_;
  std::size_t weights_bytes_ = 0;
};

const BertBaseFolders& folders() {
  static const BertBaseFolders instance;
  return instance;
}

void load(benchmark::State& state, const char* format) {
  const BertBaseFolders& f = folders();
  const std::string path = f.path(format);
  double peak_mb = 0, after_mb = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const std::int64_t before = nubo_bench::status_kb("VmRSS:");
    std::shared_ptr<tf::TokenClassificationModel> model;
    const auto growth = nubo_testing::peak_growth(
        [&] { model = tf::AutoModelForTokenClassification::from_pretrained(path); });
    after_mb =
        std::max(after_mb, static_cast<double>(nubo_bench::status_kb("VmRSS:") - before) / 1e3);
    if (growth) peak_mb = std::max(peak_mb, static_cast<double>(*growth) / 1e6);
    benchmark::DoNotOptimize(model);
    model.reset();
  }
  state.counters["weights_MB"] = f.weights_mb();
  state.counters["peak_MB"] = peak_mb;
  state.counters["after_MB"] = after_mb;
  state.counters["peak_per_weights"] = peak_mb / f.weights_mb();
}

void BM_LoadBertBase_safetensors(benchmark::State& state) { load(state, "safetensors"); }
void BM_LoadBertBase_pytorch_bin(benchmark::State& state) { load(state, "pytorch_bin"); }
BENCHMARK(BM_LoadBertBase_safetensors)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadBertBase_pytorch_bin)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

#endif

BENCHMARK_MAIN();
