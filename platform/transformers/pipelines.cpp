/*
 * Runs token classification by encoding each text, padding each batch of encodings into id and
 * mask tensors for one forward pass, and turning each text's rows of logits into predictions in
 * Impl::aggregate. The constructor checks the options, parses the strategy, and builds per-label
 * tables that aggregate reads on every call: whether a label begins an entity, its entity type,
 * and whether it is ignored. After construction Impl is only read, so the const call operators
 * share it. Each call keeps its own encodings, tensors and buffers.
 */
#include "platform/transformers/pipelines.hpp"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "platform/nubo_core/logging.hpp"
#include "platform/transformers/errors.hpp"

namespace nubo_transformers {

namespace {

enum class Strategy { kNone, kSimple, kFirst, kAverage, kMax };

// Lowercases `name` in place, ASCII A to Z only (adding 32 turns 'A' into 'a'), so the caller's
// string keeps the lowercase form. The constructor relies on this: aggregation_strategy() returns
// lowercase. Any other name throws.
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

// Only the index -1 or the name "cpu" passes; any other index or name throws. When the variant
// does not hold an integer, it is read as a string.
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
  // A label without a prefix, such as "O", is its own type and never begins an entity.
  return {false, label};
}

// A token of the text with its label probabilities (a row of the batch's probabilities).
struct PreEntity {
  std::size_t index;  // in the encoded sequence
  std::int64_t id;
  // The token's row of `labels` logits, pointing into the batch's float tensor; it is read only
  // inside aggregate, while run holds that tensor.
  const float* logits;
  std::size_t best;  // the most probable label
  // start and end are the token's offsets as the tokenizer's offset_mapping gives them.
  std::size_t start;
  std::size_t end;
  // True when the token has the same word id as the text token before it; special tokens are
  // skipped, so they neither start nor split a word.
  bool is_subword;
};

// What gets a label: a token (strategies none and simple) or a word (the others), as the range
// [first, last) of PreEntity indices.
struct Unit {
  std::size_t first;
  std::size_t last;
  // The chosen label id.
  std::size_t label;
  // The unit's probability, or kLater when it is to be taken from the unit's first token.
  double score;
};

// Writes the softmax of x[0..n) to out. Subtracting the maximum keeps every exp argument at or
// below 0, so exp cannot overflow, and the result is unchanged. Example: x = {2, 0} gives exps {1,
// 0.135}, sum 1.135, out {0.881, 0.119}.
void softmax(const float* x, std::size_t n, float* out) {
  const float top = *std::max_element(x, x + n);
  float sum = 0.0F;
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = std::exp(x[i] - top);
    sum += out[i];
  }
  for (std::size_t i = 0; i < n; ++i) out[i] /= sum;
}

// Ties go to the lower index, so equal logits pick the lower label id.
std::size_t argmax(const float* scores, std::size_t n) {
  return static_cast<std::size_t>(std::max_element(scores, scores + n) - scores);
}

// The probability of label `best` of a row of logits, the row's largest value:
// 1 / sum(exp(x - max)), without the rest of the softmax.
float best_probability(const float* x, std::size_t n, std::size_t best) {
  // Example: x = {2, 0}, best 0 gives sum = 1 + exp(-2) ≈ 1.135 and a result of 0.881, the same as
  // the full softmax. Because x[best] is the maximum, each term is at most 1 and the sum at least
  // 1, so the result lies in (0, 1].
  float sum = 0.0F;
  for (std::size_t i = 0; i < n; ++i) sum += std::exp(x[i] - x[best]);
  return 1.0F / sum;
}

}  // namespace

// Filled once by the constructor and only read afterwards.
struct TokenClassificationPipeline::Impl {
  PipelineOptions options;
  Strategy strategy = Strategy::kNone;
  std::vector<std::string> ignore_labels;
  std::shared_ptr<spdlog::logger> logger;

  // An exact, case-sensitive match against the ignore list; it is used for full labels and for
  // type names.
  bool ignored(std::string_view label) const {
    return std::find(ignore_labels.begin(), ignore_labels.end(), label) != ignore_labels.end();
  }

