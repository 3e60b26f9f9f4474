// Token-aware chunking: cuts a text that is too long for one model input into contiguous
// code-point spans that each fit a token budget, preferring sentence ends, then word breaks.
//
//   TokenAwareTextChunker chunker(tokenizer, /*max_tokens=*/512);
//   for (auto [start, end] : chunker.split_text(text)) { ... text.substr(start, end - start) ... }
//
// The whole text is tokenized once; only candidate slices are tokenized again, because sub-word
// tokenization of a slice can differ from that of the same characters inside the whole text.
// Spans are offsets into the text, so predictions on a span shift back by the span's start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo_privacy::pii_detector::utils {

// What the chunker needs of a tokenizer. Implementations adapt a real tokenizer (or a test one);
// the chunker never owns its state.
class ChunkingTokenizer {
 public:
  virtual ~ChunkingTokenizer() = default;

  // Returns the (start, end) code-point offsets of the tokens of `text`, in text order, without
  // special tokens and without truncation; nothing when the tokenizer gives no offsets. Throws
  // TokenizerCapabilityError when it cannot give offsets at all.
  virtual std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> offset_mapping(
      std::u32string_view text) = 0;
  // Returns the number of special tokens added to one sequence (pair = false) or a pair. Throws
  // TokenizerCapabilityError when the tokenizer has no such operation.
  virtual std::int64_t num_special_tokens_to_add(bool pair) = 0;
  // Returns the model's maximum input length in tokens; nothing when not reported.
  virtual std::optional<std::int64_t> model_max_length() const = 0;
};

// Thrown by a ChunkingTokenizer that cannot perform an operation (not implemented for it, or
// not applicable to its kind of tokenizer).
class TokenizerCapabilityError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Model length used when the tokenizer reports none or an unreasonable one.
inline constexpr std::int64_t DEFAULT_SAFE_MAX_LENGTH = 512;
// A reported model length above this is treated as unreasonable.
inline constexpr std::int64_t MAX_REASONABLE_LENGTH = 8192;
// Share of the model length used as the budget when no override is given.
inline constexpr double CHUNK_SIZE_RATIO = 0.9;
// Sentence boundaries: whitespace directly after '.', '!' or '?'.
inline constexpr const char* SENTENCE_BOUNDARY_PATTERN = R"((?<=[.!?])(?=\s))";
// Word boundaries: every whitespace character.
inline constexpr const char* WORD_BOUNDARY_PATTERN = R"((?=\s))";

// A span [first, second) of code points.
using ChunkSpan = std::pair<std::size_t, std::size_t>;

// Cuts texts into token-budgeted spans. Holds no mutable state: any number of threads may call
// it at once as far as its tokenizer allows (the transformer recognizer hands it a tokenizer
// whose operations it serialises). Lives as long as its owner.
class TokenAwareTextChunker {
 public:
  // Keeps `tokenizer` (shared, not owned) and `max_tokens` (nothing or 0: derive the budget from
  // the tokenizer's model length). Calls and checks nothing.
  explicit TokenAwareTextChunker(std::shared_ptr<ChunkingTokenizer> tokenizer,
                                 std::optional<std::int64_t> max_tokens = std::nullopt);

  // Returns the token limit, special tokens included: `max_tokens` when non-zero, else 0.9 of
  // the tokenizer's model length (512 when it reports none or more than 8192), truncated.
  std::int64_t get_max_chunk_tokens() const;

  // Returns the chunk spans of `text`: empty for a blank text, exactly {(0, size)} when the text
  // fits, else spans that tile the text in order. Throws UnsupportedTokenizerError when the
  // tokenizer gives no usable offsets or special-token count, and InvalidConfigError (parameter
  // "max_tokens") when no non-empty chunk fits the budget.
  std::vector<ChunkSpan> split_text(std::u32string_view text) const;
  std::vector<ChunkSpan> split_text(std::string_view utf8) const;

  // Returns the verified end of the chunk starting at `start` for the candidate `end`: an end
  // whose slice is non-blank and fits `content_limit` tokens, or `start` when none does.
  std::size_t _fitting_end(std::u32string_view text, std::size_t start, std::size_t end,
                           std::int64_t content_limit) const;
  // Returns the token offsets of `text` from one tokenizer call.
  std::vector<ChunkSpan> _token_offsets(std::u32string_view text) const;
  // Returns the largest boundary b of the ascending `boundaries` with start < b <= end.
  static std::optional<std::size_t> _last_boundary(const std::vector<std::size_t>& boundaries,
                                                   std::size_t start, std::size_t end);

  const std::shared_ptr<ChunkingTokenizer>& tokenizer() const noexcept { return tokenizer_; }
  const std::optional<std::int64_t>& _max_tokens_override() const noexcept {
    return max_tokens_override_;
  }

 private:
  std::shared_ptr<ChunkingTokenizer> tokenizer_;
  std::optional<std::int64_t> max_tokens_override_;
};

}  // namespace nubo_privacy::pii_detector::utils
