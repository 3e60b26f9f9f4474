// Process-wide switches of the regex layer's fast paths, for tests that compare them with the
// plain Unicode-aware matching. Kept out of the installed headers: only tests use them.
#pragma once

namespace nubo_host::detail {

// Chooses whether ASCII subjects, and the ASCII stretches of mostly-ASCII subjects, run the
// pattern's twin compiled without Unicode classes (the default, several times faster) or only the
// Unicode-aware code. Results are the same either way.
void set_ascii_fast_path(bool enabled) noexcept;
// Chooses whether a pattern written exactly as \b\d{N}\b, searched over a Text, is answered from
// the text's index of words made only of digits (the default; built once per text and shared by
// all such patterns) or by PCRE2. Results are the same either way.
void set_digit_word_fast_path(bool enabled) noexcept;

}  // namespace nubo_host::detail
