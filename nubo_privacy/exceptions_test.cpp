/*
 * Checks every concrete error class against expected values written out by hand: its name, code,
 * default message and retry hint, its three construction forms, which catch handlers take it, and
 * that its copies keep the most-derived class. make_case turns each class into one ErrorCase, and
 * all_cases lists the seventeen cases that the parameterised ErrorClassTest runs over.
 * expect_thrown checks an error caught as the package root, while caught_by reports whether a
 * single handler type takes a throw. Separate tests cover the code set as a whole, the abstract
 * classes, replacing the recovery hint on one instance, and the JSON form of the diagnostics
 * record.
 */
#include "nubo_privacy/exceptions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace nubo_privacy {
namespace {

// The three standard categories a concrete error can sit in; CaughtByItsCategoriesOnly expects
// each error to be taken by its own category's handler and by neither of the other two.
enum class Category { kValue, kRuntime, kImport };

// One error class: what it must declare, and how to build it in each of the three forms.
struct ErrorCase {
  std::string name;
  std::string code;
  std::string default_message;
  Category category;
  // True for the eight classes under BaseRemoteRecognizerError, and compared with whether that
  // base catches the throw.
  bool remote;
  // Expected value of retryable, both on a fresh instance and in class_recovery; it is true for
  // four of the seventeen classes.
  bool retryable;
  // These lambdas capture nothing, so each case's class is fixed when make_case is instantiated
  // for it.
  std::function<void(const std::string&, const PrivacyDebugInfo&)> throw_with_message;
  std::function<void(const PrivacyDebugInfo&)> throw_with_debug_info;
  std::function<void()> throw_bare;
  std::function<const BasePrivacyError&()> instance;  // a default-built instance
  // Taken from E::class_recovery() when the case is built, so it is checked without any instance.
  nubo_core::RecoveryInfo class_recovery;
};

// Each class E has its own function-local kInstance, built on the first call and kept for the
// program's life. The instance lambda can return it without a capture because it is static.
template <class E>
ErrorCase make_case(std::string code, std::string default_message, Category category, bool remote,
                    bool retryable) {
  static const E kInstance;
  return {
      .name = E::kName,
      .code = std::move(code),
      .default_message = std::move(default_message),
      .category = category,
      .remote = remote,
      .retryable = retryable,
      .throw_with_message = [](const std::string& m, const PrivacyDebugInfo& d) { throw E(m, d); },
      .throw_with_debug_info = [](const PrivacyDebugInfo& d) { throw E(d); },
      .throw_bare = [] { throw E(); },
      .instance = []() -> const BasePrivacyError& { return kInstance; },
      .class_recovery = E::class_recovery()};
}

// The expected values are written out rather than read from the classes, so a changed code or
// message fails here.
std::vector<ErrorCase> all_cases() {
  using C = Category;
  // Five value errors, one import error, three other runtime errors and eight remote errors make
  // the seventeen that CodesAreDistinctAndPrefixed counts.
  return {
      make_case<InvalidInputError>(
          "NUBO-PRIV-INVALID-INPUT",
          "The input is missing or invalid. Provide a non-empty text input, then try again.",
          C::kValue, false, false),
      make_case<InvalidConfigError>(
          "NUBO-PRIV-INVALID-CONFIG",
          "The PII detection settings are not valid. Contact support to correct the settings.",
          C::kValue, false, false),
      make_case<UnsupportedLanguageError>(
          "NUBO-PRIV-UNSUPPORTED-LANGUAGE",
          "The requested language is not supported. Use a supported language, then try again.",
          C::kValue, false, false),
      make_case<UnsupportedTokenizerError>(
          "NUBO-PRIV-UNSUPPORTED-TOKENIZER",
          "The PII detection model is not set up correctly. Contact support to correct the setup.",
          C::kValue, false, false),
      make_case<MissingDependencyError>("NUBO-PRIV-MISSING-DEPENDENCY",
                                        "A component needed for PII detection is not installed. "
                                        "Contact support to install the component.",
                                        C::kImport, false, false),
      make_case<ModelLoadError>(
          "NUBO-PRIV-MODEL-LOAD",
          "The PII detection model could not be loaded. Contact support to check the model setup.",
          C::kRuntime, false, false),
      make_case<ModelOutputError>("NUBO-PRIV-MODEL-OUTPUT",
                                  "The PII detection model returned an unexpected result. Contact "
                                  "support to check the model setup.",
                                  C::kValue, false, false),
      make_case<ModelInferenceError>(
          "NUBO-PRIV-MODEL-INFERENCE",
          "The PII detection could not be completed. Contact support to check the model setup.",
          C::kRuntime, false, false),
      make_case<PrivacyRuntimeError>("NUBO-PRIV-RUNTIME",
                                     "The PII detection could not be completed because of an "
                                     "internal error. Contact support to report the problem.",
                                     C::kRuntime, false, false),
      make_case<RemoteRecognizerTimeoutError>(
          "NUBO-PRIV-REMOTE-TIMEOUT",
          "The PII detection service did not respond in time. Please try again later.", C::kRuntime,
          true, true),
      make_case<RemoteRecognizerConnectionError>(
          "NUBO-PRIV-REMOTE-CONNECTION",
          "The PII detection service could not be reached. Please try again later. If it keeps "
          "failing, contact support.",
          C::kRuntime, true, true),
      make_case<RemoteRecognizerTLSError>(
          "NUBO-PRIV-REMOTE-TLS",
          "A secure connection to the PII detection service could not be established. Contact "
          "support to check the connection settings.",
          C::kRuntime, true, false),
      make_case<RemoteRecognizerAuthError>(
          "NUBO-PRIV-REMOTE-AUTH",
          "The PII detection service did not accept the access credentials. Contact support to "
          "check the credentials.",
          C::kRuntime, true, false),
      make_case<RemoteRecognizerRateLimitError>(
          "NUBO-PRIV-REMOTE-RATE-LIMIT",
          "The PII detection service is receiving too many requests. Please wait, then try again.",
          C::kRuntime, true, true),
      make_case<RemoteRecognizerServerError>(
          "NUBO-PRIV-REMOTE-SERVER",
          "The PII detection service failed to process the request. Please try again later. If it "
          "keeps failing, contact support.",
          C::kRuntime, true, true),
      make_case<RemoteRecognizerRequestError>(
          "NUBO-PRIV-REMOTE-REQUEST",
          "The PII detection service could not complete the request. Contact support to check the "
          "service settings.",
          C::kRuntime, true, false),
      make_case<RemoteRecognizerInvalidResponseError>(
          "NUBO-PRIV-REMOTE-INVALID-RESPONSE",
          "The PII detection service returned an unexpected response. Contact support to check "
          "the service settings.",
          C::kRuntime, true, false),
  };
}

// Returns true only when the thrown object is taken by a Handler catch. Any other exception gives
// false, and a normal return falls through to the final false.
template <class Handler>
bool caught_by(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (const Handler&) {
    return true;
  } catch (...) {
    return false;
  }
  return false;
}

// Returns the error a thrower throws, caught as the package root.
template <class F>
void expect_thrown(const F& thrower, const std::function<void(const BasePrivacyError&)>& check) {
  try {
    thrower();
    // Reached only when the thrower returns normally; the failure is recorded and the test goes
    // on.
    ADD_FAILURE() << "nothing thrown";
  } catch (const BasePrivacyError& e) {
    check(e);
  }
}

// Parameterised over ErrorCase; INSTANTIATE_TEST_SUITE_P below supplies one case per error class.
class ErrorClassTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorClassTest, DeclaresCodeMessageAndRetryHint) {
  const ErrorCase& c = GetParam();
  // The values are read through a base reference, so what is checked is the virtual overrides
  // supplied by ConcreteError.
  const BasePrivacyError& e = c.instance();
  EXPECT_EQ(e.type_name(), c.name);
  EXPECT_EQ(e.code(), c.code);
  EXPECT_EQ(e.default_message(), c.default_message);
  // A fresh instance carries the class hint, with only retryable set and the rest of RecoveryInfo
  // left at its defaults.
  EXPECT_EQ(e.recovery(), nubo_core::RecoveryInfo{.retryable = c.retryable});
  EXPECT_EQ(c.class_recovery, nubo_core::RecoveryInfo{.retryable = c.retryable});
}

