/*
 * Tests the error boundary from the caller's side. privacy_errors must forward values, references
 * and move-only results; it must rethrow package errors and cancellation as the very same objects;
 * and it must turn each foreign std::exception into the chosen class with its default message, a
 * record of only class_name and error_type, and the original kept only as a suppressed context.
 * normalize_error must return package, non-standard and null pointers as they came in, and it
 * converts cancellation. convert_error alone must build the chosen class.
 */
#include "nubo_privacy/pii_detector/utils/error_boundary.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace nubo_privacy::pii_detector::utils {
namespace {

// Thrown as the message of foreign exceptions; expect_free_of_secret checks that no converted
// error carries its leading word.
constexpr const char* kSecret = "Budi 3171234567890123";

// An exception outside the std::exception family, like an interrupt.
struct Interrupt {};

// Returns the package error a call throws.
template <class F>
std::unique_ptr<BasePrivacyError> thrown_by(F&& f) {
  // clone() keeps the dynamic type after the catch ends; a call that throws nothing gives null,
  // and an exception of any other type leaves this helper.
  try {
    f();
  } catch (const BasePrivacyError& e) {
    return e.clone();
  }
  return nullptr;
}

void expect_free_of_secret(const BasePrivacyError& e) {
  // Both places foreign text could leak are checked: the message and the serialised debug record.
  EXPECT_EQ(e.message().find("Budi"), std::string::npos);
  EXPECT_EQ(e.debug_info().to_json().dump().find("Budi"), std::string::npos);
}

TEST(PrivacyErrorsTest, ForwardsResultsAndRunsVoidCallables) {
  EXPECT_EQ(privacy_errors([] { return std::string("ok"); }), "ok");
  int value = 1;
  // decltype(auto) keeps a reference return a reference, so the address matches the variable's.
  int& ref = privacy_errors([&]() -> int& { return value; });
  EXPECT_EQ(&ref, &value);
  bool ran = false;
  privacy_errors<ModelLoadError>([&] { ran = true; });
  EXPECT_TRUE(ran);
  auto moved = privacy_errors([] { return std::make_unique<int>(3); });
  EXPECT_EQ(*moved, 3);
}

TEST(PrivacyErrorsTest, PackageErrorsPassUnchanged) {
  auto e = thrown_by([] {
    privacy_errors<ModelLoadError>([] {
      UnsupportedLanguageError raised(
          "Own wording.", build_debug_info<UnsupportedLanguageError>({.language = "id"}));
      // Recovery set after construction must survive, which only holds if the boundary rethrows
      // with `throw;` instead of rebuilding the error.
      raised.set_recovery({.retryable = true, .retry_after_seconds = 5});
      throw raised;
    });
  });
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type_name(), "UnsupportedLanguageError");
  EXPECT_EQ(e->message(), "Own wording.");
  EXPECT_EQ(e->debug_info().language, "id");
  EXPECT_EQ(e->recovery().retry_after_seconds, 5);
  // Nothing was converted, so no suppressed context is attached.
  EXPECT_FALSE(e->suppressed_context());
}

// Returns the address of the exception object held by `error`.
const void* address_of(const std::exception_ptr& error) {
  // Catching by reference yields the address of the object the pointer holds, so equal addresses
  // mean one object.
  try {
    std::rethrow_exception(error);
  } catch (const BasePrivacyError& e) {
    return &e;
  } catch (const std::exception& e) {
    return &e;
  }
}

TEST(PrivacyErrorsTest, PassedThroughErrorsAreTheSameObject) {
  const std::exception_ptr passing[] = {
      std::make_exception_ptr(InvalidInputError()),
      std::make_exception_ptr(RemoteRecognizerTimeoutError()),
      std::make_exception_ptr(CancelledError()),
  };
  for (const std::exception_ptr& original : passing) {
    try {
      privacy_errors<ModelInferenceError>([&] { std::rethrow_exception(original); });
      ADD_FAILURE() << "nothing thrown";
    } catch (...) {
      // Equal addresses show the boundary rethrew the original object, not a copy.
      EXPECT_EQ(address_of(std::current_exception()), address_of(original));
    }
  }
}

TEST(PrivacyErrorsTest, CancellationAndNonStandardExceptionsPassUntouched) {
  EXPECT_THROW(privacy_errors<ModelInferenceError>([] { throw CancelledError(); }), CancelledError);
  // Neither an Interrupt nor an int is a std::exception, so no catch clause of the boundary
  // matches them.
  EXPECT_THROW(privacy_errors([] { throw Interrupt(); }), Interrupt);
  EXPECT_THROW(privacy_errors([] { throw 42; }), int);
}

struct ConversionCase {
  std::string name;
  std::function<void()> thrower;
  std::string error_type;
};

