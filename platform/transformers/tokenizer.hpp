// WordPiece tokenizers as BERT-family token-classification models use them, loaded from a local
// model directory, with per-token offsets in code points of the text they were given.
//
//   auto tokenizer = nubo_transformers::AutoTokenizer::from_pretrained("/models/ner-id");
//   auto enc = (*tokenizer)("Budi tinggal di Jakarta", {.add_special_tokens = false,
//                                                       .return_offsets_mapping = true});
//   // enc.input_ids, (*enc.offset_mapping)[i] == {start, end} in code points
//   std::string word = tokenizer->convert_tokens_to_string({"jak", "##arta"});  // "jakarta"
//
// A directory holds either `tokenizer.json` (a WordPiece model with a BertNormalizer and a
// BertPreTokenizer, as Hugging Face writes it) or `vocab.txt`, each optionally with
// `tokenizer_config.json` and `special_tokens_map.json`. Text is normalised as BERT does it
// (control characters dropped, CJK ideographs split apart, accents stripped, lower-cased, as the
// files say), split at white space and punctuation, and each word cut greedily into the longest
// sub-words of the vocabulary ("##" marks a sub-word that continues a word). Offsets always refer
// to the text as given, through normalisation: a stripped accent or dropped control character
// belongs to the token of the character before it. Added and special tokens spelt out in a text
// ("[NL]",
// "[MASK]") are read as those tokens, as they are written, before normalisation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo_transformers {

// Limits on what tokenizer files may hold. A file past one is refused with LoadError before
// memory is taken for what it names, so loading takes memory in proportion to the files' size and
// to the vocabulary they hold, never to a number a file merely states.
inline constexpr std::size_t MAX_VOCABULARY_SIZE = std::size_t{1} << 24;  // tokens, added tokens
                                                                          // included; every id
                                                                          // lies below the size
inline constexpr std::size_t MAX_TOKEN_BYTES = 1024;                      // UTF-8 bytes of one
                                                                          // token

// A token's span in the text it was encoded from: code points [first, second). Special tokens
// have (0, 0).
using Offset = std::pair<std::size_t, std::size_t>;

// Options of one encoding call.
struct EncodeOptions {
  bool add_special_tokens = true;       // surround the sequence with the model's special tokens
  bool return_offsets_mapping = false;  // fill Encoding::offset_mapping
  bool truncation = false;              // cut the sequence to `max_length` tokens
  std::optional<std::size_t> max_length = std::nullopt;  // cap with special tokens; default
                                                         // model_max_length()
};

// One encoded text. All vectors have one entry per token, special tokens included.
struct Encoding {
  std::vector<std::int64_t> input_ids;
  std::vector<std::int64_t> attention_mask;           // 1 for every token
  std::vector<std::uint8_t> special_tokens_mask;      // 1 for special tokens, 0 for text tokens
  std::vector<std::optional<std::size_t>> word_ids;   // index of the word a token comes from
                                                      // (words counted from 0); none for specials
  std::optional<std::vector<Offset>> offset_mapping;  // set when asked for
  std::size_t num_truncated_tokens = 0;               // text tokens dropped by truncation
};

// Options of decoding.
struct DecodeOptions {
  bool skip_special_tokens = false;  // leave special tokens out
  std::optional<bool> clean_up_tokenization_spaces =
      std::nullopt;  // remove spaces before punctuation and contractions; default: the
                     // tokenizer's setting
};

// The operations every tokenizer offers. A wrapper that adds locking or logging derives from
// this and forwards to the tokenizer it wraps; the "ner" pipeline uses a tokenizer only through
// this interface. Implementations must allow any number of concurrent const calls.
class PreTrainedTokenizerBase {
 public:
  virtual ~PreTrainedTokenizerBase() = default;

  // Returns the maximum sequence length in tokens, special tokens included, or none when the
  // model files name none.
  virtual std::optional<std::int64_t> model_max_length() const = 0;
  // Replaces the maximum sequence length (none: no limit known).
  virtual void set_model_max_length(std::optional<std::int64_t> value) = 0;
  // Returns the side truncation cuts: "right" (the default) or "left".
  virtual std::string truncation_side() const = 0;
  // Replaces the truncation side; throws std::invalid_argument unless "right" or "left".
  virtual void set_truncation_side(std::string_view side) = 0;
  // Returns the number of special tokens added to one sequence (`pair` false) or a pair.
  virtual std::size_t num_special_tokens_to_add(bool pair = false) const = 0;

