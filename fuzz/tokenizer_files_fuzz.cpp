// Tokenizer files as a model directory holds them. An input is up to four files separated by a
// NUL byte: the vocabulary (tokenizer.json when it starts with "{", else vocab.txt), then
// tokenizer_config.json, special_tokens_map.json and added_tokens.json; an empty part leaves its
// file out. Loading must give a tokenizer or a LoadError, nothing else; a loaded tokenizer must
// encode texts into ids of its own vocabulary, with offsets inside the text that ascend from one
// text token to the next. Truncated to a length, an encoding holds at most that many ids; without
// special tokens its ids are the first (truncating on the right) or last (on the left) ids of the
// whole encoding, and it counts the ones it dropped.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.hpp"
#include "platform/host/text.hpp"
#include "platform/transformers/errors.hpp"
#include "platform/transformers/tokenizer.hpp"

namespace {

using nubo_fuzz::check;
using nubo_transformers::AutoTokenizer;
using nubo_transformers::PreTrainedTokenizerBase;

void put(const std::filesystem::path& file, std::string_view text) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  if (text.empty()) return;
  std::ofstream out(file, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Offsets ascend over the text tokens; truncation keeps a run of the whole encoding's ids at the
// side it keeps, no longer than asked, and counts what it dropped.
void check_truncation(PreTrainedTokenizerBase& tokenizer, std::string_view text,
                      std::string_view input) {
  const auto whole = tokenizer(text, {.add_special_tokens = false, .return_offsets_mapping = true});
  const auto& offsets = *whole.offset_mapping;
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    check(offsets[i].first >= offsets[i - 1].first && offsets[i].second >= offsets[i - 1].second,
          "a token's offsets lie before the previous token's", input);
  }
  const std::vector<std::int64_t>& ids = whole.input_ids;
  for (const bool left : {false, true}) {
    tokenizer.set_truncation_side(left ? "left" : "right");
    for (const std::size_t length :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
      const auto cut =
          tokenizer(text, {.add_special_tokens = false, .truncation = true, .max_length = length});
      const std::size_t kept = std::min(length, ids.size());
      check(cut.input_ids.size() == kept, "truncation kept another number of ids than asked",
            input);
      const auto first = ids.begin() + static_cast<std::ptrdiff_t>(left ? ids.size() - kept : 0);
      check(std::equal(cut.input_ids.begin(), cut.input_ids.end(), first),
            "truncation kept ids other than those at the side it keeps", input);
      check(cut.num_truncated_tokens == ids.size() - kept,
            "truncation miscounted the ids it dropped", input);
      const auto with_specials = tokenizer(
          text, {.add_special_tokens = true, .truncation = true, .max_length = length + 2});
      check(with_specials.input_ids.size() <= length + 2,
            "truncation with special tokens kept more ids than asked", input);
    }
  }
  tokenizer.set_truncation_side("right");
}

void check_encodings(const PreTrainedTokenizerBase& tokenizer, std::string_view text,
                     std::string_view input) {
  const auto vocab_size = static_cast<std::int64_t>(tokenizer.vocab_size());
  const std::size_t length = nubo_host::utf8_length(text);
  for (bool specials : {true, false}) {
    const auto enc = tokenizer(text, {.add_special_tokens = specials,
                                      .return_offsets_mapping = true,
                                      .truncation = !specials,
                                      .max_length = 5});
    const std::size_t n = enc.input_ids.size();
    check(enc.attention_mask.size() == n && enc.special_tokens_mask.size() == n &&
              enc.word_ids.size() == n && enc.offset_mapping && enc.offset_mapping->size() == n,
          "an encoding's vectors differ in length", input);
    for (std::size_t i = 0; i < n; ++i) {
      check(enc.input_ids[i] >= 0 && enc.input_ids[i] < vocab_size,
            "an encoding holds an id outside the vocabulary", input);
      const auto [start, end] = (*enc.offset_mapping)[i];
      check(start <= end && end <= length, "a token's offsets leave the text", input);
    }
    // Every id given out names a token; decoding them gives text.
    const auto tokens = tokenizer.convert_ids_to_tokens(enc.input_ids);
    check(tokens.size() == n, "not one token string per id", input);
    check(nubo_host::is_valid_utf8(tokenizer.decode(enc.input_ids)), "decoding gave no UTF-8",
          input);
  }
  for (const auto& token : tokenizer.tokenize(text)) {
    check(nubo_host::is_valid_utf8(token), "a token string is not UTF-8", input);
  }
  const auto pad = tokenizer.pad_token_id();
  check(pad >= 0 && pad < vocab_size, "the padding id lies outside the vocabulary", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = nubo_fuzz::as_text(data, size);
  std::vector<std::string_view> parts = nubo_fuzz::split(input, std::string_view("\0", 1));
  parts.resize(4);
  const std::filesystem::path& dir = nubo_fuzz::scratch_directory();
  const bool json = parts[0].find_first_not_of(" \t\r\n") != std::string_view::npos &&
                    parts[0][parts[0].find_first_not_of(" \t\r\n")] == '{';
  put(dir / "tokenizer.json", json ? parts[0] : std::string_view());
  put(dir / "vocab.txt", json ? std::string_view() : parts[0]);
  put(dir / "tokenizer_config.json", parts[1]);
  put(dir / "special_tokens_map.json", parts[2]);
  put(dir / "added_tokens.json", parts[3]);
  std::shared_ptr<PreTrainedTokenizerBase> tokenizer;
  try {
    tokenizer = AutoTokenizer::from_pretrained(dir.string());
  } catch (const nubo_transformers::LoadError&) {
    return 0;
  }
  static const std::string_view kTexts[] = {
      "Budi tinggal di Jakarta.",
      "[CLS] a ab abc [SEP] [MASK] [UNK] [PAD] [NL]",
      "Caf\xC3\xA9 e\xCC\x81 \xC4\xB0stanbul \xE5\x8C\x97\xE4\xBA\xAC \xF0\x9F\x98\x80 a\x01z",
      "",
  };
  for (const auto text : kTexts) {
    check_encodings(*tokenizer, text, input);
    check_truncation(*tokenizer, text, input);
  }
  // Texts the files themselves spell out: their tokens are read back as added tokens.
  for (const auto part : parts) {
    const std::string_view text = part.substr(0, 512);
    if (!nubo_host::is_valid_utf8(text)) continue;
    check_encodings(*tokenizer, text, input);
    check_truncation(*tokenizer, text, input);
  }
  return 0;
}
