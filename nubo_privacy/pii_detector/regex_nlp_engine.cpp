#include "nubo_privacy/pii_detector/regex_nlp_engine.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/utils/debug_info.hpp"
#include "platform/host/detail/large_buffers.hpp"
#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/detail/nlp_artifacts_access.hpp"

namespace nubo_privacy::pii_detector {
namespace {

// The tokeniser is a hand-written `\w+` scan over the regex layer's own word class
// (nubo_host::is_word_char), without a match object per token.
using nubo_host::is_word_char;

std::size_t utf8_length_of(char32_t c) noexcept {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  return 4;
}

// Lower-cases the ASCII capitals of `bytes` in place.
void lower_ascii(char* bytes, std::size_t size) noexcept {
  for (std::size_t k = 0; k < size; ++k) {
    const auto byte = static_cast<unsigned char>(bytes[k]);
    bytes[k] = static_cast<char>(byte + (static_cast<unsigned>(byte - 'A') < 26u ? 32 : 0));
  }
}

using Access = presidio_analyzer::detail::NlpArtifactsAccess;

// Builds a record's token views into bytes of its own: a copy of the text, which the tokens and
// the lemmas that equal their token (lower-case words, numbers) view, followed by the other
// lemmas. Should those bytes have to move, the views taken so far move with them.
class TokenViews {
 public:
  TokenViews(std::string_view text, presidio_analyzer::NlpArtifacts& artifacts, std::size_t count)
      : artifacts_(artifacts),
        tokens_(Access::tokens(artifacts)),
        starts_(Access::tokens_indices(artifacts)),
        lemmas_(Access::lemmas(artifacts)) {
    Access::reserve(artifacts, count);
    // Room for the text and lemmas of its capitalised and non-ASCII words, which are a small
    // part of most texts. A text without tokens needs none.
    if (count == 0) return;
    nubo_host::reserve_large(bytes_, text.size() + text.size() / 4 + 16);
    bytes_.append(text);
  }

  // Adds the token of `size` bytes at byte `offset` of the text, starting at code point `start`,
  // its lemma being the token itself.
  void add(std::size_t offset, std::size_t size, std::size_t start) {
    const std::string_view token(bytes_.data() + offset, size);
    tokens_.push_back(token);
    starts_.push_back(start);
    lemmas_.push_back(token);
  }

  // Gives the last token added `lemma` as its lemma, in bytes of its own.
  void own_lemma(std::string_view lemma) {
    const std::size_t at = bytes_.size();
    if (at + lemma.size() > bytes_.capacity()) {
      std::string larger;
      nubo_host::reserve_large(larger, std::max(2 * bytes_.capacity(), at + lemma.size()));
      larger.append(bytes_);
      larger.append(lemma);  // `lemma` may view bytes_, which lives until the swap
      move_views(larger.data());
      bytes_.swap(larger);
    } else {
      bytes_.append(lemma);
    }
    lemmas_.back() = std::string_view(bytes_.data() + at, lemma.size());
  }

  // Gives the last token added its ASCII lower case as its lemma.
  void lower_lemma() {
    own_lemma(tokens_.back());
    const std::size_t size = lemmas_.back().size();
    lower_ascii(bytes_.data() + bytes_.size() - size, size);
  }

  // Hands the bytes to the record.
  void finish() {
    const char* const before = bytes_.data();
    auto shared = std::make_shared<const std::string>(std::move(bytes_));
    // A short string's bytes live in the string object itself, so they moved.
    if (shared->data() != before) move_views(shared->data());
    Access::set_token_bytes(artifacts_, std::move(shared));
  }

 private:
  // Points every view into bytes_ at the same offset of `to`.
  void move_views(const char* to) {
    const char* const from = bytes_.data();
    for (std::vector<std::string_view>* views : {&tokens_, &lemmas_}) {
      for (std::string_view& v : *views) v = std::string_view(to + (v.data() - from), v.size());
    }
  }

  presidio_analyzer::NlpArtifacts& artifacts_;
  std::vector<std::string_view>& tokens_;
  std::vector<std::size_t>& starts_;
  std::vector<std::string_view>& lemmas_;
  std::string bytes_;
};

// Word bytes of ASCII text: 1 for a lower-case letter, a digit or '_', 2 for a capital (whose
// token then needs lower-casing), 0 for everything else.
constexpr auto kAsciiWordByte = [] {
  std::array<unsigned char, 256> table{};
  for (unsigned c = 0; c < 128; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') table[c] = 1;
    if (c >= 'A' && c <= 'Z') table[c] = 2;
  }
  return table;
}();

// Tokenises an all-ASCII text straight from its bytes, which are then also its code points: a
// quarter of the memory traffic of the code-point scan, and no code-point classification.
void tokenize_ascii(std::string_view bytes, presidio_analyzer::NlpArtifacts& artifacts) {
  const auto* const data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // Counting first costs one cheap pass and spares the three lists every reallocation, which
  // for long texts (thousands of tokens) otherwise dominates. A token starts wherever a word
  // byte follows a non-word one; counted without branching on the alternation, which is too
  // irregular to predict.
  std::size_t count = 0;
  unsigned previous = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned word = kAsciiWordByte[data[i]] != 0 ? 1u : 0u;
    count += word & (previous ^ 1u);
    previous = word;
  }
  TokenViews views(bytes, artifacts, count);