  // Encodes one text (UTF-8); throws std::invalid_argument when it is not valid UTF-8.
  virtual Encoding operator()(std::string_view text, const EncodeOptions& options = {}) const = 0;
  // Encodes each text, in order.
  virtual std::vector<Encoding> operator()(const std::vector<std::string>& texts,
                                           const EncodeOptions& options = {}) const;
  // Returns the token ids of one text.
  virtual std::vector<std::int64_t> encode(std::string_view text,
                                           const EncodeOptions& options = {}) const;
  // Same as the call on one text.
  virtual Encoding encode_plus(std::string_view text, const EncodeOptions& options = {}) const;
  // Same as the call on a list of texts.
  virtual std::vector<Encoding> batch_encode_plus(const std::vector<std::string>& texts,
                                                  const EncodeOptions& options = {}) const;
  // Returns the token strings of one text, without special tokens.
  virtual std::vector<std::string> tokenize(std::string_view text) const = 0;
  // Returns the text the ids stand for ("##" sub-words joined to the sub-word before).
  virtual std::string decode(const std::vector<std::int64_t>& ids,
                             const DecodeOptions& options = {}) const = 0;
  // Decodes each sequence, in order.
  virtual std::vector<std::string> decode_batch(const std::vector<std::vector<std::int64_t>>& ids,
                                                const DecodeOptions& options = {}) const;
  // Returns the token string of each id; throws std::out_of_range for an id outside the
  // vocabulary.
  virtual std::vector<std::string> convert_ids_to_tokens(
      const std::vector<std::int64_t>& ids, bool skip_special_tokens = false) const = 0;
  // Returns the id of each token string, the unknown token's id for strings not in the vocabulary.
  virtual std::vector<std::int64_t> convert_tokens_to_ids(
      const std::vector<std::string>& tokens) const = 0;
  // Joins token strings into text: "##" sub-words attach to the sub-word before, others are
  // separated by one space, and the tokenizer's clean-up of spaces applies.
  virtual std::string convert_tokens_to_string(const std::vector<std::string>& tokens) const = 0;

  // Returns the id used to pad sequences of a batch.
  virtual std::int64_t pad_token_id() const = 0;
  // Returns the number of tokens of the vocabulary, added tokens included.
  virtual std::size_t vocab_size() const = 0;
};

// A BERT-style WordPiece tokenizer read from a model directory. Immutable after loading but for
// its two settings (model_max_length, truncation_side), which are atomic; safe to share between
// threads, including while a setting is written.
class BertTokenizerFast final : public PreTrainedTokenizerBase {
 public:
  // Reads the tokenizer of a model directory; throws LoadError (see AutoTokenizer).
  explicit BertTokenizerFast(const std::string& directory);
  ~BertTokenizerFast() override;
  BertTokenizerFast(const BertTokenizerFast&) = delete;
  BertTokenizerFast& operator=(const BertTokenizerFast&) = delete;

  std::optional<std::int64_t> model_max_length() const override;
  void set_model_max_length(std::optional<std::int64_t> value) override;
  std::string truncation_side() const override;
  void set_truncation_side(std::string_view side) override;
  std::size_t num_special_tokens_to_add(bool pair = false) const override;

  using PreTrainedTokenizerBase::operator();
  Encoding operator()(std::string_view text, const EncodeOptions& options = {}) const override;
  std::vector<std::string> tokenize(std::string_view text) const override;
  std::string decode(const std::vector<std::int64_t>& ids,
                     const DecodeOptions& options = {}) const override;
  std::vector<std::string> convert_ids_to_tokens(const std::vector<std::int64_t>& ids,
                                                 bool skip_special_tokens = false) const override;
  std::vector<std::int64_t> convert_tokens_to_ids(
      const std::vector<std::string>& tokens) const override;
  std::string convert_tokens_to_string(const std::vector<std::string>& tokens) const override;
  std::int64_t pad_token_id() const override;
  std::size_t vocab_size() const override;

  // Returns the special token strings.
  const std::string& unk_token() const;
  const std::string& cls_token() const;
  const std::string& sep_token() const;
  const std::string& pad_token() const;
  const std::string& mask_token() const;
  // Returns whether `id` is one of the special tokens.
  bool is_special_id(std::int64_t id) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Loads tokenizers from local model directories.
class AutoTokenizer {
 public:
  // Returns the tokenizer of the model directory `path`. Throws LoadError when `path` is not a
  // local directory (model hub identifiers are not downloaded), holds no WordPiece tokenizer
  // (a SentencePiece or byte-level BPE tokenizer is named as such), or holds malformed files or
  // files past the limits above; the message names the file and the offending key. Never throws
  // anything else, not even when memory runs out.
  static std::shared_ptr<PreTrainedTokenizerBase> from_pretrained(const std::string& path);
};

}  // namespace nubo_transformers
