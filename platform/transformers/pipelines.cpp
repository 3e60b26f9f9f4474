#include "platform/transformers/pipelines.hpp"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/nubo_core/logging.hpp"
#include "platform/transformers/errors.hpp"

namespace nubo_transformers {

namespace {

enum class Strategy { kNone, kSimple, kFirst, kAverage, kMax };

Strategy parse_strategy(std::string& name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  if (name == "none") return Strategy::kNone;
  if (name == "simple") return Strategy::kSimple;
  if (name == "first") return Strategy::kFirst;
  if (name == "average") return Strategy::kAverage;
  if (name == "max") return Strategy::kMax;
  throw std::invalid_argument("unknown aggregation strategy \"" + name +
                              "\"; use none, simple, first, average or max");
}

void check_cpu(const Device& device) {
  if (const auto* index = std::get_if<std::int64_t>(&device)) {
    if (*index == -1) return;
    throw std::invalid_argument("device " + std::to_string(*index) +
                                " is not available: this build runs models on the CPU only");
  }
  if (std::get<std::string>(device) == "cpu") return;
  throw std::invalid_argument("device \"" + std::get<std::string>(device) +
                              "\" is not available: this build runs models on the CPU only");
}

// A label's entity type and whether it begins an entity: "B-PER" is (true, "PER"), "I-PER" and
// a bare "PER" are (false, "PER").
std::pair<bool, std::string_view> tag_of(std::string_view label) {
  if (label.starts_with("B-")) return {true, label.substr(2)};
  if (label.starts_with("I-")) return {false, label.substr(2)};
  return {false, label};
}

// A token of the text with its label probabilities (a row of `probs`).
struct PreEntity {
  std::size_t index;
  std::string word;
  const float* scores;
  std::size_t start;
  std::size_t end;
  bool is_subword;
};

struct Labelled {
  std::string label;
  double score;
  std::string word;
  std::size_t start;
  std::size_t end;
  std::size_t index;
};

std::size_t argmax(const float* scores, std::size_t n) {
  return static_cast<std::size_t>(std::max_element(scores, scores + n) - scores);
}

}  // namespace

struct TokenClassificationPipeline::Impl {
  PipelineOptions options;
  Strategy strategy = Strategy::kNone;
  std::vector<std::string> ignore_labels;
  std::shared_ptr<spdlog::logger> logger;

  bool ignored(std::string_view label) const {
    return std::find(ignore_labels.begin(), ignore_labels.end(), label) != ignore_labels.end();
  }

  // The longest sequence the model may be given, special tokens included, if any is known.
  std::optional<std::size_t> max_length() const {
    std::optional<std::size_t> cap;
    if (auto m = options.tokenizer->model_max_length(); m && *m > 0) {
      cap = static_cast<std::size_t>(*m);
    }
    if (auto p = options.model->config().max_position_embeddings; p && *p > 0) {
      const auto positions = static_cast<std::size_t>(*p);
      cap = cap ? std::min(*cap, positions) : positions;
    }
    return cap;
  }

