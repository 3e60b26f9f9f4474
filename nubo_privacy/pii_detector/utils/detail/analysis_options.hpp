// The options that shape an analysis, which the anonymiser's options (AnonymizeOptions), the
// analyzer's (AnalyzeOptions) and the analysis engine's request (AnalyzeRequest) each hold under
// the same names: passed on from one to the next in one place, where an option added to all
// three is added once.
//
//   auto request = detail::analysis_options_of<presidio_analyzer::AnalyzeRequest>(
//       options, options.language, options.score_threshold);
//   request.spans_only = options.spans_only;
//
// No public header includes this one.
#pragma once

#include <optional>
#include <string>

namespace nubo_privacy::pii_detector::utils::detail {

// Returns a `To` (AnalyzeOptions or AnalyzeRequest) for `language`, with the entities, allow list
// and its match mode, regex flags, ad-hoc recognizers and context words of `from`, `threshold` as
// its score threshold (the lowest score reported, which each of the three names its own way), and
// its other members as they are by default.
template <class To, class From>
To analysis_options_of(const From& from, const std::string& language,
                       const std::optional<double>& threshold) {
  return To{.language = language,
            .entities = from.entities,
            .score_threshold = threshold,
            .allow_list = from.allow_list,
            .allow_list_match = from.allow_list_match,
            .regex_flags = from.regex_flags,
            .ad_hoc_recognizers = from.ad_hoc_recognizers,
            .context = from.context};
}

}  // namespace nubo_privacy::pii_detector::utils::detail
