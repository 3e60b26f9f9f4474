#include "nubo_privacy/pii_detector/recognizer/remote_answer.hpp"

#include <stdexcept>

namespace nubo_privacy::pii_detector::recognizer::detail {

void invalid_answer(const char* what) { throw std::invalid_argument(what); }

const nlohmann::ordered_json& answer_member(const nlohmann::ordered_json& entity, const char* key) {
  auto it = entity.find(key);
  if (it == entity.end()) invalid_answer("an answer entity lacks a member");
  return *it;
}

std::uint64_t answer_offset(const nlohmann::ordered_json& value, std::uint64_t limit) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= limit) return v;
  } else if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= 0 && static_cast<std::uint64_t>(v) <= limit) return static_cast<std::uint64_t>(v);
  } else {
    invalid_answer("an answer offset is not an integer");
  }
  invalid_answer("an answer offset lies outside the text");
}

}  // namespace nubo_privacy::pii_detector::recognizer::detail
