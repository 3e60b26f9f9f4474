#include "platform/transformers/pipelines.hpp"

#include <stdexcept>

namespace nubo_transformers {

struct TokenClassificationPipeline::Impl {
  PipelineOptions options;
  std::vector<std::string> ignore_labels;
};

TokenClassificationPipeline::TokenClassificationPipeline(PipelineOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}
TokenClassificationPipeline::~TokenClassificationPipeline() = default;

std::vector<Prediction> TokenClassificationPipeline::operator()(std::string_view) const {
  throw std::logic_error("the ner pipeline is not built yet");
}
std::vector<std::vector<Prediction>> TokenClassificationPipeline::operator()(
    const std::vector<std::string>&, std::optional<std::size_t>) const {
  throw std::logic_error("the ner pipeline is not built yet");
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

std::shared_ptr<TokenClassificationPipeline> pipeline(std::string_view, PipelineOptions options) {
  return std::make_shared<TokenClassificationPipeline>(std::move(options));
}

}  // namespace nubo_transformers
