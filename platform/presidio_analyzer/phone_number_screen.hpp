#pragma once

// A cheap, conservative pre-check in front of libphonenumber's matcher.
//
// The matcher costs tens of microseconds per call and region, and in business text most digit
// clusters (tax numbers, amounts, dates, identity and account numbers) hold no phone number of
// the region at all. The screen reads libphonenumber's own metadata once and answers, for one
// window of text and one region, whether the matcher (VALID leniency) could find a number there.
// It only ever answers "no" when that is certain:
//
// - It lists the digit strings the matcher would try: each candidate (a chain of digit blocks
//   joined by at most four punctuation characters) and the parts the matcher splits a failed
//   candidate into (at dots, spaces, slashes, brackets and spaced hyphens). Candidates that
//   contain a slash-separated date are skipped, as the matcher skips them.
// - For each digit string it derives every national significant number the parser could take
//   from it (as written, after the region's calling code, after the national prefix once or
//   twice, or after an international dialling prefix and any calling code) and checks the
//   number against the metadata's patterns and lengths for its calling code, and, for a number
//   written without a national prefix, whether its format requires one.
//
// Windows of any shape it does not model (a "+", letters or non-ASCII characters between the
// digits, very long blocks, extension marks) and regions with parsing rules it does not model are
// always answered "yes", so that the matcher decides.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace presidio_analyzer::detail {

class PhoneNumberScreen {
 public:
  // The digit strings one window offers the matcher, as ranges into `digits`.
  struct Window {
    bool modelled = false;  // false: the screen cannot judge this window
    std::u32string digits;  // every ASCII digit of the window, in order
    std::vector<std::pair<std::size_t, std::size_t>> tries;  // [from, to) ranges of `digits`
  };

  // The screen built from the metadata of the linked libphonenumber. When the metadata cannot be
  // read, every question is answered "yes".
  static const PhoneNumberScreen& instance();

  PhoneNumberScreen();
  ~PhoneNumberScreen();
  PhoneNumberScreen(const PhoneNumberScreen&) = delete;
  PhoneNumberScreen& operator=(const PhoneNumberScreen&) = delete;

  // Index of a region for `may_find`, or -1 when the region is unknown or not screened.
  int region_index(std::string_view region) const;

  // Splits a window of text (exactly the text the matcher would be given) into what the matcher
  // would try. Independent of the region, so it is done once per window.
  static Window analyze_window(std::u32string_view window);

  // False only when the matcher, over the analysed window and for the region, certainly finds no
  // number.
  bool may_find(const Window& window, int region) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace presidio_analyzer::detail
