// The model libraries of this build as the back-end manager reaches them: the tokenizer, the
// token-classification model and the "ner" pipeline of the libtorch model layer, when the build
// has it. Internal to the recognizers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/recognizer/pipeline_backends.hpp"

namespace nubo_privacy::pii_detector::recognizer::detail {

// Fills the tokenizer, model and pipeline entries of `environment`, marks the transformers
// library as located and sets the device checks, when the build has libtorch; does nothing
// otherwise.
void install_transformers_libraries(BackendEnvironment& environment);

// The tokenizer of one model as every recognizer and pipeline of that model sees it: each
// operation runs under the model's re-entrant tokenizer lock, so the chunker's and the pipeline's
// tokenizations never overlap and a nested call on one thread does not block.
class LockedTokenizer : public ModelTokenizer {
 public:
  LockedTokenizer(std::shared_ptr<ModelTokenizer> inner, std::shared_ptr<std::recursive_mutex> lock)
      : inner_(std::move(inner)), lock_(std::move(lock)) {}

  std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> offset_mapping(
      std::u32string_view text) override {
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    return inner_->offset_mapping(text);
  }
  std::int64_t num_special_tokens_to_add(bool pair) override {
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    return inner_->num_special_tokens_to_add(pair);
  }
  std::optional<std::int64_t> model_max_length() const override {
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    return inner_->model_max_length();
  }
  void set_model_max_length(std::optional<std::int64_t> length) override {
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    inner_->set_model_max_length(length);
  }
  void set_truncation_side(const std::string& side) override {
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    inner_->set_truncation_side(side);
  }

  const std::shared_ptr<ModelTokenizer>& inner() const noexcept { return inner_; }
  const std::shared_ptr<std::recursive_mutex>& lock() const noexcept { return lock_; }

 private:
  std::shared_ptr<ModelTokenizer> inner_;
  std::shared_ptr<std::recursive_mutex> lock_;
};

// One recognizer's view of a model's shared tokenizer: encodings come from the shared one (under
// its lock); the maximum length and truncation side are the recognizer's own, so no recognizer's
// chunks are ever cut by a length another recognizer of the same model set.
class RecognizerTokenizer : public ModelTokenizer {
 public:
  explicit RecognizerTokenizer(std::shared_ptr<ModelTokenizer> shared)
      : shared_(std::move(shared)), max_length_(shared_->model_max_length()) {}

  std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> offset_mapping(
      std::u32string_view text) override {
    return shared_->offset_mapping(text);
  }
  std::int64_t num_special_tokens_to_add(bool pair) override {
    return shared_->num_special_tokens_to_add(pair);
  }
  std::optional<std::int64_t> model_max_length() const override {
    std::lock_guard<std::mutex> guard(mutex_);
    return max_length_;
  }
  void set_model_max_length(std::optional<std::int64_t> length) override {
    std::lock_guard<std::mutex> guard(mutex_);
    max_length_ = length;
  }
  void set_truncation_side(const std::string& side) override {
    std::lock_guard<std::mutex> guard(mutex_);
    truncation_side_ = side;
  }
  std::string truncation_side() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return truncation_side_;
  }

  const std::shared_ptr<ModelTokenizer>& shared() const noexcept { return shared_; }

 private:
  std::shared_ptr<ModelTokenizer> shared_;
  mutable std::mutex mutex_;
  std::optional<std::int64_t> max_length_;
  std::string truncation_side_ = "right";
};

}  // namespace nubo_privacy::pii_detector::recognizer::detail
