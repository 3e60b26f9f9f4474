// The lines analyze_text prints for the results of one analysis: one JSON object per entity, in
// text order, with its text taken from the analysed text.
//
//   {"type":"ID_KTP","start":71,"end":87,"score":0.95,"text":"3171014112900001"}
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/recognizer_result.hpp"

namespace examples {

// Returns `score` rounded to two decimals, to the nearest with ties to even on the stored value, so
// that a sum such as 0.4 + 0.45 prints as 0.85.
inline double two_decimals(double score) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", score);
  return std::strtod(buffer, nullptr);
}

// Writes one line per result of an analysis of `text` (valid UTF-8), ordered by start and then
// end. The texts are taken in that order by one slicer, so the whole costs one walk over the text
// however many results there are.
inline void print_entities(std::ostream& out, std::string_view text,
                           std::vector<presidio_analyzer::RecognizerResult> results) {
  std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  nubo_host::Utf8Slicer slicer(text);
  for (const auto& result : results) {
    nlohmann::ordered_json line;
    line["type"] = result.entity_type;
    line["start"] = result.start;
    line["end"] = result.end;
    line["score"] = two_decimals(result.score);
    line["text"] = std::string(slicer.slice(result.start, result.end));
    out << line.dump() << "\n";
  }
}

}  // namespace examples
