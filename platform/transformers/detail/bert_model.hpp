// BERT token classification built in libtorch from the weights of a Hugging Face model folder:
// word, position and token-type embeddings, the post-LayerNorm self-attention encoder with the
// padding mask, erf GELU feed-forward layers and the token classifier. Internal to the model
// layer; needs libtorch.
#pragma once

#include <ATen/ATen.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/transformers/model_config.hpp"
#include "platform/transformers/weight_files.hpp"

namespace nubo_transformers::detail {

// The weights of one BERT token classifier, as float tensors of their own, read from the weight
// files straight into them (so loading holds them once). `forward` may run on several threads at
// once; `to` must not run alongside it.
//
// The largest intermediate tensors of a forward pass (the stacked queries, keys and values, the
// attention scores and weights, the feed-forward activations: about 290 MB for a batch of 8
// inputs of 512 tokens on BERT-base) are written into buffers kept between calls, one set per
// forward pass running at the same time. Allocating them afresh maps new pages from the kernel
// for every layer of every batch, which cost more than a third of the time of batched inference.
class BertTokenClassifier {
 public:
  // Takes the tensors of `weights` that a BertForTokenClassification of `config` has, by their
  // standard names ("bert.embeddings.word_embeddings.weight", ..., "classifier.bias"; the
  // "bert." prefix may be absent, and "LayerNorm.gamma"/"beta" stand for "weight"/"bias").
  // Throws LoadError naming the file and tensor that is missing, of another shape or not of a
  // floating-point type.
  BertTokenClassifier(const PretrainedConfig& config, const WeightFiles& weights);
  ~BertTokenClassifier();

  // Returns the logits [batch, length, labels] for int64 `input_ids` and `attention_mask` of
  // shape [batch, length]; positions whose mask is 0 are not attended to. Throws
  // std::invalid_argument for ids outside the vocabulary or a length beyond the positions.
  at::Tensor forward(const at::Tensor& input_ids, const at::Tensor& attention_mask) const;

  // Converts every weight to `type`.
  void to(at::ScalarType type);
  // Returns the weights' element type.
  at::ScalarType dtype() const;

 private:
  struct Layer {
    at::Tensor qkv_weight, qkv_bias;  // query, key and value stacked: one product per layer
    at::Tensor attention_out_weight, attention_out_bias;
    at::Tensor attention_norm_weight, attention_norm_bias;
    at::Tensor intermediate_weight, intermediate_bias;
    at::Tensor output_weight, output_bias;
    at::Tensor output_norm_weight, output_norm_bias;
  };
  // Buffers of one forward pass, grown to the largest sizes seen.
  struct Workspace {
    at::Tensor qkv, scores, weights, intermediate;
  };
  std::vector<at::Tensor*> all_tensors();
  std::unique_ptr<Workspace> take_workspace() const;
  void give_back(std::unique_ptr<Workspace> workspace) const;

  std::int64_t hidden_ = 0;
  std::int64_t heads_ = 0;
  double eps_ = 1e-12;
  at::Tensor word_embeddings_, position_embeddings_, token_type_embeddings_;
  at::Tensor embedding_norm_weight_, embedding_norm_bias_;
  std::vector<Layer> layers_;
  at::Tensor classifier_weight_, classifier_bias_;
  mutable std::mutex workspaces_mutex_;
  mutable std::vector<std::unique_ptr<Workspace>> workspaces_;
};

}  // namespace nubo_transformers::detail
