/*
 * Cuts a code-point text into consecutive spans whose slices, each tokenized alone, stay within a
 * token budget. split_text tokenizes the whole text once through _token_offsets and sets the
 * content budget to get_max_chunk_tokens less the special-token count. It then walks forward chunk
 * by chunk: the end of the last token in budget gives a hard cut, an earlier sentence or word
 * boundary is preferred, and _fitting_end retokenizes the candidate slice until one fits.
 * Tokenizer shortcomings raise UnsupportedTokenizerError and a budget with no room raises
 * InvalidConfigError for max_tokens, each carrying one of the fixed reasons below.
 */
#include "nubo_privacy/pii_detector/utils/text_chunker.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/utils/debug_info.hpp"
#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector::utils {

namespace {

constexpr const char* kReasonNoFastTokenizer =
    "TokenAwareTextChunker requires a fast tokenizer with offset mappings. Use a fast Hugging "
    "Face tokenizer.";
constexpr const char* kReasonNoOffsets =
    "The tokenizer did not return offset mappings. Use a fast Hugging Face tokenizer.";
constexpr const char* kReasonUnusableSpan =
    "The tokenizer returned a token without a usable source span. Use a fast Hugging Face "
    "tokenizer.";
constexpr const char* kReasonNoSourceOffsets =
    "The tokenizer returned no source offsets for non-whitespace text. Use a fast Hugging Face "
    "tokenizer.";
constexpr const char* kReasonNoSpecialCount =
    "The tokenizer must provide `num_special_tokens_to_add(pair=False)`. Use a Hugging Face "
    "tokenizer.";
constexpr const char* kReasonLimitTooSmall =
    "The token limit must exceed the tokenizer's special-token count. Increase `max_tokens`.";
constexpr const char* kReasonNoProgress =
    "The tokenizer cannot produce a non-empty chunk within the token limit. Increase "
    "`max_tokens`.";

[[noreturn]] void throw_unsupported(const char* reason) {
  throw UnsupportedTokenizerError(build_debug_info<UnsupportedTokenizerError>({.reason = reason}));
}

// Raises UnsupportedTokenizerError for the tokenizer failure being handled, recording only its
// type name and keeping the failure itself out of the new error.
[[noreturn]] void throw_unsupported_from(const std::exception& caught, const char* reason) {
  UnsupportedTokenizerError error(
      build_debug_info<UnsupportedTokenizerError>(caught, {.reason = reason}));
  // This runs only inside a catch block, so std::current_exception is the caught tokenizer
  // failure.
  error.set_suppressed_context(std::current_exception());
  throw error;
}

[[noreturn]] void throw_max_tokens(const char* reason) {
  throw InvalidConfigError(build_debug_info<InvalidConfigError>(
      {.parameter = DiagnosticParameter::MAX_TOKENS, .reason = reason}));
}

bool is_blank(std::u32string_view slice) {
  return std::all_of(slice.begin(), slice.end(), [](char32_t c) { return nubo_host::isspace(c); });
}

}  // namespace

TokenAwareTextChunker::TokenAwareTextChunker(std::shared_ptr<ChunkingTokenizer> tokenizer,
                                             std::optional<std::int64_t> max_tokens)
    : tokenizer_(std::move(tokenizer)), max_tokens_override_(max_tokens) {}

std::int64_t TokenAwareTextChunker::get_max_chunk_tokens() const {
  // A zero override falls through to the model length; a negative one is returned as it is and
  // then fails the content check in split_text.
  if (max_tokens_override_ && *max_tokens_override_ != 0) return *max_tokens_override_;
  std::optional<std::int64_t> reported = tokenizer_ ? tokenizer_->model_max_length() : std::nullopt;
  const std::int64_t length =
      (!reported || *reported > MAX_REASONABLE_LENGTH) ? DEFAULT_SAFE_MAX_LENGTH : *reported;
  // The cast truncates: 512 gives 460, 8192 gives 7372, and a reported 0 gives 0.
  return static_cast<std::int64_t>(static_cast<double>(length) * CHUNK_SIZE_RATIO);
}

std::vector<ChunkSpan> TokenAwareTextChunker::_token_offsets(std::u32string_view text) const {
  std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> raw;
  try {
    raw = tokenizer_->offset_mapping(text);
  } catch (const TokenizerCapabilityError& e) {
    throw_unsupported_from(e, kReasonNoFastTokenizer);
  }
  if (!raw) throw_unsupported(kReasonNoOffsets);
  std::vector<ChunkSpan> offsets;
  offsets.reserve(raw->size());
  const auto length = static_cast<std::int64_t>(text.size());
  for (const auto& [start, end] : *raw) {
    // A span outside the text is as unusable as an empty one: slicing by it would cut the text
    // at positions that do not exist.
    if (end <= start || start < 0 || end > length) throw_unsupported(kReasonUnusableSpan);
    offsets.emplace_back(static_cast<std::size_t>(start), static_cast<std::size_t>(end));
  }
  return offsets;
}

std::optional<std::size_t> TokenAwareTextChunker::_last_boundary(
    const std::vector<std::size_t>& boundaries, std::size_t start, std::size_t end) {
  // The boundary just before the first one above end is the largest at or below end. With {3, 8,
  // 12}, start 0 and end 7 give 3, but start 3 gives nothing, since start is excluded.
  auto it = std::upper_bound(boundaries.begin(), boundaries.end(), end);
  if (it == boundaries.begin()) return std::nullopt;
  const std::size_t candidate = *std::prev(it);
  if (candidate > start) return candidate;
  return std::nullopt;
}

