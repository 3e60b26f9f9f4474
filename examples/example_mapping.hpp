// The anonymiser's store as JSON ({"ID_KTP": {"<ID_KTP_1>": "3171014112900001"}, ...}), in its
// insertion order, for programs that print or compare it.
#pragma once

#include <nlohmann/json.hpp>
#include <utility>

#include "nubo_privacy/pii_detector/utils/deanonymizer_mapping.hpp"

namespace examples {

inline nlohmann::ordered_json to_json(
    const nubo_privacy::pii_detector::utils::MappingDataType& mapping) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [entity_type, inner] : mapping) {
    nlohmann::ordered_json pairs = nlohmann::ordered_json::object();
    for (const auto& [key, value] : inner) pairs[key] = value;
    out[entity_type] = std::move(pairs);
  }
  return out;
}

}  // namespace examples