TEST(PrivacyErrorsTest, ForeignExceptionsBecomeTheBoundaryClass) {
  // error_type is the unqualified type name, as the library's parse failure shows.
  const std::vector<ConversionCase> cases = {
      {"invalid_argument", [] { throw std::invalid_argument(kSecret); }, "invalid_argument"},
      {"out_of_range", [] { throw std::out_of_range(kSecret); }, "out_of_range"},
      {"bad_alloc", [] { throw std::bad_alloc(); }, "bad_alloc"},
      {"nlohmann", [] { auto j = nlohmann::json::parse(kSecret); }, "parse_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto runtime = thrown_by([&] { privacy_errors(c.thrower); });
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(runtime->type_name(), "PrivacyRuntimeError");
    EXPECT_EQ(runtime->message(), PrivacyRuntimeError::kDefaultMessage);
    PrivacyDebugInfo expected;
    expected.class_name = "PrivacyRuntimeError";
    expected.error_type = c.error_type;
    // Equality with a record holding only these two keys proves no option or foreign detail was
    // added.
    EXPECT_EQ(runtime->debug_info(), expected);
    expect_free_of_secret(*runtime);

    // The same foreign failure under another boundary class takes its code and class_name from
    // that class.
    auto load = thrown_by([&] { privacy_errors<ModelLoadError>(c.thrower); });
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->code(), "NUBO-PRIV-MODEL-LOAD");
    EXPECT_EQ(load->debug_info().class_name, "ModelLoadError");
  }
}

TEST(PrivacyErrorsTest, ConvertedErrorIsNotNestedButKeepsSuppressedContext) {
  try {
    privacy_errors([] { throw std::invalid_argument(kSecret); });
    FAIL() << "nothing thrown";
  } catch (const PrivacyRuntimeError& e) {
    // The caught failure is not nested, so it is reachable only through suppressed_context().
    EXPECT_EQ(dynamic_cast<const std::nested_exception*>(&e), nullptr);
    ASSERT_TRUE(e.suppressed_context());
    EXPECT_THROW(std::rethrow_exception(e.suppressed_context()), std::invalid_argument);
    // Caught as the standard category too.
    const std::runtime_error& as_std = e;
    // what() through the standard base gives the default message, never the foreign one.
    EXPECT_STREQ(as_std.what(), PrivacyRuntimeError::kDefaultMessage);
  }
}

TEST(NormalizeErrorTest, PackageErrorComesBackAsTheSameObject) {
  const std::exception_ptr original = std::make_exception_ptr(InvalidInputError());
  const std::exception_ptr result = normalize_error<ModelLoadError>(original, {.status_code = 500});
  // The pointer itself comes back, and the status_code option is ignored.
  EXPECT_EQ(result, original);
  const std::exception_ptr foreign = std::make_exception_ptr(Interrupt());
  EXPECT_EQ(normalize_error(foreign), foreign);
  EXPECT_EQ(normalize_error(std::exception_ptr()), std::exception_ptr());
}

TEST(NormalizeErrorTest, ForeignErrorGetsDefaultMessageAndTypeNameOnly) {
  const std::exception_ptr result =
      normalize_error<ModelLoadError>(std::make_exception_ptr(std::invalid_argument(kSecret)));
  try {
    std::rethrow_exception(result);
  } catch (const ModelLoadError& e) {
    EXPECT_EQ(e.message(), ModelLoadError::kDefaultMessage);
    EXPECT_EQ(e.debug_info().to_json().dump(),
              R"({"class_name":"ModelLoadError","error_type":"invalid_argument"})");
    // Unlike privacy_errors, normalize_error attaches no suppressed context.
    EXPECT_FALSE(e.suppressed_context());
    expect_free_of_secret(e);
  }
  // Cancellation is only let through by the boundary; the conversion itself converts it.
  EXPECT_THROW(std::rethrow_exception(normalize_error(std::make_exception_ptr(CancelledError()))),
               PrivacyRuntimeError);
}

TEST(NormalizeErrorTest, ForeignErrorBecomesUnthrownErrorWithValidatedDiagnostics) {
  const std::exception_ptr result = normalize_error<RemoteRecognizerServerError>(
      std::make_exception_ptr(std::out_of_range(kSecret)),
      {.recognizer = RecognizerName::VELMORA_NER_API,
       .status_code = 503,
       .upstream_error_code = "not valid",
       .upstream_request_id = "123e4567-e89b-12d3-a456-426614174000"});
  try {
    std::rethrow_exception(result);
  } catch (const RemoteRecognizerServerError& e) {
    EXPECT_EQ(e.message(), RemoteRecognizerServerError::kDefaultMessage);
    // The upstream_error_code given is absent from the record while the request id stays, so the
    // record builder drops values it does not accept; the recognizer is written as its own string
    // form.
    EXPECT_EQ(e.debug_info().to_json().dump(),
              R"({"class_name":"RemoteRecognizerServerError","error_type":"out_of_range",)"
              R"("recognizer":"VelmoraNerApiRemoteRecognizer","status_code":503,)"
              R"("upstream_request_id":"123e4567-e89b-12d3-a456-426614174000"})");
    // Retryability comes from the class, not from the options.
    EXPECT_EQ(e.recovery(), nubo_core::RecoveryInfo{.retryable = true});
    expect_free_of_secret(e);
  }
}

TEST(ConvertErrorTest, BuildsTheGivenClassFromAnyStdException) {
  const ModelLoadError e = convert_error<ModelLoadError>(std::invalid_argument(kSecret));
  EXPECT_EQ(e.message(), ModelLoadError::kDefaultMessage);
  EXPECT_EQ(e.debug_info().error_type, "invalid_argument");
  // Without options, every optional diagnostic stays absent.
  EXPECT_FALSE(e.debug_info().recognizer.has_value());
  expect_free_of_secret(e);
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::utils