std::size_t TokenAwareTextChunker::_fitting_end(std::u32string_view text, std::size_t start,
                                                std::size_t end, std::int64_t content_limit) const {
  const std::size_t first_end = end;
  const auto limit = static_cast<std::size_t>(content_limit);
  while (end > start) {
    const std::u32string_view slice = text.substr(start, end - start);
    if (is_blank(slice)) break;
    const std::vector<ChunkSpan> offsets = _token_offsets(slice);
    if (offsets.size() <= limit) return end;
    // split_text guarantees a limit of at least 1, and offsets holds more than limit entries here,
    // so this is the last token that may stay; its offsets are relative to the slice.
    const auto [span_start, span_end] = offsets[limit - 1];
    std::size_t shorter_end = start + span_end;
    // If that token reaches the slice end, cutting after it gains nothing, so the cut falls before
    // it instead.
    if (shorter_end >= end) shorter_end = start + span_start;
    // No shrinking cut is left, so the exhaustive scan below takes over.
    if (shorter_end <= start || shorter_end >= end) break;
    end = shorter_end;
  }
  // Sub-word counts do not grow monotonically with the prefix, so token-span cuts can skip a
  // prefix that fits: try every shorter one before giving up.
  for (std::size_t candidate = first_end; candidate-- > start + 1;) {
    // The post-decrement in the loop test compares the old value, so the slices tried end at
    // first_end - 1 down to start + 1.
    const std::u32string_view slice = text.substr(start, candidate - start);
    // Scanning downward, the first blank prefix means every shorter one is blank too, so no end
    // can be found.
    if (is_blank(slice)) return start;
    if (_token_offsets(slice).size() <= limit) return candidate;
  }
  return start;
}

std::vector<ChunkSpan> TokenAwareTextChunker::split_text(std::string_view utf8) const {
  return split_text(std::u32string_view(nubo_host::utf8_to_utf32(utf8)));
}

std::vector<ChunkSpan> TokenAwareTextChunker::split_text(std::u32string_view text) const {
  // Returns before the tokenizer is ever called.
  if (is_blank(text)) return {};
  const std::vector<ChunkSpan> offsets = _token_offsets(text);
  if (offsets.empty()) throw_unsupported(kReasonNoSourceOffsets);

  std::int64_t special = 0;
  try {
    special = tokenizer_->num_special_tokens_to_add(false);
  } catch (const TokenizerCapabilityError& e) {
    throw_unsupported_from(e, kReasonNoSpecialCount);
  }
  const std::int64_t content_limit = get_max_chunk_tokens() - special;
  if (content_limit <= 0) throw_max_tokens(kReasonLimitTooSmall);

  const std::size_t length = text.size();
  const std::size_t token_count = offsets.size();
  // A text that fits is one span to its very end, trailing whitespace included.
  if (token_count <= static_cast<std::size_t>(content_limit)) return {{0, length}};

  std::vector<std::size_t> sentence_boundaries;
  std::vector<std::size_t> word_boundaries;
  // A boundary is a whitespace index: a chunk cut there ends just before the whitespace and the
  // next chunk starts with it. Both lists come out ascending, as the binary search in
  // _last_boundary needs.
  for (std::size_t i = 0; i < length; ++i) {
    if (!nubo_host::isspace(text[i])) continue;
    word_boundaries.push_back(i);
    if (i > 0 && (text[i - 1] == U'.' || text[i - 1] == U'!' || text[i - 1] == U'?')) {
      sentence_boundaries.push_back(i);
    }
  }
  std::vector<std::size_t> token_ends;
  token_ends.reserve(token_count);
  for (const auto& span : offsets) token_ends.push_back(span.second);

  std::vector<ChunkSpan> chunks;
  std::size_t chunk_start = 0;
  while (chunk_start < length) {
    // This is the first token ending after chunk_start; a token that straddles the previous cut
    // counts against this chunk's budget.
    const auto token_start = static_cast<std::size_t>(
        std::upper_bound(token_ends.begin(), token_ends.end(), chunk_start) - token_ends.begin());
    // This cannot happen on the first pass, since every span ends after 0, so chunks.back() exists
    // here.
    if (token_start == token_count) {
      // What remains holds no token: it joins the last chunk.
      chunks.back().second = length;
      break;
    }
    const std::size_t token_end =
        std::min(token_start + static_cast<std::size_t>(content_limit), token_count);
    std::size_t candidate;
    if (token_end == token_count) {
      candidate = length;
    } else {
      // Example with one token per letter, the text "a b c d e f g h i j k l m n o p q r s t" and
      // 8 content tokens: h ends at 15, which is a space and so a boundary, giving (0, 15), then
      // (15, 31). The last four tokens reach the end, giving (31, 39).
      const std::size_t hard_end = token_ends[token_end - 1];
      std::optional<std::size_t> boundary =
          _last_boundary(sentence_boundaries, chunk_start, hard_end);
      if (!boundary) boundary = _last_boundary(word_boundaries, chunk_start, hard_end);
      // A boundary with only whitespace before it would give a token-free chunk, so the hard cut
      // is taken instead.
      if (!boundary || is_blank(text.substr(chunk_start, *boundary - chunk_start))) {
        candidate = hard_end;
      } else {
        candidate = *boundary;
      }
    }
    const std::size_t chunk_end = _fitting_end(text, chunk_start, candidate, content_limit);
    // _fitting_end returns chunk_start only when no non-blank prefix fits, for example when a
    // single character costs more tokens than the limit.
    if (chunk_end <= chunk_start) throw_max_tokens(kReasonNoProgress);
    chunks.emplace_back(chunk_start, chunk_end);
    chunk_start = chunk_end;
  }
  return chunks;
}

}  // namespace nubo_privacy::pii_detector::utils
