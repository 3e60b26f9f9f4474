/*
 * Adapts the libtorch model layer to the recognizer's tokenizer, model and pipeline interfaces,
 * and installs factories for them into a BackendEnvironment. A build without libtorch installs
 * nothing. Each factory wraps what the layer loads: LayerTokenizer, LayerModel and LayerPipeline.
 * The "ner" pipeline factory unwraps those objects again through dynamic casts, so it rejects any
 * model or tokenizer that these factories did not make. When the recognizer passes a locked
 * tokenizer, or its own view of one, layer_tokenizer builds a LockingLayerTokenizer. That wrapper
 * takes the model's shared recursive lock on each call and reads length and truncation side from
 * the view.
 */
#include "nubo_privacy/pii_detector/recognizer/detail/transformers_libraries.hpp"

#include "nubo_privacy/config.hpp"

#if NUBO_PRIVACY_WITH_TORCH
#include <stdexcept>
#include <string_view>

#include "platform/host/text.hpp"
#include "platform/transformers/backends.hpp"
#include "platform/transformers/model.hpp"
#include "platform/transformers/pipelines.hpp"
#include "platform/transformers/tokenizer.hpp"
#endif

namespace nubo_privacy::pii_detector::recognizer::detail {

#if !NUBO_PRIVACY_WITH_TORCH

// The environment keeps whatever entries it already had; later checks such as a null
// load_tokenizer see that no model library is present.
void install_transformers_libraries(BackendEnvironment&) {}

#else

namespace {

namespace tf = nubo_transformers;

// The model layer's tokenizer behind the recognizer's tokenizer interface.
class LayerTokenizer : public ModelTokenizer {
 public:
  // Ownership of the layer's tokenizer is shared with the code that loaded it.
  explicit LayerTokenizer(std::shared_ptr<tf::PreTrainedTokenizerBase> inner)
      : inner_(std::move(inner)) {}

  std::optional<std::vector<std::pair<std::int64_t, std::int64_t> > > offset_mapping(
      std::u32string_view text) override {
    // Special tokens and truncation are off, so the offsets cover every token of the whole text;
    // the code points are converted to UTF-8 first, and the offsets are passed on as the layer
    // gives them.
    const tf::Encoding encoding = (*inner_)(
        nubo_host::utf32_to_utf8(text),
        {.add_special_tokens = false, .return_offsets_mapping = true, .truncation = false});
    // A tokenizer that cannot report offsets yields nullopt, not an empty list, so a caller can
    // tell "no offsets" apart from "no tokens".
    if (!encoding.offset_mapping) return std::nullopt;
    std::vector<std::pair<std::int64_t, std::int64_t> > out;
    out.reserve(encoding.offset_mapping->size());
    for (const auto& [start, end] : *encoding.offset_mapping) {
      out.emplace_back(static_cast<std::int64_t>(start), static_cast<std::int64_t>(end));
    }
    return out;
  }
  std::int64_t num_special_tokens_to_add(bool pair) override {
    return static_cast<std::int64_t>(inner_->num_special_tokens_to_add(pair));
  }
  std::optional<std::int64_t> model_max_length() const override {
    return inner_->model_max_length();
  }
  void set_model_max_length(std::optional<std::int64_t> length) override {
    inner_->set_model_max_length(length);
  }
  void set_truncation_side(const std::string& side) override { inner_->set_truncation_side(side); }

  // Exposed so that layer_tokenizer can hand the unwrapped layer tokenizer to the layer's
  // pipeline.
  const std::shared_ptr<tf::PreTrainedTokenizerBase>& inner() const noexcept { return inner_; }

 private:
  std::shared_ptr<tf::PreTrainedTokenizerBase> inner_;
};

// The model layer's tokenizer as one recognizer's pipeline uses it: every operation under the
// model's tokenizer lock, so the pipeline's encoding and decoding never overlap with the
// chunker's, and the length and truncation side of that recognizer's view, not the shared
// tokenizer's.
class LockingLayerTokenizer : public tf::PreTrainedTokenizerBase {
 public:
  // `view` may be null; length and truncation side then go to the shared tokenizer, under the
  // lock.
  LockingLayerTokenizer(std::shared_ptr<tf::PreTrainedTokenizerBase> inner,
                        std::shared_ptr<std::recursive_mutex> lock,
                        std::shared_ptr<RecognizerTokenizer> view)
      : inner_(std::move(inner)), lock_(std::move(lock)), view_(std::move(view)) {}

