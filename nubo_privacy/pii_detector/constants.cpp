/*
 * Looks up an Entities member by its value, or by a Prosa code, through a linear scan that gives
 * nullopt when nothing matches.
 */
#include "nubo_privacy/pii_detector/constants.hpp"

namespace nubo_privacy::pii_detector {

std::optional<Entities> entities_from_value(std::string_view value) noexcept {
  for (const Entities& e : ALL_ENTITIES) {
    if (e.value() == value) return e;
  }
  return std::nullopt;
}

std::optional<Entities> prosa_entity_from_code(std::string_view code) noexcept {
  for (const auto& [prosa_code, entity] : PROSA_ENTITY_MAP) {
    if (prosa_code == code) return entity;
  }
  return std::nullopt;
}

}  // namespace nubo_privacy::pii_detector
