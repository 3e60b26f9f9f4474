#include "nubo_privacy/pii_detector/regex_nlp_engine.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/utils/debug_info.hpp"
#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector {
namespace {

// The tokeniser is a hand-written `\w+` scan: the same character class as the regex (Python's
// str.isalnum() or the underscore), without a match object per token. ASCII, which is almost all
// of the analysed text, never reaches ICU.
bool is_word_char(char32_t c) noexcept {
  if (c < 0x80) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
           c == U'_';
  }
  return host::isalnum(c);
}

std::size_t utf8_sequence_length(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

std::string fold_token(std::string_view token, std::u32string_view token_cps) {
  const bool ascii = std::all_of(token.begin(), token.end(),
                                 [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
  if (!ascii) return host::utf32_to_utf8(host::casefold(token_cps));
  std::string lemma(token);
  for (char& ch : lemma) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return lemma;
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

presidio_analyzer::NlpArtifacts RegexNlpEngine::process_text(const host::Text& text,
                                                             const std::string& language) const {
  _validate_language(language);
  presidio_analyzer::NlpArtifacts artifacts;
  artifacts.nlp_engine = this;
  artifacts.language = language;

  const std::string& bytes = text.utf8();
  const std::u32string& cps = text.cps();
  // Counting first costs one cheap pass and spares the three lists every reallocation, which
  // for long texts (thousands of tokens) otherwise dominates.
  std::size_t count = 0;
  bool in_token = false;
  for (char32_t c : cps) {
    const bool word = is_word_char(c);
    count += static_cast<std::size_t>(word && !in_token);
    in_token = word;
  }
  artifacts.tokens.reserve(count);
  artifacts.tokens_indices.reserve(count);
  artifacts.lemmas.reserve(count);

  std::size_t byte = 0;
  std::size_t i = 0;
  while (i < cps.size()) {
    if (!is_word_char(cps[i])) {
      byte += utf8_sequence_length(static_cast<unsigned char>(bytes[byte]));
      ++i;
      continue;
    }
    const std::size_t start = i;
    const std::size_t start_byte = byte;
    while (i < cps.size() && is_word_char(cps[i])) {
      byte += utf8_sequence_length(static_cast<unsigned char>(bytes[byte]));
      ++i;
    }
    std::string_view token(bytes.data() + start_byte, byte - start_byte);
    artifacts.tokens.emplace_back(token);
    artifacts.tokens_indices.push_back(start);
    artifacts.lemmas.push_back(
        fold_token(token, std::u32string_view(cps.data() + start, i - start)));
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
  const std::u32string cps = host::utf8_to_utf32(word);
  return cps.empty() || !std::all_of(cps.begin(), cps.end(), is_word_char);
}

}  // namespace nubo_privacy::pii_detector
