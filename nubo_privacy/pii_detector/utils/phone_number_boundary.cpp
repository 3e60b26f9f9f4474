/*
 * Decides whether a phone-number match is glued to a word or to a URL-, path- or identifier-like
 * token. It also builds a regex that finds the same number again under the same rule. The
 * embedding test reads only the one character on each side of the match. The regex encodes that
 * same rule through the look-around strings from the header.
 */
#include "nubo_privacy/pii_detector/utils/phone_number_boundary.hpp"

#include <stdexcept>

#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector::utils {

namespace {

bool is_token_char(char32_t c) {
  return detail::EMBEDDING_TOKEN_CHARS.find(c) != std::u32string_view::npos;
}

}  // namespace

namespace detail {

bool is_sentence_punctuation(std::u32string_view text, std::size_t index) {
  // at() throws std::out_of_range for an index past the text; the caller below only passes an
  // index below the size.
  if (SENTENCE_PUNCTUATION.find(text.at(index)) == std::u32string_view::npos) return false;
  // For example, "0812." ends the text, so the '.' counts as punctuation. In "0812. lalu" the '.'
  // is followed by a space, so it also counts. In "0812.5" it is followed by '5', so it does not.
  return index + 1 == text.size() || nubo_host::isspace(text[index + 1]);
}

}  // namespace detail

bool is_embedded_in_phone_token(std::u32string_view text, std::size_t start, std::size_t end) {
  if (start > text.size()) {
    throw std::out_of_range("phone match start lies beyond the end of the text");
  }
  if (start > 0) {
    const char32_t before = text[start - 1];
    // The left side has no sentence exception. A '.', ':' or '?' before the match embeds it, as in
    // "No.0812".
    if (nubo_host::isalnum(before) || is_token_char(before)) return true;
  }
  // An end at or past the size skips the right-side check, so such a match is judged by its left
  // side alone.
  if (end < text.size()) {
    const char32_t after = text[end];
    // ':' in "0812:1" embeds the match, while "0812: x" does not. '!' is neither alphanumeric nor
    // a token character, so it never embeds.
    if ((nubo_host::isalnum(after) || is_token_char(after)) &&
        !detail::is_sentence_punctuation(text, end)) {
      return true;
    }
  }
  return false;
}

std::string phone_number_replacement_pattern_source(std::string_view original) {
  std::string source(PHONE_NUMBER_LEFT_BOUNDARY);
  // Escaping makes characters such as '+', '(', '.' and ' ' match literally rather than as regex
  // syntax.
  source += nubo_host::escape(original);
  source += PHONE_NUMBER_RIGHT_BOUNDARY;
  return source;
}

std::shared_ptr<const nubo_host::Regex> phone_number_replacement_pattern(
    std::string_view original) {
  const std::u32string source =
      nubo_host::utf8_to_utf32(phone_number_replacement_pattern_source(original));
  // The source is widened to UTF-32 because the regex is compiled from code points.
  return std::make_shared<const nubo_host::Regex>(source, nubo_host::IGNORECASE);
}

}  // namespace nubo_privacy::pii_detector::utils
