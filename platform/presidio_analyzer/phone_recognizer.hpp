// Phone numbers, found with libphonenumber.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/entity_recognizer.hpp"

namespace presidio_analyzer {

namespace detail {
class TextIndexes;
}  // namespace detail

// Phone numbers as libphonenumber's matcher finds them (leniency VALID) for a list of regions,
// by default ID, US, GB, DE and IN (the first region that finds a number names it in the
// explanation). Each hit scores 0.4. The default list is short on purpose: every region costs a
// lookup per digit cluster, Indonesian formats are also covered by the system's own recognizer,
// and "+" numbers of any country are found whatever the list.
// Only digit clusters (with a few characters of context) are looked at, and only for regions in
// which the cluster can hold a valid number (digit counts, calling code, trunk prefix). Clusters
// of plain ASCII text go to a finder that reproduces the matcher from libphonenumber's metadata
// (detail::PhoneNumberFinder); the others to the matcher itself.
// Nothing of an analysed text is kept after `analyze` returns. Safe to share between threads.
class PhoneRecognizer : public EntityRecognizer {
 public:
  static constexpr double SCORE = 0.4;  // of every number found
  static const std::vector<std::string>& default_supported_regions();
  explicit PhoneRecognizer(
      std::string supported_language = "en",
      std::vector<std::string> supported_regions = default_supported_regions());
  std::vector<RecognizerResult> analyze(const nubo_host::Text& text,
                                        const std::vector<std::string>& entities,
                                        const NlpArtifacts* nlp_artifacts) override;
  const std::vector<std::string>& supported_regions() const noexcept { return supported_regions_; }

 private:
  // The engine runs `find` with its gate.
  friend class AnalyzerEngine;

  // The numbers of `text`, less those in the windows in which `gate` (when not null) admits no
  // number; the digit clusters are found from the marks of `indexes` when not null.
  std::vector<RecognizerResult> find(const nubo_host::Text& text,
                                     const std::vector<std::string>& entities,
                                     detail::MatchGate* gate, detail::TextIndexes* indexes) const;

  std::vector<std::string> supported_regions_;
  std::vector<std::string> explanations_;  // per region
  std::vector<std::size_t> region_min_digits_;
  std::vector<int> finder_regions_;  // per region, its index in the phone-number finder
  std::size_t min_digits_ = 0;
};

}  // namespace presidio_analyzer
