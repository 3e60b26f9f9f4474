#pragma once

// libphonenumber's matcher (VALID leniency), redone for the plain windows of text the phone
// recognizer hands it, from libphonenumber's own metadata.
//
// The matcher costs tens of microseconds per call and region, almost all of it in ICU regular
// expressions it runs again and again on the same few characters. For a window of ASCII text
// and the matcher's own punctuation (its dashes, no-break and ideographic spaces, full-width
// hyphen, stop and slash, ...), every step it takes is reproduced here on precompiled patterns:
//
// - candidates: runs of digit blocks joined by up to four punctuation characters, with up to two
//   leading "(", "[" or "+"; candidates holding a slash-separated date or ending in a time stamp
//   are skipped;
// - a candidate that is not a number is split as the matcher splits it (at slashes, brackets,
//   spaced hyphens, dots and spaces) and the parts are tried in the matcher's order;
// - a part is rejected when its brackets do not pair, when it looks like a page reference, or
//   when a Latin letter, "%" or "$" touches it;
// - parsing: the international dialling prefix, "+" and the calling code, the calling code
//   written without "+", the national prefix, and the length checks that decide whether the
//   prefix is stripped;
// - validity: the region of the number among the regions of its calling code, and its type;
// - a number written without any prefix is not reported when its format requires the national
//   prefix.
//
// Windows it does not reproduce are left to the matcher: other non-ASCII characters, "x", "#",
// "~" or ";" anywhere (extensions and the matcher's other punctuation), letters between the digits,
// a
// "+" before an unknown calling code, and numbers whose region's parsing rules rewrite digits
// or use patterns as national prefixes (Argentina, Brazil, ...).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace presidio_analyzer::detail {

class PhoneNumberFinder {
 public:
  // One number found: its start and length in code points from the window's start.
  struct Found {
    std::size_t start;
    std::size_t length;
    bool operator==(const Found&) const = default;
  };

  // The finder built from the metadata of the linked libphonenumber. When the metadata cannot be
  // read, it reproduces nothing and every window goes to the matcher.
  static const PhoneNumberFinder& instance();

  PhoneNumberFinder();
  ~PhoneNumberFinder();
  PhoneNumberFinder(const PhoneNumberFinder&) = delete;
  PhoneNumberFinder& operator=(const PhoneNumberFinder&) = delete;

  // Index of a region for `find`, or -1 when the region is unknown or its numbers are parsed by
  // rules the finder does not reproduce.
  int region_index(std::string_view region) const;

  // One text the matcher would parse: its place in the window, whether it starts with "+", and
  // its digits.
  struct Try {
    std::size_t offset;
    std::size_t length;
    bool plus;
    std::u32string digits;
  };

  struct Candidate {
    std::size_t end = 0;     // where the matcher goes on when no part is a number
    std::vector<Try> tries;  // the parts that pass the checks made before parsing, in order
  };

  // What the matcher reads in one window whatever the region: its candidates and their parts.
  // Holds a view of the window's text.
  struct Window {
    std::u32string_view text;
    bool reproducible = false;  // false: the window is left to the matcher
    std::vector<Candidate> candidates;
  };

  // Reads a window (exactly the text the matcher would be given) once for every region.
  static Window read(std::u32string_view window);

  // Appends to `found` what the matcher would find in the window for the region, in text order,
  // and returns true. Returns false, leaving `found` as it was, when the finder does not
  // reproduce the window or the region.
  bool find(const Window& window, int region, std::vector<Found>& found) const;
  bool find(std::u32string_view window, int region, std::vector<Found>& found) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace presidio_analyzer::detail
