#include "platform/presidio_analyzer/url_recognizer.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/detail/pattern_matching.hpp"
#include "platform/presidio_analyzer/detail/predefined_scans.hpp"

namespace presidio_analyzer {

using detail::is_ascii_alnum;
using detail::is_ascii_word;
using detail::is_plain_space;
using detail::maybe_letter;
using detail::sort_unique;
using nubo_host::detail::for_each_marked;
using nubo_host::detail::TextMarks;

namespace {

// A URL match never holds a plain space and every URL pattern stops reading at the first one
// (detail::plain_space_window).
using detail::plain_space_window;

// ---- URL

constexpr std::string_view kSchemeUrlRegex = R"(\b(?:https?|ftp)://[^\s<>"']*[^\s<>"'.,;:!?)\]])";
constexpr std::string_view kWwwUrlRegex = R"((?<![\w@.-])www\.[^\s<>"']*[^\s<>"'.,;:!?)\]])";
constexpr std::string_view kDomainUrlRegex =
    R"((?<![\w@./:-])(?!www\.)(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+)"
    R"((?:com|org|net|edu|gov|mil|int|info|biz|io|co|id|me|app|dev|)"
    R"(uk|us|de|fr|nl|au|sg|my|jp|in|br|ca))"
    R"((?:/[^\s<>"']*[^\s<>"'.,;:!?)\]])?(?![\w@-]))";

// "http://", "https://", "ftp://": a start is 3, 4 or 5 code points before "://".
std::vector<std::size_t> scheme_url_starts(detail::TextIndexes& text, int /*flags*/) {
  const std::u32string_view s = text.cps();
  std::vector<std::size_t> starts;
  for_each_marked(
      text.marks(), TextMarks::kColon, 0, s, [](char32_t, char32_t c) { return c == U':'; },
      [&](std::size_t q) {
        if (q + 2 >= s.size() || s[q + 1] != U'/' || s[q + 2] != U'/') return;
        for (std::size_t back = 5; back >= 3; --back) {
          if (q < back) continue;
          const char32_t c = s[q - back];
          if (c == U'h' || c == U'H' || c == U'f' || c == U'F' || c >= 0x80) {
            starts.push_back(q - back);
          }
        }
      });
  sort_unique(starts);
  return starts;
}

// "www." after none of [\w@.-].
std::vector<std::size_t> www_url_starts(detail::TextIndexes& text, int /*flags*/) {
  const std::u32string_view s = text.cps();
  const auto w = [](char32_t c) { return ((c | 0x20) == U'w') | (c >= 0x80); };
  std::vector<std::size_t> starts;
  for_each_marked(
      text.marks(), TextMarks::kDot, 0, s,
      [&](char32_t b, char32_t c) { return w(b) & (c == U'.'); },
      [&](std::size_t q) {
        if (q < 3 || !w(s[q - 3]) || !w(s[q - 2]) || !w(s[q - 1])) return;
        const std::size_t p = q - 3;
        if (p > 0) {
          const char32_t b = s[p - 1];
          if (is_ascii_word(b) || b == U'@' || b == U'.' || b == U'-') return;
        }
        starts.push_back(p);
      });
  return starts;
}

// A domain match ends its labels with a dot right before the first letter of the top-level
// domain, and everything from its start to that dot is label characters and dots, none of which
// the look-behind lets stand right before the start. So the starts are positions of a run of
// [a-z0-9.-] (and non-ASCII) ending at a dot before a letter, and only those after none of
// [\w@./:-].
std::vector<std::size_t> domain_url_starts(detail::TextIndexes& text, int /*flags*/) {
  const std::u32string_view s = text.cps();
  const auto in_run = [](char32_t c) {
    return is_ascii_alnum(c) || c == U'-' || c == U'.' || c >= 0x80;
  };
  std::vector<std::size_t> starts;
  std::size_t done = 0;  // positions below this were looked at for an earlier dot
  for_each_marked(
      text.marks(), TextMarks::kDot, 1, s,
      [](char32_t b, char32_t c) { return (b == U'.') & maybe_letter(c); },
      [&](std::size_t after) {
        const std::size_t d = after - 1;
        std::size_t r = d;
        while (r > done && in_run(s[r - 1])) --r;
        for (std::size_t p = r; p < d; ++p) {
          if (!is_ascii_alnum(s[p]) && s[p] < 0x80) continue;
          if (p > 0) {
            const char32_t b = s[p - 1];
            if (is_ascii_word(b) || b == U'@' || b == U'.' || b == U'/' || b == U':' || b == U'-') {
              continue;
            }
          }
          starts.push_back(p);
        }
        done = d + 1;
      });
  return starts;
}

constexpr detail::PatternScan kSchemeUrlScan{kSchemeUrlRegex, detail::kScannedFlags,
                                             scheme_url_starts, plain_space_window};
constexpr detail::PatternScan kWwwUrlScan{kWwwUrlRegex, detail::kScannedFlags, www_url_starts,
                                          plain_space_window};
constexpr detail::PatternScan kDomainUrlScan{kDomainUrlRegex, detail::kScannedFlags,
                                             domain_url_starts, plain_space_window};

}  // namespace

UrlRecognizer::UrlRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = "URL",
          .patterns =
              {
                  Pattern("Scheme URL", std::string(kSchemeUrlRegex), 0.6),
                  Pattern("www URL", std::string(kWwwUrlRegex), 0.5),
                  Pattern("Domain URL", std::string(kDomainUrlRegex), 0.5),
              },
          .supported_language = std::move(language),
          .context = {"url", "website", "web", "link", "situs", "tautan", "domain"},
          .name = "UrlRecognizer",
      }) {
  detail::PatternRecognizerAccess::take_scans(*this,
                                              {&kSchemeUrlScan, &kWwwUrlScan, &kDomainUrlScan});
}

}  // namespace presidio_analyzer
