// Small numbers for the few distinct strings of a list (entity types, say), so that sorting and
// grouping compare numbers instead of strings.
//
//   std::vector<const std::string*> names;
//   const auto ids = number_by_first_appearance(results, [](const auto& r) -> const std::string& {
//     return r.entity_type;
//   }, names);  // ids[i] is the number of results[i]'s type; names[n] is the string of number n
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nubo_host::detail {

// Numbers the distinct strings `name_of(item)` of `items` in the order they first appear: string
// n is `*names[n]`, new strings are appended to `names`, and the result holds each item's
// number. A list holds few distinct strings, so each is found by a scan of those seen.
template <class Items, class NameOf>
std::vector<std::uint32_t> number_by_first_appearance(const Items& items, NameOf name_of,
                                                      std::vector<const std::string*>& names) {
  std::vector<std::uint32_t> numbers(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& name = name_of(items[i]);
    std::size_t n = 0;
    while (n < names.size() && *names[n] != name) ++n;
    if (n == names.size()) names.push_back(&name);
    numbers[i] = static_cast<std::uint32_t>(n);
  }
  return numbers;
}

}  // namespace nubo_host::detail
