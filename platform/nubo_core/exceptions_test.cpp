/*
 * Tests that type names are unqualified, taken from the dynamic type and replaced by a declared
 * NamedError name, and that the diagnostics and retry records serialize only their present keys,
 * in order.
 */
#include "platform/nubo_core/exceptions.hpp"

#include <gtest/gtest.h>

#include <ios>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>

#include "platform/nubo_core/cancellation.hpp"
#include "platform/nubo_core/component.hpp"

namespace outer::inner {
struct PlainError : std::runtime_error {
  PlainError() : std::runtime_error("secret") {}
};
template <class T>
struct Holder {};
// Declares a name unlike its C++ name, so the test shows that the declared name wins over
// demangling.
struct DeclaredError : std::runtime_error, nubo_core::NamedError {
  DeclaredError() : std::runtime_error("secret") {}
  std::string_view type_name() const noexcept override { return "TransportTimeout"; }
};
}  // namespace outer::inner

namespace nubo_core {
namespace {

static_assert(std::has_virtual_destructor_v<Component>);
static_assert(std::is_base_of_v<NamedError, BaseError>);
// BaseError stays outside std::exception; concrete errors add their one standard category
// themselves.
static_assert(!std::is_base_of_v<std::exception, BaseError>);

TEST(TypeNameTest, NamesAreUnqualifiedAndDeclaredNamesWin) {
  EXPECT_EQ(type_name_of(std::invalid_argument("x")), "invalid_argument");
  EXPECT_EQ(type_name_of(std::system_error(std::make_error_code(std::errc::timed_out))),
            "system_error");
  EXPECT_EQ(type_name_of(outer::inner::PlainError()), "PlainError");
  EXPECT_EQ(type_name_of(outer::inner::DeclaredError()), "TransportTimeout");
  EXPECT_EQ(type_name_of(CancelledError()), "CancelledError");
  // Its demangled name may carry an ABI tag, which must be stripped to give "failure".
  EXPECT_EQ(type_name_of(std::ios_base::failure("secret")), "failure");
  EXPECT_EQ(demangled_type_name(typeid(outer::inner::Holder<outer::inner::PlainError>)),
            "Holder<outer::inner::PlainError>");
  EXPECT_EQ(demangled_type_name(typeid(int)), "int");
}

TEST(TypeNameTest, DynamicTypeIsNamedThroughABaseReference) {
  // The reference's static type is std::exception, so the expected name shows that the dynamic
  // type is used.
  const std::exception& base = outer::inner::PlainError();
  EXPECT_EQ(type_name_of(base), "PlainError");
}

TEST(DebugInfoTest, JsonHoldsPresentKeysInOrder) {
  EXPECT_EQ(DebugInfo{}.to_json().dump(), "{}");
  DebugInfo info{.class_name = "X", .error_type = "Y"};
  EXPECT_EQ(info.to_json().dump(), R"({"class_name":"X","error_type":"Y"})");
  EXPECT_EQ(RecoveryInfo{}.to_json().dump(), R"({"retryable":false})");
  EXPECT_EQ((RecoveryInfo{.retryable = true, .retry_after_seconds = 30}).to_json().dump(),
            R"({"retryable":true,"retry_after_seconds":30})");
}

}  // namespace
}  // namespace nubo_core