  std::optional<std::int64_t> model_max_length() const override {
    // The view's length and side belong to this recognizer alone, so they are read and set without
    // the model lock.
    if (view_) return view_->model_max_length();
    Guard g(*lock_);
    return inner_->model_max_length();
  }
  void set_model_max_length(std::optional<std::int64_t> value) override {
    if (view_) return view_->set_model_max_length(value);
    Guard g(*lock_);
    inner_->set_model_max_length(value);
  }
  std::string truncation_side() const override {
    if (view_) return view_->truncation_side();
    Guard g(*lock_);
    return inner_->truncation_side();
  }
  void set_truncation_side(std::string_view side) override {
    if (view_) return view_->set_truncation_side(std::string(side));
    Guard g(*lock_);
    inner_->set_truncation_side(side);
  }
  std::size_t num_special_tokens_to_add(bool pair) const override {
    // Every other operation reaches the shared tokenizer only under the lock. Because the mutex is
    // recursive, a thread that already holds it can make these calls without blocking itself.
    Guard g(*lock_);
    return inner_->num_special_tokens_to_add(pair);
  }
  using tf::PreTrainedTokenizerBase::operator();
  tf::Encoding operator()(std::string_view text, const tf::EncodeOptions& options) const override {
    Guard g(*lock_);
    return (*inner_)(text, options);
  }
  std::vector<std::string> tokenize(std::string_view text) const override {
    Guard g(*lock_);
    return inner_->tokenize(text);
  }
  std::string decode(const std::vector<std::int64_t>& ids,
                     const tf::DecodeOptions& options) const override {
    Guard g(*lock_);
    return inner_->decode(ids, options);
  }
  std::vector<std::string> convert_ids_to_tokens(const std::vector<std::int64_t>& ids,
                                                 bool skip_special_tokens) const override {
    Guard g(*lock_);
    return inner_->convert_ids_to_tokens(ids, skip_special_tokens);
  }
  std::vector<std::int64_t> convert_tokens_to_ids(
      const std::vector<std::string>& tokens) const override {
    Guard g(*lock_);
    return inner_->convert_tokens_to_ids(tokens);
  }
  std::string convert_tokens_to_string(const std::vector<std::string>& tokens) const override {
    Guard g(*lock_);
    return inner_->convert_tokens_to_string(tokens);
  }
  std::int64_t pad_token_id() const override {
    Guard g(*lock_);
    return inner_->pad_token_id();
  }
  std::size_t vocab_size() const override {
    Guard g(*lock_);
    return inner_->vocab_size();
  }

 private:
  using Guard = std::lock_guard<std::recursive_mutex>;
  std::shared_ptr<tf::PreTrainedTokenizerBase> inner_;
  std::shared_ptr<std::recursive_mutex> lock_;
  std::shared_ptr<RecognizerTokenizer> view_;
};

// Exposes the layer model's dtype name, its configured position count, eval and device moves;
// inner() is what the pipeline factory passes to the layer.
class LayerModel : public TokenClassificationModel {
 public:
  explicit LayerModel(std::shared_ptr<tf::TokenClassificationModel> inner)
      : inner_(std::move(inner)) {}
  std::string dtype() const override { return std::string(tf::dtype_name(inner_->dtype())); }
  std::optional<std::int64_t> max_position_embeddings() const override {
    return inner_->config().max_position_embeddings;
  }
  void eval() override { inner_->eval(); }
  void to(const std::string& device) override { inner_->to(tf::Device(device)); }
  const std::shared_ptr<tf::TokenClassificationModel>& inner() const noexcept { return inner_; }

 private:
  std::shared_ptr<tf::TokenClassificationModel> inner_;
};

// Copies each prediction field by field, in the layer's order, widening the offsets to int64.
std::vector<PredictionEntity> converted(const std::vector<tf::Prediction>& predictions) {
  std::vector<PredictionEntity> out;
  out.reserve(predictions.size());
  for (const tf::Prediction& p : predictions) {
    out.push_back({.entity_group = p.entity_group,
                   .word = p.word,
                   .start = static_cast<std::int64_t>(p.start),
                   .end = static_cast<std::int64_t>(p.end),
                   .score = p.score});
  }
  return out;
}

class LayerPipeline : public NerPipeline {
 public:
  LayerPipeline(std::shared_ptr<tf::TokenClassificationPipeline> inner,
                std::shared_ptr<TokenClassificationModel> model)
      : inner_(std::move(inner)), model_(std::move(model)) {}