TEST_P(ErrorClassTest, ThreeConstructionForms) {
  const ErrorCase& c = GetParam();
  // The record sets the inherited class_name and one package key, so the equality checks below
  // cover both a base field and a derived one.
  PrivacyDebugInfo record;
  record.class_name = c.name;
  record.parameter = "text";

  // An explicit message replaces the default in message() and what(), while default_message()
  // still reports the class text.
  expect_thrown([&] { c.throw_with_message("Own wording.", record); },
                [&](const BasePrivacyError& e) {
                  EXPECT_EQ(e.message(), "Own wording.");
                  EXPECT_STREQ(e.what(), "Own wording.");
                  EXPECT_EQ(e.default_message(), c.default_message);
                  EXPECT_EQ(e.code(), c.code);
                  EXPECT_EQ(e.debug_info(), record);
                });
  expect_thrown([&] { c.throw_with_debug_info(record); },
                [&](const BasePrivacyError& e) {
                  EXPECT_EQ(e.message(), c.default_message);
                  EXPECT_EQ(e.debug_info(), record);
                });
  // The bare form leaves every key unset, so its record equals a default-built PrivacyDebugInfo.
  expect_thrown(c.throw_bare, [&](const BasePrivacyError& e) {
    EXPECT_EQ(e.message(), c.default_message);
    EXPECT_STREQ(e.what(), c.default_message.c_str());
    EXPECT_EQ(e.debug_info(), PrivacyDebugInfo{});
  });
}

