/*
 * Convenience entry points of the tokenizer base class, each passing its work to the single-text
 * call operator or to decode. The batch forms run their inputs one by one, in order. encode keeps
 * only the ids, and encode_plus and batch_encode_plus forward their options unchanged.
 */
#include "platform/transformers/tokenizer.hpp"

namespace nubo_transformers {

std::vector<Encoding> PreTrainedTokenizerBase::operator()(const std::vector<std::string>& texts,
                                                          const EncodeOptions& options) const {
  std::vector<Encoding> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.push_back((*this)(std::string_view(t), options));
  return out;
}

std::vector<std::int64_t> PreTrainedTokenizerBase::encode(std::string_view text,
                                                          const EncodeOptions& options) const {
  // A local copy leaves the caller's options untouched; offsets are switched off because only
  // input_ids are returned, so computing them would be wasted.
  EncodeOptions plain = options;
  plain.return_offsets_mapping = false;
  return (*this)(text, plain).input_ids;
}

Encoding PreTrainedTokenizerBase::encode_plus(std::string_view text,
                                              const EncodeOptions& options) const {
  return (*this)(text, options);
}

std::vector<Encoding> PreTrainedTokenizerBase::batch_encode_plus(
    const std::vector<std::string>& texts, const EncodeOptions& options) const {
  return (*this)(texts, options);
}

std::vector<std::string> PreTrainedTokenizerBase::decode_batch(
    const std::vector<std::vector<std::int64_t>>& ids, const DecodeOptions& options) const {
  std::vector<std::string> out;
  // One decode per sequence, in order, so out[i] always belongs to ids[i], and an empty sequence
  // yields an empty string.
  out.reserve(ids.size());
  for (const auto& seq : ids) out.push_back(decode(seq, options));
  return out;
}

}  // namespace nubo_transformers
