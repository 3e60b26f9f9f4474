// Stores for the anonymiser's benchmarks: pairs of the kinds anonymising gives (names, places,
// phone numbers, e-mail addresses, identity numbers), each under its numbered placeholder,
// generated deterministically.
//
//   const MappingDataType mapping = nubo_bench::store_pairs(10'000, nubo_bench::Values::kForeign);
#pragma once

#include <cstdint>

#include "nubo_privacy/pii_detector/utils/deanonymizer_mapping.hpp"

namespace nubo_bench {

enum class Values {
  kPlausible,  // values as they would be written
  kForeign,    // values no corpus text holds (odd endings, the +99 calling code, ".test")
};

// `count` pairs, one kind after another.
nubo_privacy::pii_detector::utils::MappingDataType store_pairs(std::int64_t count, Values values);

}  // namespace nubo_bench
