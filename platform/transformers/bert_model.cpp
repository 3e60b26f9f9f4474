/*
 * Loads the weights of one BERT token classifier from checkpoint files into float tensors and runs
 * its forward pass with ATen operators. A local WeightTaker resolves each tensor name, checks its
 * shape and floating-point type, and reads it into a tensor the constructor allocated. Query, key
 * and value are written into three row ranges of one stacked tensor per layer. forward checks the
 * input, borrows a Workspace of reusable buffers from a mutex-guarded pool, and gives it back
 * through a small RAII holder. to and dtype act on the weight list that all_tensors gathers.
 */
#include "platform/transformers/detail/bert_model.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#include "platform/transformers/errors.hpp"

namespace nubo_transformers::detail {

namespace {

// Integer and any other storage types give nullopt, so take_into refuses them with a LoadError.
std::optional<at::ScalarType> scalar_type_of(StorageType type) {
  switch (type) {
    case StorageType::kF32:
      return at::kFloat;
    case StorageType::kF16:
      return at::kHalf;
    case StorageType::kBF16:
      return at::kBFloat16;
    case StorageType::kF64:
      return at::kDouble;
    default:
      return std::nullopt;
  }
}

// Formats a shape for error messages: {3, 8} gives "[3, 8]", and an empty shape gives "[]".
std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(shape[i]);
  }
  return out + "]";
}

// Finds the tensors of one BertForTokenClassification by name and turns them into float tensors.
class WeightTaker {
 public:
  explicit WeightTaker(const WeightFiles& weights) : weights_(weights) {
    // The prefix is decided once per checkpoint by probing the word embeddings. A checkpoint saved
    // from the full classifier has "bert." before every encoder tensor; a bare encoder has no
    // prefix.
    prefix_ = weights.find("bert.embeddings.word_embeddings.weight") != nullptr ? "bert." : "";
  }

  // Returns the float tensor `name` below the model's prefix ("embeddings.word_embeddings.weight"),
  // or the full name when `prefixed` is false.
  at::Tensor take(const std::string& name, const std::vector<std::int64_t>& shape,
                  bool prefixed = true) const {
    // at::empty leaves the memory uninitialised; take_into overwrites every element or throws.
    at::Tensor out = at::empty(shape, at::kFloat);
    take_into(out, name, prefixed);
    return out;
  }

  // Fills `out`, a contiguous float tensor of the shape the model needs, with the tensor `name`.
  void take_into(at::Tensor out, const std::string& name, bool prefixed = true) const {
    std::string full = (prefixed ? prefix_ : "") + name;
    const WeightTensor* w = weights_.find(full);
    // Checkpoints written before LayerNorm's parameters were renamed call them gamma and beta.
    if (w == nullptr && full.ends_with("LayerNorm.weight")) {
      w = weights_.find(full.substr(0, full.size() - 6) + "gamma");
      if (w != nullptr) full = full.substr(0, full.size() - 6) + "gamma";
    } else if (w == nullptr && full.ends_with("LayerNorm.bias")) {
      w = weights_.find(full.substr(0, full.size() - 4) + "beta");
      if (w != nullptr) full = full.substr(0, full.size() - 4) + "beta";
    }
    // Looked up before the null check, so the missing-tensor message can name a file as well.
    const std::string& file = weights_.file_of(full);
    if (w == nullptr) {
      throw LoadError("the weights in " + file + " lack the tensor \"" + full +
                      "\", which a BERT token classifier needs");
    }
    // The expected shape is read from `out`, so the narrowed qkv rows are checked the same way as
    // whole tensors.
    const std::vector<std::int64_t> shape(out.sizes().begin(), out.sizes().end());
    if (w->shape != shape) {
      throw LoadError("the weight file " + file + ": the tensor \"" + full + "\" has the shape " +
                      shape_text(w->shape) + " where config.json needs " + shape_text(shape));
    }
    const std::optional<at::ScalarType> type = scalar_type_of(w->type);
    if (!type) {
      throw LoadError("the weight file " + file + ": the tensor \"" + full + "\" is of type " +
                      std::string(storage_type_name(w->type)) + ", not a floating-point type");
    }
    const std::int64_t numel = w->numel();
    // An empty tensor has nothing to read; returning also skips the span arithmetic below, where
    // shape[i] - 1 would be negative.
    if (numel == 0) return;
    const std::size_t size = element_size(w->type);
    // The tensor's offset counts elements; times the element size it gives bytes, so an F16 tensor
    // at offset 10 starts at byte 20.
    const auto first = static_cast<std::size_t>(w->offset) * size;
    // A contiguous float tensor, as checkpoints hold nearly all of them, is read from the file
    // straight into the model's memory: the weights are held once while loading, not twice.
    if (*type == at::kFloat && w->is_contiguous()) {
      weights_.read_storage(
          *w, first,
          {static_cast<std::byte*>(out.data_ptr()), static_cast<std::size_t>(numel) * size});
      return;
    }
    // Other types and views are read into a buffer of the range they address, then converted.
    std::int64_t last = 0;
    // Computes the number of elements the strided view spans: the sum of (size - 1) * stride, plus
    // one. A transposed [2, 3] view with strides [1, 2] gives last = 1 + 4 = 5, so 6 elements are
    // read.
    for (std::size_t i = 0; i < shape.size(); ++i) last += (shape[i] - 1) * w->strides[i];
    const std::int64_t range = last + 1;
    at::Tensor raw = at::empty({range}, *type);
    weights_.read_storage(
        *w, first,
        {static_cast<std::byte*>(raw.data_ptr()), static_cast<std::size_t>(range) * size});
    // copy_ converts to float and writes through `out`, which may be a view into a larger stacked
    // tensor.
    out.copy_(raw.as_strided(shape, w->strides));
  }