  // The longest sequence the model may be given, special tokens included, if any is known.
  std::optional<std::size_t> max_length() const {
    // A missing or non-positive limit is left out. Example: tokenizer 512 and position table 514
    // give 512, a position table of 6 alone gives 6, and neither gives no limit, in which case run
    // does not truncate.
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

  // Per label id: whether it begins an entity, its entity type (an index into `types`), and
  // whether predictions of the label (strategy none) or of its type (grouped) are left out.
  std::vector<bool> label_begins;
  std::vector<std::size_t> label_type;
  std::vector<bool> label_ignored;
  // Entity type names in the order they first appear in id2label.
  std::vector<std::string> types;
  std::vector<bool> type_ignored;

  // Must run after ignore_labels and options are set, because it reads both. Example: id2label {O,
  // B-PER, I-PER} gives types {O, PER}, label_type {0, 1, 1} and label_begins {false, true,
  // false}; with the default list, the label O and the type O are both ignored.
  void index_labels() {
    for (const auto& label : options.model->config().id2label) {
      const auto [begins, type] = tag_of(label);
      auto it = std::find(types.begin(), types.end(), type);
      if (it == types.end()) {
        types.emplace_back(type);
        type_ignored.push_back(ignored(type));
        it = types.end() - 1;
      }
      label_begins.push_back(begins);
      label_type.push_back(static_cast<std::size_t>(it - types.begin()));
      label_ignored.push_back(ignored(label));
    }
  }

  // Strings are made only for the predictions that are kept: most tokens of a text are "O".
  // `logits` holds `labels` values per token of `enc`. Probabilities are computed here, for the
  // text tokens only and mostly just the best label's: libtorch's softmax over a last dimension
  // this small costs more than a tiny model's whole forward pass.
  std::vector<Prediction> aggregate(const Encoding& enc, const float* logits,
                                    std::size_t labels) const {
    const auto& id2label = options.model->config().id2label;
    const auto& tok = *options.tokenizer;
    std::vector<PreEntity> pre;
    pre.reserve(enc.input_ids.size());
    std::optional<std::size_t> previous_word;
    for (std::size_t j = 0; j < enc.input_ids.size(); ++j) {
      // Skipping a special token leaves previous_word at the last text token.
      if (enc.special_tokens_mask[j] != 0) continue;
      const auto [start, end] = (*enc.offset_mapping)[j];
      // The first text token is never a subword, because previous_word is still empty.
      const bool subword = previous_word && enc.word_ids[j] == previous_word;
      previous_word = enc.word_ids[j];
      // Logits are laid out token after token with `labels` values each, so token j's row starts
      // at j * labels.
      const float* row = logits + j * labels;
      pre.push_back({j, enc.input_ids[j], row, argmax(row, labels), start, end, subword});
    }
    // Probabilities are worked out only where a choice or a kept prediction needs them.
    auto probability = [&](std::size_t k) {
      return best_probability(pre[k].logits, labels, pre[k].best);
    };
    // Probabilities are never negative, so -1 cannot clash with a real score.
    constexpr double kLater = -1.0;  // a unit's score, when it is its first token's probability

    std::vector<Unit> units;
    units.reserve(pre.size());
    // Token strategies make each text token its own unit, with its argmax label.
    if (strategy == Strategy::kNone || strategy == Strategy::kSimple) {
      for (std::size_t k = 0; k < pre.size(); ++k) {
        units.push_back({k, k + 1, pre[k].best, kLater});
      }
    } else {
      std::vector<float> mean;
      std::vector<float> row;
      for (std::size_t w = 0; w < pre.size();) {
        // A word runs from w over every following subword token; e is one past its last token.
        std::size_t e = w + 1;
        while (e < pre.size() && pre[e].is_subword) ++e;
        std::size_t best = pre[w].best;
        double score = kLater;
        // A one-token word needs no choice and keeps its label with the first-token score; kFirst
        // always takes that path.
        if (strategy == Strategy::kMax && e > w + 1) {
          // kMax gives the word the label of its most probable token, and ties keep the earlier
          // token. Example: ja 0.6, ##kar 0.95, ##ta 0.7 give ##kar's label with score 0.95.
          score = probability(w);
          for (std::size_t k = w + 1; k < e; ++k) {
            if (const double p = probability(k); p > score) {
              best = pre[k].best;
              score = p;
            }
          }
        } else if (strategy == Strategy::kAverage && e > w + 1) {
          // kAverage sums each token's full softmax per label and divides by the token count. The
          // word takes the label with the highest mean, and that mean as its score. `mean` and
          // `row` are reused from word to word.
          mean.assign(labels, 0.0F);
          row.resize(labels);
          for (std::size_t k = w; k < e; ++k) {
            softmax(pre[k].logits, labels, row.data());
            for (std::size_t l = 0; l < labels; ++l) mean[l] += row[l];
          }
          for (auto& m : mean) m /= static_cast<float>(e - w);
          best = argmax(mean.data(), labels);
          score = mean[best];
        }
        units.push_back({w, e, best, score});
        w = e;
      }
    }

    // Resolves kLater only when asked, so a probability is computed only for units that reach a
    // kept prediction.
    auto score_of = [&](const Unit& u) {
      return u.score == kLater ? probability(u.first) : u.score;
    };
    std::vector<std::int64_t> ids;
    std::vector<Prediction> out;
    // Strategy none filters by the full label, so ignoring "B-PER" drops only those tokens.
    if (strategy == Strategy::kNone) {
      for (const auto& u : units) {
        if (label_ignored[u.label]) continue;
        const PreEntity& p = pre[u.first];
        Prediction pred;
        pred.entity_group = id2label[u.label];
        pred.score = score_of(u);
        // The word is the token as the vocabulary writes it, such as "##kar", not joined text.
        pred.word = tok.convert_ids_to_tokens({p.id}).front();
        pred.start = p.start;
        pred.end = p.end;
        pred.entity = id2label[u.label];
        pred.index = p.index;
        out.push_back(std::move(pred));
      }
      return out;
    }
    // A unit joins the group before it when it names the same type and does not begin an
    // entity.
    for (std::size_t g = 0; g < units.size();) {
      const std::size_t type = label_type[units[g].label];
      std::size_t e = g + 1;
      while (e < units.size() && !label_begins[units[e].label] &&
             label_type[units[e].label] == type) {
        ++e;
      }
      // Grouped strategies filter by type name, so "PER" drops groups of B-PER and I-PER units
      // alike. An ignored group is still consumed, so grouping goes on after it. Example: B-PER
      // I-PER I-LOC B-LOC I-LOC gives [PER PER] [LOC] [LOC LOC], because a new type starts a group
      // even without B-.
      if (!type_ignored[type]) {
        double sum = 0.0;
        // The score is the unweighted mean of the unit scores: 0.95 and 0.85 give 0.9.
        for (std::size_t k = g; k < e; ++k) sum += score_of(units[k]);
        // One conversion of the group's ids; words are joined from their pieces first when the
        // units are words.
        ids.clear();
        // A group's tokens are contiguous in `pre`, from its first unit's first token to its last
        // unit's last token.
        for (std::size_t k = units[g].first; k < units[e - 1].last; ++k) ids.push_back(pre[k].id);
        std::vector<std::string> pieces = tok.convert_ids_to_tokens(ids);
        // Word strategies join each word's pieces first (ja, ##kar, ##ta into jakarta) and then
        // join the words. Simple joins the token strings directly, so a group holding only ##kar
        // keeps its prefix.
        if (strategy != Strategy::kSimple) {
          std::vector<std::string> words;
          const std::size_t base = units[g].first;
          for (std::size_t k = g; k < e; ++k) {
            words.push_back(tok.convert_tokens_to_string(std::vector<std::string>(
                pieces.begin() + static_cast<std::ptrdiff_t>(units[k].first - base),
                pieces.begin() + static_cast<std::ptrdiff_t>(units[k].last - base))));
          }
          pieces = std::move(words);
        }
        Prediction pred;
        pred.entity_group = types[type];
        pred.score = sum / static_cast<double>(e - g);
        pred.word = tok.convert_tokens_to_string(pieces);
        // The span runs from the first token's start to the last token's end, so it includes any
        // spaces between them.
        pred.start = pre[units[g].first].start;
        pred.end = pre[units[e - 1].last - 1].end;
        out.push_back(std::move(pred));
      }
      g = e;
    }
    return out;
  }

  std::vector<std::vector<Prediction>> run(const std::vector<std::string_view>& texts,
                                           std::size_t batch_size) const {
    // Sized up front so each text's slot is known by index; a batch skipped below leaves empty
    // lists.
    std::vector<std::vector<Prediction>> results(texts.size());
    const auto cap = max_length();
    // Truncation is asked for only when a limit is known; otherwise texts reach the model whole.
    const EncodeOptions encode{.add_special_tokens = true,
                               .return_offsets_mapping = true,
                               .truncation = cap.has_value(),
                               .max_length = cap};
    const std::size_t labels = options.model->config().num_labels();
    const std::int64_t pad = options.tokenizer->pad_token_id();
    std::vector<Encoding> encodings;
    for (std::size_t b = 0; b < texts.size(); b += batch_size) {
      // The last batch may be shorter: 7 texts at batch size 3 give 3, 3 and 1.
      const std::size_t n = std::min(batch_size, texts.size() - b);
      encodings.clear();
      std::size_t length = 0;
      bool any_text_token = false;
      for (std::size_t i = 0; i < n; ++i) {
        encodings.push_back((*options.tokenizer)(texts[b + i], encode));
        const Encoding& enc = encodings.back();
        const std::size_t tokens = enc.input_ids.size();
        // aggregate indexes these four arrays by token position, so each needs one entry per
        // token. A tokenizer that leaves any out is refused before the model runs.
        if (!enc.offset_mapping || enc.offset_mapping->size() != tokens ||
            enc.special_tokens_mask.size() != tokens || enc.word_ids.size() != tokens) {
          throw std::invalid_argument(
              "the tokenizer gave an encoding without an offset, special-token mark and word "
              "for every token");
        }
        if (enc.num_truncated_tokens > 0) {
          logger->warn(
              "A text of {} tokens was cut to the model's {}; the {} tokens after the cut are "
              "not analysed",
              enc.input_ids.size() + enc.num_truncated_tokens, *cap, enc.num_truncated_tokens);
        }
        // Rows are padded to the longest encoding of this batch, not to the limit.
        length = std::max(length, enc.input_ids.size());
        any_text_token = any_text_token ||
                         std::find(enc.special_tokens_mask.begin(), enc.special_tokens_mask.end(),
                                   0) != enc.special_tokens_mask.end();
      }
      // The batch is skipped only when every text in it encodes to special tokens alone; if one
      // text has a text token, the whole batch runs.
      if (!any_text_token) continue;  // nothing a prediction could cover

      // Turns off autograd tracking for the forward pass and the tensors it makes.
      c10::InferenceMode guard;
      const auto rows = static_cast<std::int64_t>(n);
      const auto cols = static_cast<std::int64_t>(length);
      at::Tensor ids = at::empty({rows, cols}, at::kLong);
      at::Tensor mask = at::empty({rows, cols}, at::kLong);
      auto* id_data = ids.data_ptr<std::int64_t>();
      auto* mask_data = mask.data_ptr<std::int64_t>();
      // Each row holds the ids followed by pad ids, and a mask of 1 for real tokens and 0 for
      // padding. Example: lengths 4 and 6 give a 2 by 6 tensor whose first mask row is 1 1 1 1 0
      // 0.
      for (std::size_t i = 0; i < n; ++i) {
        const auto& enc = encodings[i];
        const std::size_t used = enc.input_ids.size();
        std::copy(enc.input_ids.begin(), enc.input_ids.end(), id_data + i * length);
        std::fill(id_data + i * length + used, id_data + (i + 1) * length, pad);
        std::fill_n(mask_data + i * length, used, std::int64_t{1});
        std::fill(mask_data + i * length + used, mask_data + (i + 1) * length, std::int64_t{0});
      }
      const at::Tensor logits = options.model->forward(ids, mask);
      // Made float and contiguous so the raw pointer reads row-major as [n, length, labels]. Text
      // i starts at i * length * labels, and aggregate reads only its first input_ids.size() rows,
      // never the padding.
      const at::Tensor values = logits.to(at::kFloat).contiguous();
      const float* data = values.data_ptr<float>();
      for (std::size_t i = 0; i < n; ++i) {
        results[b + i] = aggregate(encodings[i], data + i * length * labels, labels);
      }
    }
    return results;
  }
};

// The checks run before `options` is moved. The strategy is parsed from the options' own string,
// which parse_strategy lowercases, so the stored copy is lowercase.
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
  // No list means {"O"}; an empty list keeps every label, O included.
  impl_->ignore_labels = options.ignore_labels.value_or(std::vector<std::string>{"O"});
  impl_->options = std::move(options);
  // Runs after `options` and ignore_labels are stored, because it reads both.
  impl_->index_labels();
  impl_->logger = nubo_core::LoggerManager().get_logger("nubo_transformers.pipelines");
}

TokenClassificationPipeline::~TokenClassificationPipeline() = default;

std::vector<Prediction> TokenClassificationPipeline::operator()(std::string_view text) const {
  // A single text is a batch of one, and run returns one list per text, so front() exists.
  return std::move(impl_->run({text}, 1).front());
}

std::vector<std::vector<Prediction>> TokenClassificationPipeline::operator()(
    const std::vector<std::string>& texts, std::optional<std::size_t> batch_size) const {
  // A per-call batch size overrides the stored one; 0 is refused here too, because the constructor
  // checked only the stored size.
  const std::size_t size = batch_size.value_or(impl_->options.batch_size);
  if (size == 0) throw std::invalid_argument("batch_size must be at least 1");
  // The views point into `texts`, which outlives the run call.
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
  // Lowercase, as parse_strategy left it.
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
