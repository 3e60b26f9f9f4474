// Reading the JSON answer of a remote NER service. Every fault of the answer's shape is a
// std::invalid_argument, which resolve_remote_error reports as an invalid response; its text is
// fixed, never a value of the answer, so no answer content reaches the diagnostics.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

namespace nubo_privacy::pii_detector::recognizer::detail {

// Throws std::invalid_argument(what): the answer cannot be turned into results.
[[noreturn]] void invalid_answer(const char* what);

// Returns the member `key` of the answer entity `entity` (an object).
const nlohmann::ordered_json& answer_member(const nlohmann::ordered_json& entity, const char* key);

// Returns the offset `value` when it is a JSON integer in [0, limit].
std::uint64_t answer_offset(const nlohmann::ordered_json& value, std::uint64_t limit);

}  // namespace nubo_privacy::pii_detector::recognizer::detail
