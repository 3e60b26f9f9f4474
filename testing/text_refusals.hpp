// The refusals of a call's `text` input, as the analyzer's and the anonymiser's callers see them:
// an InvalidInputError with a message that says what to do, whose debug info names the `text`
// parameter alone.
//
//   EXPECT_TRUE(nubo_testing::refuses_text([&] { anonymizer.anonymize({.text = "caf\xC3"}); },
//                                          nubo_testing::kTextNotUtf8));
//
// Header-only.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "nubo_privacy/exceptions.hpp"

namespace nubo_testing {

inline constexpr const char* kTextNotUtf8 =
    "The `text` input must be valid UTF-8. Provide the text as UTF-8, then try again.";
inline constexpr const char* kTextBlankToAnonymize =
    "The `text` input must be a non-empty string. Provide the text to anonymize, then try again.";

// Success when `call()` throws the InvalidInputError of the `text` input with `message`.
template <class Call>
::testing::AssertionResult refuses_text(Call&& call, const std::string& message) {
  try {
    call();
  } catch (const nubo_privacy::InvalidInputError& e) {
    const std::string info = e.debug_info().to_json().dump();
    if (e.what() != message) return ::testing::AssertionFailure() << "message: " << e.what();
    if (info != R"({"class_name":"InvalidInputError","parameter":"text"})") {
      return ::testing::AssertionFailure() << "debug info: " << info;
    }
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no error";
}

}  // namespace nubo_testing