TEST_P(ErrorClassTest, CaughtByItsCategoriesOnly) {
  const ErrorCase& c = GetParam();
  const std::function<void()> t = c.throw_bare;
  // The std::exception match comes through the standard category base, because BasePrivacyError
  // itself is not a std::exception.
  EXPECT_TRUE(caught_by<BasePrivacyError>(t));
  EXPECT_TRUE(caught_by<nubo_core::BaseError>(t));
  EXPECT_TRUE(caught_by<std::exception>(t));
  // True only for the eight remote classes; PrivacyRuntimeError, for example, is a runtime error
  // but not a remote one.
  EXPECT_EQ(caught_by<BaseRemoteRecognizerError>(t), c.remote);
  // Exactly one of these three checks holds for each case; for MissingDependencyError only the
  // ImportError handler matches.
  EXPECT_EQ(caught_by<std::invalid_argument>(t), c.category == Category::kValue);
  EXPECT_EQ(caught_by<std::runtime_error>(t), c.category == Category::kRuntime);
  EXPECT_EQ(caught_by<ImportError>(t), c.category == Category::kImport);
  // Seen as a std::exception, what() is the message too, whichever form built it.
  const std::pair<std::function<void()>, std::string> forms[] = {
      {t, c.default_message},
      {[&] { c.throw_with_message("Own wording.", PrivacyDebugInfo{}); }, "Own wording."}};
  // A std::exception handler reaches what() through the standard base, so this confirms that the
  // override returning message() is the one it sees.
  for (const auto& [thrower, message] : forms) {
    try {
      thrower();
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), message.c_str());
    }
  }
}

TEST_P(ErrorClassTest, CopiesKeepTheMostDerivedClass) {
  const ErrorCase& c = GetParam();
  const BasePrivacyError& e = c.instance();
  // clone and raise are called through a base reference, so a copy sliced to a parent would report
  // the parent's name or miss the remote handler.
  std::unique_ptr<BasePrivacyError> copy = e.clone();
  EXPECT_EQ(copy->type_name(), c.name);
  expect_thrown([&] { copy->raise(); },
                [&](const BasePrivacyError& raised) { EXPECT_EQ(raised.code(), c.code); });
  // The stored exception rethrows as a std::exception, which an object stored as a plain
  // BasePrivacyError could not be.
  EXPECT_EQ(caught_by<std::exception>([&] { std::rethrow_exception(e.to_exception_ptr()); }), true);
  EXPECT_EQ(caught_by<BaseRemoteRecognizerError>([&] { copy->raise(); }), c.remote);
}