 private:
  // Held by reference, so the WeightFiles must outlive the taker; the constructor uses it only
  // while loading.
  const WeightFiles& weights_;
  std::string prefix_;
};

}  // namespace

BertTokenClassifier::BertTokenClassifier(const PretrainedConfig& config,
                                         const WeightFiles& weights) {
  // These config fields are dereferenced without checks, so they must already be set when the
  // constructor runs.
  const std::int64_t h = *config.hidden_size;
  const std::int64_t inter = *config.intermediate_size;
  hidden_ = h;
  heads_ = *config.num_attention_heads;
  eps_ = config.layer_norm_eps;
  const WeightTaker w(weights);
  word_embeddings_ = w.take("embeddings.word_embeddings.weight", {*config.vocab_size, h});
  position_embeddings_ =
      w.take("embeddings.position_embeddings.weight", {*config.max_position_embeddings, h});
  token_type_embeddings_ =
      w.take("embeddings.token_type_embeddings.weight", {*config.type_vocab_size, h});
  embedding_norm_weight_ = w.take("embeddings.LayerNorm.weight", {h});
  embedding_norm_bias_ = w.take("embeddings.LayerNorm.bias", {h});
  for (std::int64_t i = 0; i < *config.num_hidden_layers; ++i) {
    const std::string p = "encoder.layer." + std::to_string(i) + ".";
    Layer layer;
    // Query, key and value are read into their rows of one stacked tensor.
    layer.qkv_weight = at::empty({3 * h, h}, at::kFloat);
    layer.qkv_bias = at::empty({3 * h}, at::kFloat);
    const char* parts[] = {"query", "key", "value"};
    for (std::int64_t k = 0; k < 3; ++k) {
      const std::string part = p + "attention.self." + parts[k];
      // take_into fills the narrowed view in place, so the stacked tensor is written directly.
      w.take_into(layer.qkv_weight.narrow(0, k * h, h), part + ".weight");
      w.take_into(layer.qkv_bias.narrow(0, k * h, h), part + ".bias");
    }
    layer.attention_out_weight = w.take(p + "attention.output.dense.weight", {h, h});
    layer.attention_out_bias = w.take(p + "attention.output.dense.bias", {h});
    layer.attention_norm_weight = w.take(p + "attention.output.LayerNorm.weight", {h});
    layer.attention_norm_bias = w.take(p + "attention.output.LayerNorm.bias", {h});
    layer.intermediate_weight = w.take(p + "intermediate.dense.weight", {inter, h});
    layer.intermediate_bias = w.take(p + "intermediate.dense.bias", {inter});
    layer.output_weight = w.take(p + "output.dense.weight", {h, inter});
    layer.output_bias = w.take(p + "output.dense.bias", {h});
    layer.output_norm_weight = w.take(p + "output.LayerNorm.weight", {h});
    layer.output_norm_bias = w.take(p + "output.LayerNorm.bias", {h});
    layers_.push_back(std::move(layer));
  }
  const auto labels = static_cast<std::int64_t>(config.num_labels());
  // The classifier sits at the top level of the checkpoint, outside the "bert." prefix, so it is
  // looked up unprefixed.
  classifier_weight_ = w.take("classifier.weight", {labels, h}, false);
  classifier_bias_ = w.take("classifier.bias", {labels}, false);
}

