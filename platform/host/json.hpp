// Parsing JSON that comes from outside the process (model files, service answers) with bounds:
// arrays and objects nest at most `max_depth` levels, checked in one pass over the text before
// anything is built, so neither the parser's memory nor a later recursive walk over the value
// grows with a run of brackets. What parsing takes is then a bounded multiple of the text: at most
// 48 bytes per byte of text at its peak (the dearest inputs, arrays of empty objects, peak at about
// 40, while the value's storage doubles).
//
//   nlohmann::json config = nubo_host::parse_json(text);  // JsonError if malformed or too deep
//
// Pure functions, safe to call from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nubo_host {

// The nesting that parse_json allows unless told otherwise: no model file or service answer
// comes near it.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// Thrown by parse_json for text that is not JSON or nests too deep. The message says what is
// wrong and where (a byte offset), never quoting the text.
class JsonError : public std::invalid_argument {
 public:
  JsonError(const std::string& what, std::size_t byte, bool too_deep);
  // Returns the byte offset of the text where parsing stopped.
  std::size_t byte() const noexcept { return byte_; }
  // Returns true when the text was refused for its nesting, not for its syntax.
  bool too_deep() const noexcept { return too_deep_; }

 private:
  std::size_t byte_;
  bool too_deep_;
};

// Returns the offset of the first bracket of `text` that opens level `max_depth` + 1, or
// std::string_view::npos when the text nests at most `max_depth` levels. Brackets inside strings
// do not count; the text need not be valid JSON.
std::size_t find_json_nesting_past(std::string_view text, std::size_t max_depth) noexcept;

// Returns the parsed value of `text`. Throws JsonError when it nests deeper than `max_depth` or is
// not valid JSON; std::bad_alloc passes through.
nlohmann::json parse_json(std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH);
// As parse_json, keeping the members of objects in the order the text gives them.
nlohmann::ordered_json parse_ordered_json(std::string_view text,
                                          std::size_t max_depth = MAX_JSON_DEPTH);

}  // namespace nubo_host
