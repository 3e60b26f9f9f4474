// config.json of a model directory. The input is the file. Parsing its text and reading it from
// a file must agree: both give the same configuration, or both a LoadError, nothing else. A
// configuration read has a label and every size within the documented limit; the BERT check of
// it passes or throws LoadError, and passing means BERT's sizes are all there and agree.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.hpp"
#include "platform/transformers/errors.hpp"
#include "platform/transformers/model_config.hpp"

namespace {

using nubo_fuzz::check;
using nubo_transformers::LoadError;
using nubo_transformers::PretrainedConfig;

// The largest size a configuration may give.
constexpr std::int64_t kMaxSize = std::int64_t{1} << 24;

// Turns a LoadError from parsing into an empty optional, so the caller can compare the two
// outcomes as values. Any other exception still propagates out of the run.
std::optional<PretrainedConfig> parsed(std::string_view text, const std::string& file) {
  try {
    return nubo_transformers::parse_pretrained_config(text, file);
  } catch (const LoadError&) {
    return std::nullopt;
  }
}

// Does the same as parsed, but for reading from the path. The two wrappers let the caller compare
// presence first and fields after.
std::optional<PretrainedConfig> read(const std::filesystem::path& path) {
  try {
    return nubo_transformers::read_pretrained_config(path);
  } catch (const LoadError&) {
    return std::nullopt;
  }
}

// Two configurations count as the same only when every member listed here compares equal with ==.
bool same(const PretrainedConfig& a, const PretrainedConfig& b) {
  return a.id2label == b.id2label && a.label2id == b.label2id &&
         a.max_position_embeddings == b.max_position_embeddings && a.model_type == b.model_type &&
         a.architectures == b.architectures && a.vocab_size == b.vocab_size &&
         a.hidden_size == b.hidden_size && a.num_hidden_layers == b.num_hidden_layers &&
         a.num_attention_heads == b.num_attention_heads &&
         a.intermediate_size == b.intermediate_size && a.type_vocab_size == b.type_vocab_size &&
         a.hidden_act == b.hidden_act && a.layer_norm_eps == b.layer_norm_eps &&
         a.position_embedding_type == b.position_embedding_type;
}

void check_config(const PretrainedConfig& config, const std::string& file, std::string_view input) {
  check(config.num_labels() >= 1, "a configuration without labels was read", input);
  // Each size is optional. An absent one passes; a present one must lie in 1..kMaxSize, so 0 and
  // 2^24 + 1 fail while 2^24 passes.
  const std::optional<std::int64_t> sizes[] = {
      config.max_position_embeddings, config.vocab_size,          config.hidden_size,
      config.num_hidden_layers,       config.num_attention_heads, config.intermediate_size,
      config.type_vocab_size};
  for (const auto& size : sizes) {
    check(!size || (*size > 0 && *size <= kMaxSize), "a size outside (0, 2^24] was read", input);
  }
  // NaN and infinity fail isfinite before the bounds are compared.
  check(std::isfinite(config.layer_norm_eps) && config.layer_norm_eps > 0 &&
            config.layer_norm_eps < 1,
        "a layer norm epsilon outside (0, 1) was read", input);
  // A LoadError from the BERT check only means the configuration is not BERT, so it is not itself
  // a failure.
  bool bert = false;
  try {
    nubo_transformers::check_bert_config(config, file);
    bert = true;
  } catch (const LoadError&) {
  }
  if (bert) {
    check(config.model_type == "bert" && config.vocab_size && config.hidden_size &&
              config.num_hidden_layers && config.num_attention_heads && config.intermediate_size &&
              config.max_position_embeddings && config.type_vocab_size,
          "the BERT check passed a configuration without BERT's sizes", input);
    // The heads count is nonzero here, because the size loop required every present size to be
    // positive. For example, 768 with 12 heads passes, while 770 with 12 heads leaves a remainder
    // and fails.
    check(*config.hidden_size % *config.num_attention_heads == 0,
          "the BERT check passed a hidden size that the heads do not divide", input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = nubo_fuzz::as_text(data, size);
  // Every run writes to the same file, and truncation removes the previous input's bytes.
  const std::filesystem::path path = nubo_fuzz::scratch_directory() / "config.json";
  {
    // The block scope closes the stream, so the bytes are flushed before read opens the file.
    // Binary mode keeps bytes such as CR unchanged.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  const std::optional<PretrainedConfig> from_text = parsed(input, path.string());
  const std::optional<PretrainedConfig> from_file = read(path);
  // The escaped copy of the input is what every failure report shows.
  const std::string shown = nubo_fuzz::escaped(input);
  check(from_text.has_value() == from_file.has_value(),
        "parsing the text and reading the file disagree on whether it is a configuration", shown);
  // When both are empty, both threw LoadError, which the contract allows.
  if (!from_text) return 0;
  check(same(*from_text, *from_file), "parsing the text and reading the file differ", shown);
  // Only the text result is checked further, since both results agree by this point.
  check_config(*from_text, path.string(), shown);
  return 0;
}
