#include "platform/presidio_analyzer/email_recognizer.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/predefined_detail.hpp"

namespace presidio_analyzer {

using detail::is_plain_space;
using detail::requested;
using detail::scans_apply;

namespace {

constexpr std::string_view kEmailRegex =
    R"((?<![\w.!#$%&'*+/=?^`{|}~-])[\w!#$%&'*+/=?^`{|}~-]+)"
    R"((?:\.[\w!#$%&'*+/=?^`{|}~-]+)*@(?:\w(?:[\w-]*\w)?\.)+\w(?:[\w-]*\w)?\b)";

}  // namespace

EmailRecognizer::EmailRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = "EMAIL_ADDRESS",
          .patterns = {Pattern("Email (Medium)", std::string(kEmailRegex), 0.5)},
          .supported_language = std::move(language),
          .context = {"email", "e-mail", "mail", "surel", "surat elektronik"},
          .name = "EmailRecognizer",
      }) {
  declare_results_as_made(typeid(EmailRecognizer));
}

std::optional<bool> EmailRecognizer::validate_result(std::u32string_view pattern_text) const {
  const std::size_t dot = pattern_text.rfind(U'.');
  if (dot == std::u32string_view::npos) return false;
  const std::u32string_view tld = pattern_text.substr(dot + 1);
  if (tld.size() < 2 || tld.size() > 63) return false;
  return std::all_of(tld.begin(), tld.end(), [](char32_t c) { return nubo_host::isalpha(c); });
}

// An e-mail match holds an '@' and no plain space, so it lies within a stretch between plain
// spaces that holds an '@'. Only those stretches are searched, each as if it ended the text (the
// final \b sees the end of the text there as it sees the space) and with the one code point
// before it that the look-behind reads.
std::vector<RecognizerResult> EmailRecognizer::analyze(const nubo_host::Text& text,
                                                       const std::vector<std::string>& entities,
                                                       const NlpArtifacts* nlp_artifacts,
                                                       std::optional<int> regex_flags) {
  const int flags = regex_flags.value_or(global_regex_flags());
  if (!scans_apply(*this, {kEmailRegex}, flags)) {
    return PatternRecognizer::analyze(text, entities, nlp_artifacts, regex_flags);
  }
  std::vector<RecognizerResult> results;
  if (!requested(*this, entities)) return results;
  const std::u32string_view s(text.cps());
  const Pattern& pattern = patterns().front();
  std::shared_ptr<const nubo_host::Regex> holder;
  const nubo_host::Regex& re = pattern.compiled_for(flags, holder);
  std::optional<AnalysisExplanation> explanation;
  for (std::size_t at = s.find(U'@'); at != std::u32string_view::npos;) {
    std::size_t begin = at;
    while (begin > 0 && !is_plain_space(s[begin - 1])) --begin;
    std::size_t end = at;
    while (end < s.size() && !is_plain_space(s[end])) ++end;
    const std::size_t from = begin - std::min<std::size_t>(begin, 1);
    re.for_each(
        s.substr(from, end - from),
        [&](const nubo_host::Match& m) {
          add_match_result(text, pattern, flags, true, from + m.start(), from + m.end(),
                           explanation, results);
          return true;
        },
        begin - from);
    at = s.find(U'@', end);
  }
  return results;
}

}  // namespace presidio_analyzer
