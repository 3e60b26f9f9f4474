#include "platform/transformers/tokenizer.hpp"

#include "platform/transformers/errors.hpp"

namespace nubo_transformers {

struct BertTokenizerFast::Impl {};

BertTokenizerFast::BertTokenizerFast(const std::string& directory) {
  throw LoadError("tokenizer loading is not built yet: " + directory);
}
BertTokenizerFast::~BertTokenizerFast() = default;
std::optional<std::int64_t> BertTokenizerFast::model_max_length() const { return std::nullopt; }
void BertTokenizerFast::set_model_max_length(std::optional<std::int64_t>) {}
std::string BertTokenizerFast::truncation_side() const { return "right"; }
void BertTokenizerFast::set_truncation_side(std::string_view) {}
std::size_t BertTokenizerFast::num_special_tokens_to_add(bool) const { return 2; }
Encoding BertTokenizerFast::operator()(std::string_view, const EncodeOptions&) const { return {}; }
std::vector<std::string> BertTokenizerFast::tokenize(std::string_view) const { return {}; }
std::string BertTokenizerFast::decode(const std::vector<std::int64_t>&,
                                      const DecodeOptions&) const {
  return {};
}
std::vector<std::string> BertTokenizerFast::convert_ids_to_tokens(const std::vector<std::int64_t>&,
                                                                  bool) const {
  return {};
}
std::vector<std::int64_t> BertTokenizerFast::convert_tokens_to_ids(
    const std::vector<std::string>&) const {
  return {};
}
std::string BertTokenizerFast::convert_tokens_to_string(const std::vector<std::string>&) const {
  return {};
}
std::int64_t BertTokenizerFast::pad_token_id() const { return 0; }
std::size_t BertTokenizerFast::vocab_size() const { return 0; }
const std::string& BertTokenizerFast::unk_token() const {
  static const std::string s = "[UNK]";
  return s;
}
const std::string& BertTokenizerFast::cls_token() const { return unk_token(); }
const std::string& BertTokenizerFast::sep_token() const { return unk_token(); }
const std::string& BertTokenizerFast::pad_token() const { return unk_token(); }
const std::string& BertTokenizerFast::mask_token() const { return unk_token(); }
bool BertTokenizerFast::is_special_id(std::int64_t) const { return false; }

std::shared_ptr<PreTrainedTokenizerBase> AutoTokenizer::from_pretrained(const std::string& path) {
  return std::make_shared<BertTokenizerFast>(path);
}

}  // namespace nubo_transformers