  std::vector<PredictionEntity> operator()(const std::string& text) override {
    return converted((*inner_)(std::string_view(text)));
  }
  std::vector<std::vector<PredictionEntity> > operator()(const std::vector<std::string>& texts,
                                                         std::optional<int> batch_size) override {
    // An absent batch size lets the layer choose. A size of zero or less is rejected before the
    // cast, which would otherwise turn -1 into a huge unsigned size.
    std::optional<std::size_t> size;
    if (batch_size) {
      if (*batch_size <= 0) throw std::invalid_argument("batch size must be positive");
      size = static_cast<std::size_t>(*batch_size);
    }
    std::vector<std::vector<PredictionEntity> > out;
    // One converted list per input text, in the order the layer returns them.
    for (const auto& list : (*inner_)(texts, size)) out.push_back(converted(list));
    return out;
  }
  // Returns the recognizer-side model wrapper given at construction, not the layer model.
  std::shared_ptr<TokenClassificationModel> model() const override { return model_; }

 private:
  std::shared_ptr<tf::TokenClassificationPipeline> inner_;
  std::shared_ptr<TokenClassificationModel> model_;
};

// An integer selects a device by index and a string by name; null, booleans, floats, arrays and
// objects throw.
tf::Device device_of(const nlohmann::ordered_json& device) {
  if (device.is_number_integer()) return tf::Device(device.get<std::int64_t>());
  if (device.is_string()) return tf::Device(device.get<std::string>());
  throw std::invalid_argument("a device is an index or a name");
}

// Returns the layer's tokenizer behind `tokenizer`, wrapped in the model's lock when the
// recognizer gave a locked one.
std::shared_ptr<const tf::PreTrainedTokenizerBase> layer_tokenizer(
    const std::shared_ptr<ModelTokenizer>& tokenizer) {
  // A recognizer view is unwrapped to the shared tokenizer it wraps; any other tokenizer is
  // examined as it is.
  auto view = std::dynamic_pointer_cast<RecognizerTokenizer>(tokenizer);
  const std::shared_ptr<ModelTokenizer>& shared = view ? view->shared() : tokenizer;
  if (auto locked = std::dynamic_pointer_cast<LockedTokenizer>(shared)) {
    if (auto layer = std::dynamic_pointer_cast<LayerTokenizer>(locked->inner())) {
      // The lock and the view travel with the layer tokenizer, so the pipeline's encoding is
      // serialised with every other user of the same model.
      return std::make_shared<LockingLayerTokenizer>(layer->inner(), locked->lock(), view);
    }
  }
  // Only `tokenizer` itself is tested here, so a view over an unlocked layer tokenizer reaches the
  // throw below.
  if (auto layer = std::dynamic_pointer_cast<LayerTokenizer>(tokenizer)) return layer->inner();
  throw std::invalid_argument("the tokenizer was not loaded by the model layer");
}

}  // namespace

// Fills the module lookup, the two device checks and the tokenizer, model and pipeline factories;
// each lambda calls the layer only when it is invoked.
void install_transformers_libraries(BackendEnvironment& environment) {
  environment.find_module = [](const std::string& module) { return tf::find_spec(module); };
  environment.cuda_available = [] { return tf::cuda_is_available(); };
  environment.mps_available = [] { return tf::mps_is_available(); };
  environment.load_tokenizer = [](const std::string& path) -> std::shared_ptr<ModelTokenizer> {
    return std::make_shared<LayerTokenizer>(tf::AutoTokenizer::from_pretrained(path));
  };
  environment.load_model = [](const std::string& path, bool float16,
                              bool trust_model_code) -> std::shared_ptr<TokenClassificationModel> {
    tf::ModelLoadOptions options;
    // Without float16 the layer's own default dtype is used.
    if (float16) options.torch_dtype = tf::DType::kFloat16;
    options.trust_model_code = trust_model_code;
    return std::make_shared<LayerModel>(
        tf::AutoModelForTokenClassification::from_pretrained(path, options));
  };
  environment.pipeline = [](const PipelineArguments& args) -> std::shared_ptr<NerPipeline> {
    auto model = std::dynamic_pointer_cast<LayerModel>(args.model);
    // The model must be a LayerModel made by the factory above; a pipeline given another model is
    // refused before the layer is called.
    if (!model) throw std::invalid_argument("the model was not loaded by the model layer");
    auto inner = tf::pipeline("ner", {.model = model->inner(),
                                      .tokenizer = layer_tokenizer(args.tokenizer),
                                      .aggregation_strategy = args.aggregation_strategy,
                                      .device = device_of(args.device),
                                      .framework = args.framework,
                                      .ignore_labels = args.ignore_labels});
    // Keeps args.model, so the pipeline's model() returns the same wrapper the caller passed in.
    return std::make_shared<LayerPipeline>(std::move(inner), args.model);
  };
}

#endif

}  // namespace nubo_privacy::pii_detector::recognizer::detail
