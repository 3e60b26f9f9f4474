// Boundary helpers for phone-number detection and replacement.
//
// A digit run glued to a word, or sitting inside a URL, a path, a query string, an identifier or
// an e-mail address, is no phone number. The rule comes in two forms that agree on every text:
// `is_embedded_in_phone_token` tests a match already found, and `phone_number_replacement_pattern`
// builds a regex that finds a known number again wherever it stands with the same boundaries:
//
//   if (!is_embedded_in_phone_token(text.cps(), m.start(), m.end())) { ...keep... }
//   auto re = phone_number_replacement_pattern("0812-3456-7890");
//   std::u32string masked = re->sub(U"<PHONE_NUMBER>", text.cps());
//
// Everything here is immutable and the functions are pure; any thread may call them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/regex.hpp"

namespace nubo_privacy::pii_detector::utils {

namespace detail {

// The characters that join a digit run to a URL-, path- or identifier-like token.
inline constexpr std::u32string_view EMBEDDING_TOKEN_CHARS = U"/#@%;-.:~=?&_";
// The same, written for the inside of a regex character class.
inline constexpr std::string_view LEFT_EMBEDDING_TOKEN_CHARS_REGEX = R"re(/\-_.~:?#=&%;\x40)re";
// The same without '.', ':' and '?', which may end a sentence after a number.
inline constexpr std::string_view RIGHT_EMBEDDING_TOKEN_CHARS_REGEX = R"re(/\-_~#=&%;\x40)re";
// The characters that may end a sentence right after a phone number.
inline constexpr std::u32string_view SENTENCE_PUNCTUATION = U".:!?";

// Returns true when the character at `index` (inside `text`) is sentence punctuation followed by
// whitespace or the end of the text.
bool is_sentence_punctuation(std::u32string_view text, std::size_t index);

}  // namespace detail

// A look-behind forbidding a word character or a token character right before the number.
inline constexpr std::string_view PHONE_NUMBER_LEFT_BOUNDARY = R"re((?<![\w/\-_.~:?#=&%;\x40]))re";
// A look-ahead forbidding, right after the number, a word character, a token character, or one
// of '.', ':', '?' that is itself followed by something other than whitespace or the end. '!' is
// no token character, exactly as in is_embedded_in_phone_token, so every number detection keeps
// is found again.
inline constexpr std::string_view PHONE_NUMBER_RIGHT_BOUNDARY =
    R"re((?![\w/\-_~#=&%;\x40]|[.:?](?!\s|$)))re";

// Returns true when the match [start, end) of `text` touches a word character or a URL/path-like
// token character on either side. A '.', ':' or '?' after the match followed by whitespace or the
// end of the text ends a sentence and does not embed. `end` at or beyond the text's length counts
// as its end; throws std::out_of_range when `start` is beyond the text.
bool is_embedded_in_phone_token(std::u32string_view text, std::size_t start, std::size_t end);

// Returns the regex source that matches `original` literally with phone-number boundaries.
std::string phone_number_replacement_pattern_source(std::string_view original);

// Builds a replacement regex using the same token boundaries as detection: `original` (UTF-8)
// matched literally, case-insensitively, wherever it stands with phone-number boundaries.
// Compiles a fresh regex on each call and does not add it to the process-wide compile cache, so
// a long-running process that replaces many distinct numbers keeps no memory per number.
std::shared_ptr<const nubo_host::Regex> phone_number_replacement_pattern(std::string_view original);

}  // namespace nubo_privacy::pii_detector::utils
