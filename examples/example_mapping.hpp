// The anonymiser's store as JSON ({"ID_KTP": {"<ID_KTP_1>": "3171014112900001"}, ...}), in its
// insertion order, for programs that print or compare it.
//
//   examples::write_json(std::cout, anonymizer.deanonymizer_mapping(), 2);
//
// The store is written as it is walked: each pair costs the same however many came before it,
// and nothing but the one string being escaped is held besides the store.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>

#include "nubo_privacy/pii_detector/utils/deanonymizer_mapping.hpp"

namespace examples {

namespace detail {

// Writes `text` as a JSON string, escaped as nlohmann::json escapes it (UTF-8 kept as it is).
inline void write_json_string(std::ostream& out, std::string_view text) {
  out << nlohmann::json(text).dump();
}

inline void write_line_break(std::ostream& out, int indent, int depth) {
  if (indent < 0) return;
  out << '\n';
  for (int i = 0; i < indent * depth; ++i) out << ' ';
}

}  // namespace detail

// Writes `mapping` as JSON, byte for byte what nlohmann::ordered_json::dump(indent) gives for it
// (`indent` below 0: compact, on one line). The store's keys are unique already, so no key is
// looked up while writing.
inline void write_json(std::ostream& out,
                       const nubo_privacy::pii_detector::utils::MappingDataType& mapping,
                       int indent = -1) {
  const char* separator = indent < 0 ? ":" : ": ";
  if (mapping.empty()) {
    out << "{}";
    return;
  }
  out << '{';
  bool first_type = true;
  for (const auto& [entity_type, inner] : mapping) {
    if (!first_type) out << ',';
    first_type = false;
    detail::write_line_break(out, indent, 1);
    detail::write_json_string(out, entity_type);
    out << separator;
    if (inner.empty()) {
      out << "{}";
      continue;
    }
    out << '{';
    bool first_pair = true;
    for (const auto& [key, value] : inner) {
      if (!first_pair) out << ',';
      first_pair = false;
      detail::write_line_break(out, indent, 2);
      detail::write_json_string(out, key);
      out << separator;
      detail::write_json_string(out, value);
    }
    detail::write_line_break(out, indent, 1);
    out << '}';
  }
  detail::write_line_break(out, indent, 0);
  out << '}';
}

}  // namespace examples
