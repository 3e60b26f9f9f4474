// How the test tokenizers cut a text: each run of letters and digits is one token and every other
// character but a space one token of its own (or, asked for, every character but a space one
// token), as [start, end) code-point spans in order.
//
//   for (const auto& [start, end] : nubo_testing::word_spans(text)) out.emplace_back(start, end);
//
// Header-only.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/text.hpp"

namespace nubo_testing {

// The spans of `text`'s words and marks; with `words` false, of its characters but spaces.
inline std::vector<std::pair<std::size_t, std::size_t>> word_spans(std::u32string_view text,
                                                                   bool words = true) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (nubo_host::isspace(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    if (words && nubo_host::isalnum(text[i])) {
      while (j < text.size() && nubo_host::isalnum(text[j])) ++j;
    }
    out.emplace_back(i, j);
    i = j;
  }
  return out;
}

}  // namespace nubo_testing
