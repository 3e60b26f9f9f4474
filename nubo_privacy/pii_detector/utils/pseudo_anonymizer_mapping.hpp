// The pseudonymisation table: 35 entity types, each mapped to a callable that returns a new fake
// value of that kind on every call, all drawing from one seeded nubo_faker::Faker (extended with
// the Indonesian company and KTP providers).
//
//   auto table = get_pseudoanonymizer_mapping(42);
//   table.front().first;          // "PERSON"
//   table.front().second("Budi");  // a fake name; the argument is ignored
//
// The values depend only on the seed and the order of calls across all entries, except the KTP
// numbers and the company types, which come from the process-wide random source.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nubo_privacy::pii_detector::utils {

// Returns a fake value; the argument (the detected text) is ignored.
using FakeValueFn = std::function<std::string(const std::string&)>;

// {entity type: fake-value callable}, in the table's order.
using PseudoAnonymizerMapping = std::vector<std::pair<std::string, FakeValueFn>>;

// Returns a new table over a new generator seeded with `seed` (none: unseeded). The callables
// share that generator, so a table must be used from one thread at a time.
PseudoAnonymizerMapping get_pseudoanonymizer_mapping(
    std::optional<std::int64_t> seed = std::nullopt);

}  // namespace nubo_privacy::pii_detector::utils