  std::vector<Prediction> aggregate(const Encoding& enc, const float* probs,
                                    std::size_t labels) const {
    const auto& id2label = options.model->config().id2label;
    const auto& tok = *options.tokenizer;
    std::vector<PreEntity> pre;
    std::optional<std::size_t> previous_word;
    const auto tokens = tok.convert_ids_to_tokens(enc.input_ids);
    for (std::size_t j = 0; j < enc.input_ids.size(); ++j) {
      if (enc.special_tokens_mask[j] != 0) continue;
      const auto [start, end] = (*enc.offset_mapping)[j];
      const bool subword = previous_word && enc.word_ids[j] == previous_word;
      previous_word = enc.word_ids[j];
      pre.push_back({j, tokens[j], probs + j * labels, start, end, subword});
    }

    std::vector<Labelled> entities;
    if (strategy == Strategy::kNone || strategy == Strategy::kSimple) {
      for (const auto& p : pre) {
        const std::size_t best = argmax(p.scores, labels);
        entities.push_back({id2label[best], p.scores[best], p.word, p.start, p.end, p.index});
      }
    } else {
      std::vector<float> mean(labels);
      for (std::size_t w = 0; w < pre.size();) {
        std::size_t e = w + 1;
        while (e < pre.size() && pre[e].is_subword) ++e;
        std::size_t best = 0;
        double score = 0.0;
        if (strategy == Strategy::kFirst) {
          best = argmax(pre[w].scores, labels);
          score = pre[w].scores[best];
        } else if (strategy == Strategy::kMax) {
          std::size_t top = w;
          for (std::size_t k = w + 1; k < e; ++k) {
            if (pre[k].scores[argmax(pre[k].scores, labels)] >
                pre[top].scores[argmax(pre[top].scores, labels)]) {
              top = k;
            }
          }
          best = argmax(pre[top].scores, labels);
          score = pre[top].scores[best];
        } else {
          std::fill(mean.begin(), mean.end(), 0.0F);
          for (std::size_t k = w; k < e; ++k) {
            for (std::size_t l = 0; l < labels; ++l) mean[l] += pre[k].scores[l];
          }
          for (auto& m : mean) m /= static_cast<float>(e - w);
          best = argmax(mean.data(), labels);
          score = mean[best];
        }
        std::vector<std::string> pieces;
        for (std::size_t k = w; k < e; ++k) pieces.push_back(pre[k].word);
        entities.push_back({id2label[best], score, tok.convert_tokens_to_string(pieces),
                            pre[w].start, pre[e - 1].end, pre[w].index});
        w = e;
      }
    }

    std::vector<Prediction> out;
    if (strategy == Strategy::kNone) {
      for (auto& e : entities) {
        if (ignored(e.label)) continue;
        out.push_back({e.label, e.score, std::move(e.word), e.start, e.end, e.label, e.index});
      }
      return out;
    }
    // Groups: a member joins the group before it when it names the same type and does not
    // begin an entity.
    for (std::size_t g = 0; g < entities.size();) {
      const auto type = tag_of(entities[g].label).second;
      std::size_t e = g + 1;
      while (e < entities.size()) {
        const auto [begins, t] = tag_of(entities[e].label);
        if (begins || t != type) break;
        ++e;
      }
      if (!ignored(type)) {
        double sum = 0.0;
        std::vector<std::string> words;
        for (std::size_t k = g; k < e; ++k) {
          sum += entities[k].score;
          words.push_back(entities[k].word);
        }
        Prediction p;
        p.entity_group = std::string(type);
        p.score = sum / static_cast<double>(e - g);
        p.word = tok.convert_tokens_to_string(words);
        p.start = entities[g].start;
        p.end = entities[e - 1].end;
        out.push_back(std::move(p));
      }
      g = e;
    }
    return out;
  }