BertTokenClassifier::~BertTokenClassifier() = default;

// Pointers into layers_ stay valid only while layers_ is not resized.
std::vector<at::Tensor*> BertTokenClassifier::all_tensors() {
  std::vector<at::Tensor*> out = {&word_embeddings_,       &position_embeddings_,
                                  &token_type_embeddings_, &embedding_norm_weight_,
                                  &embedding_norm_bias_,   &classifier_weight_,
                                  &classifier_bias_};
  for (Layer& l : layers_) {
    for (at::Tensor* t : {&l.qkv_weight, &l.qkv_bias, &l.attention_out_weight,
                          &l.attention_out_bias, &l.attention_norm_weight, &l.attention_norm_bias,
                          &l.intermediate_weight, &l.intermediate_bias, &l.output_weight,
                          &l.output_bias, &l.output_norm_weight, &l.output_norm_bias}) {
      out.push_back(t);
    }
  }
  return out;
}

void BertTokenClassifier::to(at::ScalarType type) {
  // Workspace buffers keep their old type until buffer_view sees the mismatch and reallocates
  // them.
  for (at::Tensor* t : all_tensors()) *t = t->to(type);
}

// The word embeddings stand for every weight, because `to` converts them all together.
at::ScalarType BertTokenClassifier::dtype() const { return word_embeddings_.scalar_type(); }

namespace {

// Returns a view of `shape` at the start of `buffer`, growing the buffer when it is too small.
at::Tensor buffer_view(at::Tensor& buffer, at::IntArrayRef shape, at::ScalarType type) {
  std::int64_t numel = 1;
  for (std::int64_t d : shape) numel *= d;
  // Buffers only grow. A smaller request reuses the start of the existing buffer, and a new type
  // forces a new allocation.
  if (!buffer.defined() || buffer.numel() < numel || buffer.scalar_type() != type) {
    buffer = at::empty({numel}, at::TensorOptions().dtype(type));
  }
  // narrow keeps the leading elements of the 1-D buffer contiguous, which `view` requires.
  return buffer.narrow(0, 0, numel).view(shape);
}

}  // namespace

std::unique_ptr<BertTokenClassifier::Workspace> BertTokenClassifier::take_workspace() const {
  std::lock_guard<std::mutex> lock(workspaces_mutex_);
  // Each concurrent forward pass gets its own Workspace; one is created only when the pool is
  // empty.
  if (workspaces_.empty()) return std::make_unique<Workspace>();
  std::unique_ptr<Workspace> w = std::move(workspaces_.back());
  workspaces_.pop_back();
  return w;
}

void BertTokenClassifier::give_back(std::unique_ptr<Workspace> workspace) const {
  std::lock_guard<std::mutex> lock(workspaces_mutex_);
  // Returned workspaces stay in the pool until the model is destroyed.
  workspaces_.push_back(std::move(workspace));
}