  for (std::size_t i = 0; i < n;) {
    while (i < n && kAsciiWordByte[data[i]] == 0) ++i;
    if (i == n) break;
    const std::size_t start = i;
    unsigned kinds = 0;
    while (i < n && kAsciiWordByte[data[i]] != 0) kinds |= kAsciiWordByte[data[i++]];
    const std::string_view token(bytes.data() + start, i - start);
    views.add(start, token.size(), start);
    if ((kinds & 2u) != 0) views.lower_lemma();
  }
  views.finish();
}

// Tokenises a text with some non-ASCII code point: classifies code points, and takes byte offsets
// from the code points themselves, so the UTF-8 is only read to copy tokens. An ASCII token is
// lower-cased (when it has capitals), anything else goes through the full Unicode folding.
void tokenize_unicode(std::string_view bytes, std::u32string_view cps,
                      presidio_analyzer::NlpArtifacts& artifacts) {
  const char32_t* const data = cps.data();
  const std::size_t n = cps.size();
  std::size_t count = 0;
  bool previous = false;
  for (std::size_t i = 0; i < n; ++i) {
    const bool word = is_word_char(data[i]);
    count += static_cast<std::size_t>(word && !previous);
    previous = word;
  }
  TokenViews views(bytes, artifacts, count);

  std::size_t byte = 0;
  for (std::size_t i = 0; i < n;) {
    while (i < n && !is_word_char(data[i])) byte += utf8_length_of(data[i++]);
    if (i == n) break;
    const std::size_t start = i;
    const std::size_t start_byte = byte;
    bool capitals = false;
    while (i < n && is_word_char(data[i])) {
      capitals |= data[i] - U'A' < 26u;
      byte += utf8_length_of(data[i++]);
    }
    const std::string_view token(bytes.data() + start_byte, byte - start_byte);
    views.add(start_byte, token.size(), start);
    const std::u32string_view token_cps(data + start, i - start);
    if (token.size() != token_cps.size()) {  // some code point needs more than one byte
      const std::string folded = nubo_host::utf32_to_utf8(nubo_host::casefold(token_cps));
      if (folded != token) views.own_lemma(folded);
    } else if (capitals) {
      views.lower_lemma();
    }
  }
  views.finish();
}

std::string join_languages(const std::vector<std::string>& languages) {
  std::string joined;
  for (std::size_t i = 0; i < languages.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += languages[i];
  }
  return joined;
}

}  // namespace

void RegexNlpEngine::_validate_language(const std::string& language) const {
  if (std::find(_supported_languages.begin(), _supported_languages.end(), language) !=
      _supported_languages.end()) {
    return;
  }
  throw UnsupportedLanguageError(
      "The requested language is not supported. Use one of " +
          join_languages(_supported_languages) + ", then try again.",
      utils::build_debug_info<UnsupportedLanguageError>({.language = language}));
}

presidio_analyzer::NlpArtifacts RegexNlpEngine::process_text(const nubo_host::Text& text,
                                                             const std::string& language) const {
  _validate_language(language);
  presidio_analyzer::NlpArtifacts artifacts;
  artifacts.nlp_engine = this;
  artifacts.language = language;

  const std::string& bytes = text.utf8();
  // Every code point takes one byte exactly when the text is all ASCII.
  if (bytes.size() == text.cps().size()) {
    tokenize_ascii(bytes, artifacts);
  } else {
    tokenize_unicode(bytes, text.cps(), artifacts);
  }
  return artifacts;
}

NlpBatch<std::string> RegexNlpEngine::process_batch(std::vector<std::string> texts,
                                                    std::string language, int /*batch_size*/,
                                                    int /*n_process*/) const {
  return {this, std::move(texts), std::move(language)};
}

bool RegexNlpEngine::is_stopword(const std::string& /*word*/, const std::string& language) const {
  _validate_language(language);
  return false;
}

bool RegexNlpEngine::is_punct(const std::string& word, const std::string& language) const {
  _validate_language(language);
  const std::u32string cps = nubo_host::utf8_to_utf32(word);
  return cps.empty() || !std::all_of(cps.begin(), cps.end(), is_word_char);
}

}  // namespace nubo_privacy::pii_detector