// Each instantiation is named after its class, so a failing case shows which class broke.
INSTANTIATE_TEST_SUITE_P(AllClasses, ErrorClassTest, ::testing::ValuesIn(all_cases()),
                         [](const auto& p) { return p.param.name; });

TEST(ErrorModelTest, CodesAreDistinctAndPrefixed) {
  std::set<std::string> codes;
  for (const ErrorCase& c : all_cases()) {
    // rfind with position 0 searches only at the start, so a result of 0 means the code begins
    // with the prefix.
    EXPECT_EQ(c.code.rfind("NUBO-PRIV-", 0), 0u) << c.code;
    codes.insert(c.code);
  }
  // The set drops duplicates, so a size of seventeen from seventeen cases shows every code is
  // distinct.
  EXPECT_EQ(codes.size(), 17u);
}

// The abstract bases keep null constants, and the static_assert in ConcreteError stops a concrete
// class from inheriting them.
TEST(ErrorModelTest, AbstractClassesHaveNoCodeOrMessage) {
  EXPECT_EQ(BasePrivacyError::kCode, nullptr);
  EXPECT_EQ(BasePrivacyError::kDefaultMessage, nullptr);
  EXPECT_EQ(BaseRemoteRecognizerError::kCode, nullptr);
  EXPECT_EQ(BaseRemoteRecognizerError::kDefaultMessage, nullptr);
  static_assert(std::is_abstract_v<BasePrivacyError>);
  static_assert(std::is_abstract_v<BaseRemoteRecognizerError>);
  // If BasePrivacyError were a std::exception, each concrete class would hold two std::exception
  // bases, and a std::exception handler could not take it, since the base would be ambiguous.
  static_assert(!std::is_base_of_v<std::exception, BasePrivacyError>);
  // Non-remote runtime errors share std::runtime_error with the remote ones but not their remote
  // base.
  static_assert(!std::is_base_of_v<BaseRemoteRecognizerError, PrivacyRuntimeError>);
}

// set_recovery changes one instance only; a second instance and class_recovery keep the class
// hint, which is retryable with no delay.
TEST(ErrorModelTest, ReplacingRecoveryTouchesOneInstanceOnly) {
  RemoteRecognizerRateLimitError limited;
  RemoteRecognizerRateLimitError other;
  // For example, 30 seconds set here is read back from this instance, while other still has no
  // retry_after_seconds.
  limited.set_recovery({.retryable = true, .retry_after_seconds = 30});
  EXPECT_EQ(limited.recovery().retry_after_seconds, 30);
  EXPECT_EQ(other.recovery(), nubo_core::RecoveryInfo{.retryable = true});
  EXPECT_EQ(RemoteRecognizerRateLimitError::class_recovery(),
            nubo_core::RecoveryInfo{.retryable = true});
  // A copy carries the replaced hint.
  EXPECT_EQ(limited.clone()->recovery().retry_after_seconds, 30);
}

// to_json writes class_name first and then the package keys in declaration order, whatever order
// the fields were assigned in.
TEST(PrivacyDebugInfoTest, JsonKeepsKeyOrderAndOmitsAbsentKeys) {
  PrivacyDebugInfo only_class;
  only_class.class_name = "InvalidInputError";
  // Unset optionals produce no key at all rather than a null.
  EXPECT_EQ(only_class.to_json().dump(), R"({"class_name":"InvalidInputError"})");

  PrivacyDebugInfo full;
  full.reason = "r";
  full.status_code = 503;
  full.class_name = "C";
  // An empty string still counts as set, so parameter appears as an empty string; a key's presence
  // depends on the optional, not on its content.
  full.parameter = "";
  EXPECT_EQ(full.to_json().dump(),
            R"({"class_name":"C","parameter":"","status_code":503,"reason":"r"})");
}

}  // namespace
}  // namespace nubo_privacy
