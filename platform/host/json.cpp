/*
 * Checks how deep brackets nest with a cheap scan before the text reaches nlohmann's parser, then
 * turns the parser's exceptions into JsonError carrying a byte offset; both public parsers share
 * one template that differs only in the value type.
 */
#include "platform/host/json.hpp"

namespace nubo_host {

JsonError::JsonError(const std::string& what, std::size_t byte, bool too_deep)
    : std::invalid_argument(what), byte_(byte), too_deep_(too_deep) {}

std::size_t find_json_nesting_past(std::string_view text, std::size_t max_depth) noexcept {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // For "{\"a\":[{}]}" with max_depth 2, the inner '{' at byte 6 opens level 3, so 6 is
      // returned.
      if (++depth > max_depth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

namespace {

template <class Json>
Json parse_bounded(std::string_view text, std::size_t max_depth) {
  if (const std::size_t at = find_json_nesting_past(text, max_depth);
      at != std::string_view::npos) {
    throw JsonError("nested deeper than " + std::to_string(max_depth) + " levels (at byte " +
                        std::to_string(at) + ")",
                    at, true);
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    // The parser's own message quotes the text it stopped in; the position says enough.
    throw JsonError("not valid JSON (at byte " + std::to_string(e.byte) + ")", e.byte, false);
  } catch (const nlohmann::json::exception&) {
    // Other library exceptions carry no position, so offset 0 is reported.
    throw JsonError("not valid JSON", 0, false);
  }
}

}  // namespace

nlohmann::json parse_json(std::string_view text, std::size_t max_depth) {
  return parse_bounded<nlohmann::json>(text, max_depth);
}

nlohmann::ordered_json parse_ordered_json(std::string_view text, std::size_t max_depth) {
  return parse_bounded<nlohmann::ordered_json>(text, max_depth);
}

}  // namespace nubo_host