  std::vector<std::vector<Prediction>> run(const std::vector<std::string_view>& texts,
                                           std::size_t batch_size) const {
    std::vector<std::vector<Prediction>> results(texts.size());
    const auto cap = max_length();
    const EncodeOptions encode{.add_special_tokens = true,
                               .return_offsets_mapping = true,
                               .truncation = cap.has_value(),
                               .max_length = cap};
    const std::size_t labels = options.model->config().num_labels();
    const std::int64_t pad = options.tokenizer->pad_token_id();
    std::vector<Encoding> encodings;
    for (std::size_t b = 0; b < texts.size(); b += batch_size) {
      const std::size_t n = std::min(batch_size, texts.size() - b);
      encodings.clear();
      std::size_t length = 0;
      bool any_text_token = false;
      for (std::size_t i = 0; i < n; ++i) {
        encodings.push_back((*options.tokenizer)(texts[b + i], encode));
        const Encoding& enc = encodings.back();
        if (enc.num_truncated_tokens > 0) {
          logger->warn(
              "A text of {} tokens was cut to the model's {}; the {} tokens after the cut are "
              "not analysed",
              enc.input_ids.size() + enc.num_truncated_tokens, *cap, enc.num_truncated_tokens);
        }
        length = std::max(length, enc.input_ids.size());
        any_text_token = any_text_token ||
                         std::find(enc.special_tokens_mask.begin(), enc.special_tokens_mask.end(),
                                   0) != enc.special_tokens_mask.end();
      }
      if (!any_text_token) continue;  // nothing a prediction could cover

      c10::InferenceMode guard;
      const auto rows = static_cast<std::int64_t>(n);
      const auto cols = static_cast<std::int64_t>(length);
      at::Tensor ids = at::full({rows, cols}, pad, at::kLong);
      at::Tensor mask = at::zeros({rows, cols}, at::kLong);
      auto* id_data = ids.data_ptr<std::int64_t>();
      auto* mask_data = mask.data_ptr<std::int64_t>();
      for (std::size_t i = 0; i < n; ++i) {
        const auto& enc = encodings[i];
        std::copy(enc.input_ids.begin(), enc.input_ids.end(), id_data + i * length);
        std::fill_n(mask_data + i * length, enc.input_ids.size(), std::int64_t{1});
      }
      const at::Tensor logits = options.model->forward(ids, mask);
      const at::Tensor probs = logits.to(at::kFloat).softmax(-1).contiguous();
      const float* data = probs.data_ptr<float>();
      for (std::size_t i = 0; i < n; ++i) {
        results[b + i] = aggregate(encodings[i], data + i * length * labels, labels);
      }
    }
    return results;
  }
};

TokenClassificationPipeline::TokenClassificationPipeline(PipelineOptions options)
    : impl_(std::make_unique<Impl>()) {
  if (!options.model) throw std::invalid_argument("a token-classification pipeline needs a model");
  if (!options.tokenizer) {
    throw std::invalid_argument("a token-classification pipeline needs a tokenizer");
  }
  if (options.framework != "pt") {
    throw std::invalid_argument("framework \"" + options.framework +
                                "\" is not available; only \"pt\" (libtorch) is");
  }
  check_cpu(options.device);
  if (options.batch_size == 0) throw std::invalid_argument("batch_size must be at least 1");
  impl_->strategy = parse_strategy(options.aggregation_strategy);
  impl_->ignore_labels = options.ignore_labels.value_or(std::vector<std::string>{"O"});
  impl_->options = std::move(options);
  impl_->logger = nubo_core::LoggerManager().get_logger("nubo_transformers.pipelines");
}

TokenClassificationPipeline::~TokenClassificationPipeline() = default;

std::vector<Prediction> TokenClassificationPipeline::operator()(std::string_view text) const {
  return std::move(impl_->run({text}, 1).front());
}

std::vector<std::vector<Prediction>> TokenClassificationPipeline::operator()(
    const std::vector<std::string>& texts, std::optional<std::size_t> batch_size) const {
  const std::size_t size = batch_size.value_or(impl_->options.batch_size);
  if (size == 0) throw std::invalid_argument("batch_size must be at least 1");
  return impl_->run(std::vector<std::string_view>(texts.begin(), texts.end()), size);
}

const std::shared_ptr<TokenClassificationModel>& TokenClassificationPipeline::model()
    const noexcept {
  return impl_->options.model;
}

const std::shared_ptr<const PreTrainedTokenizerBase>& TokenClassificationPipeline::tokenizer()
    const noexcept {
  return impl_->options.tokenizer;
}

const std::string& TokenClassificationPipeline::aggregation_strategy() const noexcept {
  return impl_->options.aggregation_strategy;
}

const std::vector<std::string>& TokenClassificationPipeline::ignore_labels() const noexcept {
  return impl_->ignore_labels;
}

std::shared_ptr<TokenClassificationPipeline> pipeline(std::string_view task,
                                                      PipelineOptions options) {
  if (task != "ner" && task != "token-classification") {
    throw std::invalid_argument("task \"" + std::string(task) +
                                "\" is not available; only \"ner\" (token-classification) is");
  }
  return std::make_shared<TokenClassificationPipeline>(std::move(options));
}

}  // namespace nubo_transformers
