/*
 * Tests Response's header lookup, the 2xx rule of raise_for_status, and JSON decoding's member
 * order, refusals and memory bound; also to_timeout's rounding and saturation, and the type names
 * and hierarchy of the HTTP errors.
 */
#include "platform/http/response.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/http/errors.hpp"
#include "platform/http/options.hpp"
#include "testing/peak_memory.hpp"

namespace {

TEST(Response, HeaderLookupIgnoresCaseAndJoinsRepeats) {
  const nubo_http::Response r(200, {{"Retry-After", "5"}, {"x-a", "1"}, {"X-A", "2"}}, "");
  EXPECT_EQ(r.header("retry-after"), "5");
  EXPECT_EQ(r.header("RETRY-AFTER"), "5");
  EXPECT_EQ(r.header("x-a"), "1, 2");
  // A prefix of a present name counts as absent, not as a partial match.
  EXPECT_EQ(r.header("Retry-Afte"), std::nullopt);
}

TEST(Response, RaiseForStatusPassesOnly2xx) {
  const struct {
    int status;
    bool raises;
  } cases[] = {{199, true}, {200, false}, {204, false}, {299, false}, {304, true},
               {404, true}, {500, true},  {599, true},  {600, true}};
  for (const auto& c : cases) {
    const nubo_http::Response r(c.status, {{"Retry-After", "1"}}, "body");
    if (!c.raises) {
      EXPECT_NO_THROW(r.raise_for_status()) << c.status;
      continue;
    }
    try {
      r.raise_for_status();
      ADD_FAILURE() << c.status << " did not raise";
    } catch (const nubo_http::HttpStatusError& e) {
      // The thrown error holds a full copy of the response, so its status, headers and body are
      // all readable from the error.
      ASSERT_NE(e.response(), nullptr);
      EXPECT_EQ(e.response()->status_code(), c.status);
      EXPECT_EQ(e.response()->header("retry-after"), "1");
      EXPECT_EQ(e.response()->text(), "body");
    }
  }
}

TEST(Response, JsonKeepsMemberOrderAndRefusesWhatIsNotJson) {
  EXPECT_EQ(nubo_http::Response(200, {}, R"({"b": 1, "a": 2})").json().dump(), R"({"b":1,"a":2})");
  // Refused in turn: an empty body, an unclosed object, a non-JSON literal, trailing text after
  // one value, and a string holding a byte that is not UTF-8.
  for (const char* body : {"", "{", "NaN", "{\"a\": 1} x", "\"\xff\""}) {
    EXPECT_THROW(nubo_http::Response(200, {}, body).json(), nubo_http::InvalidJsonError) << body;
  }
}

// Every body is decoded with the bounded parser: at most MAX_JSON_DEPTH levels, checked before
// anything is built, and at most 48 bytes per byte of body while it is parsed. 60 MB of "["
// (inside the default size limit) is refused at once; the dearest bodies within the depth
// limit stay within the multiple (doubled under the sanitizer's allocator).
TEST(Response, JsonIsBoundedInDepthAndInMemoryByTheBody) {
  constexpr std::size_t kHostile = 60'000'000;
  // Keeps the hostile body under the client's default size limit, so only the depth check can stop
  // it.
  static_assert(kHostile < nubo_http::DEFAULT_MAX_RESPONSE_BYTES);
  constexpr std::size_t kWide = 8 << 20;
  auto repeated = [](const std::string& item, std::size_t size) {
    std::string text = "[";
    while (text.size() + item.size() < size) text += item;
    // Whole items are appended while one more still fits under size, then the trailing comma
    // becomes the closing bracket: with "{}," and size 10, "[{},{}," becomes "[{},{}]".
    text.back() = ']';
    return text;
  };
  const struct {
    const char* name;
    std::string body;
    bool refused;
  } cases[] = {
      {"60 MB of [", std::string(kHostile, '['), true},
      {"513 levels", std::string(513, '[') + std::string(513, ']'), true},
      {"512 levels", std::string(512, '[') + std::string(512, ']'), false},
      {"8 MiB of empty objects", repeated("{},", kWide), false},
      {"8 MiB of empty arrays", repeated("[],", kWide), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const nubo_http::Response response(200, {}, c.body);
    const auto growth = nubo_testing::peak_growth([&] {
      try {
        const nlohmann::ordered_json value = response.json();
        EXPECT_FALSE(c.refused);
        EXPECT_TRUE(value.is_array());
      } catch (const nubo_http::InvalidJsonError& e) {
        EXPECT_TRUE(c.refused);
        // Every refusal here is for depth, including the 60 MB body, so the message must be the
        // depth one.
        EXPECT_STREQ(e.what(), "The response body nests deeper than 512 levels");
      }
    });
    if (!growth) GTEST_SKIP() << "the kernel does not let the peak be reset";
    // For the 512-level body of 1024 bytes, the bound is 48 × 1024 + 1 MiB = 1,097,728 bytes.
    const std::int64_t bytes_per_byte = nubo_testing::kSanitizedAllocator ? 2 * 48 : 48;
    EXPECT_LT(*growth, bytes_per_byte * static_cast<std::int64_t>(c.body.size()) + (1 << 20));
  }
}

TEST(Timeout, FromSecondsRoundsUpToMillisecondsAndSaturates) {
  // 0.3 s stays 300 ms after microsecond rounding, 0.0004 s rounds up to 1 ms, and infinity and
  // 1e12 both saturate at 2147483647.
  const struct {
    double seconds;
    long long ms;
  } cases[] = {{0.3, 300},
               {0.0004, 1},
               {10.0, 10000},
               {0.0, 0},
               {-1.0, 0},
               {std::numeric_limits<double>::quiet_NaN(), 0},
               {std::numeric_limits<double>::infinity(), 2147483647},
               {1e12, 2147483647}};
  for (const auto& c : cases)
    EXPECT_EQ(nubo_http::to_timeout(c.seconds).count(), c.ms) << c.seconds;
}

TEST(Errors, EveryKindHasItsStableTypeName) {
  EXPECT_EQ(nubo_http::TlsError("m").type_name(), "TlsError");
  EXPECT_EQ(nubo_http::PoolTimeoutError("m").type_name(), "PoolTimeoutError");
  EXPECT_EQ(nubo_http::HttpStatusError("m", nullptr).type_name(), "HttpStatusError");
  EXPECT_EQ(nubo_http::TlsFileContentError("m").type_name(), "TlsFileContentError");
  const nubo_http::ConnectTimeoutError timeout("m");
  // The casts check the hierarchy, not only the names: a connect time-out is a TimeoutError and a
  // TLS failure is a ConnectionError.
  EXPECT_NE(dynamic_cast<const nubo_http::TimeoutError*>(&timeout), nullptr);
  const nubo_http::TlsError tls("m");
  EXPECT_NE(dynamic_cast<const nubo_http::ConnectionError*>(&tls), nullptr);
}

}  // namespace