at::Tensor BertTokenClassifier::forward(const at::Tensor& input_ids,
                                        const at::Tensor& attention_mask) const {
  const std::int64_t batch = input_ids.size(0);
  const std::int64_t length = input_ids.size(1);
  // Position embeddings are sliced to `length`, so longer inputs have no row and are refused. With
  // 16 positions, 17 tokens throw.
  if (length > position_embeddings_.size(0)) {
    throw std::invalid_argument("an input of " + std::to_string(length) +
                                " tokens is longer than the model's " +
                                std::to_string(position_embeddings_.size(0)) + " positions");
  }
  // Skipped when there are no ids, because an empty tensor has no minimum or maximum.
  if (input_ids.numel() > 0) {
    const auto [low, high] = at::aminmax(input_ids);
    if (low.item<std::int64_t>() < 0 || high.item<std::int64_t>() >= word_embeddings_.size(0)) {
      throw std::invalid_argument("a token id lies outside the model's vocabulary of " +
                                  std::to_string(word_embeddings_.size(0)));
    }
  }
  // Integer division; BERT-base gives 768 / 12 = 64 per head.
  const std::int64_t head_size = hidden_ / heads_;
  const std::int64_t rows = batch * length;
  const auto type = word_embeddings_.scalar_type();
  // The destructor returns the workspace to the pool even when a call below throws.
  struct Returned {
    const BertTokenClassifier& model;
    std::unique_ptr<Workspace> w;
    ~Returned() { model.give_back(std::move(w)); }
  } held{*this, take_workspace()};
  Workspace& ws = *held.w;

  at::Tensor x = at::embedding(word_embeddings_, input_ids);
  x.add_(position_embeddings_.narrow(0, 0, length).unsqueeze(0));
  // Every token gets the embedding of token type 0.
  x.add_(token_type_embeddings_[0]);
  x = at::layer_norm(x, {hidden_}, embedding_norm_weight_, embedding_norm_bias_, eps_)
          .view({rows, hidden_});

  // Masked keys get the type's lowest value added to their scores, so their softmax weight is 0.
  const at::Tensor mask_bias =
      ((1 - attention_mask.to(type)) * std::numeric_limits<float>::lowest())
          .view({batch, 1, 1, length});
  // For a head size of 64 the scale is 0.125.
  const double scale = 1.0 / std::sqrt(static_cast<double>(head_size));
  for (const Layer& layer : layers_) {
    at::Tensor qkv = buffer_view(ws.qkv, {rows, 3 * hidden_}, type);
    at::addmm_out(qkv, layer.qkv_bias, x, layer.qkv_weight.t());
    // [3, batch, heads, length, head size], each of the three made contiguous per head.
    const at::Tensor heads =
        qkv.view({batch, length, 3, heads_, head_size}).permute({2, 0, 3, 1, 4});
    // reshape copies the permuted, non-contiguous slices. This is what lets the qkv buffer be
    // overwritten by the next layer.
    const at::Tensor query = heads[0].reshape({batch * heads_, length, head_size});
    const at::Tensor key = heads[1].reshape({batch * heads_, length, head_size});
    const at::Tensor value = heads[2].reshape({batch * heads_, length, head_size});
    at::Tensor scores = buffer_view(ws.scores, {batch * heads_, length, length}, type);
    at::bmm_out(scores, query, key.transpose(1, 2));
    // The view to [batch, heads, length, length] lets the mask bias broadcast per batch row, in
    // place in the scores buffer.
    scores.view({batch, heads_, length, length}).mul_(scale).add_(mask_bias);
    at::Tensor weights = buffer_view(ws.weights, {batch * heads_, length, length}, type);
    // With the last argument false, the softmax keeps the weights' type instead of computing half
    // inputs in float.
    at::_softmax_out(weights, scores, -1, false);
    // The inverse permute puts the heads side by side again, giving [rows, hidden].
    const at::Tensor context = at::bmm(weights, value)
                                   .view({batch, heads_, length, head_size})
                                   .permute({0, 2, 1, 3})
                                   .reshape({rows, hidden_});
    at::Tensor attended =
        at::addmm(layer.attention_out_bias, context, layer.attention_out_weight.t());
    // The residual is added before the LayerNorm, which makes this a post-norm encoder.
    attended.add_(x);
    attended = at::layer_norm(attended, {hidden_}, layer.attention_norm_weight,
                              layer.attention_norm_bias, eps_);
    at::Tensor intermediate =
        buffer_view(ws.intermediate, {rows, layer.intermediate_weight.size(0)}, type);
    at::addmm_out(intermediate, layer.intermediate_bias, attended, layer.intermediate_weight.t());
    // at::gelu_ with its default approximation uses the exact erf form.
    at::gelu_(intermediate);
    at::Tensor output = at::addmm(layer.output_bias, intermediate, layer.output_weight.t());
    output.add_(attended);
    // x is replaced each layer; the buffers are rewritten by the next layer only after their
    // contents have been consumed.
    x = at::layer_norm(output, {hidden_}, layer.output_norm_weight, layer.output_norm_bias, eps_);
  }
  // The -1 takes the label count from the classifier's output width.
  return at::addmm(classifier_bias_, x, classifier_weight_.t()).view({batch, length, -1});
}

}  // namespace nubo_transformers::detail
