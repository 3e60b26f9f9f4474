#include "platform/http/response.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "platform/http/errors.hpp"
#include "platform/http/options.hpp"

namespace {

TEST(Response, HeaderLookupIgnoresCaseAndJoinsRepeats) {
  const nubo_http::Response r(200, {{"Retry-After", "5"}, {"x-a", "1"}, {"X-A", "2"}}, "");
  EXPECT_EQ(r.header("retry-after"), "5");
  EXPECT_EQ(r.header("RETRY-AFTER"), "5");
  EXPECT_EQ(r.header("x-a"), "1, 2");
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
      ASSERT_NE(e.response(), nullptr);
      EXPECT_EQ(e.response()->status_code(), c.status);
      EXPECT_EQ(e.response()->header("retry-after"), "1");
      EXPECT_EQ(e.response()->text(), "body");
    }
  }
}

TEST(Response, JsonKeepsMemberOrderAndRefusesWhatIsNotJson) {
  EXPECT_EQ(nubo_http::Response(200, {}, R"({"b": 1, "a": 2})").json().dump(), R"({"b":1,"a":2})");
  for (const char* body : {"", "{", "NaN", "{\"a\": 1} x", "\"\xff\""}) {
    EXPECT_THROW(nubo_http::Response(200, {}, body).json(), nubo_http::InvalidJsonError) << body;
  }
}

TEST(Timeout, FromSecondsRoundsUpToMillisecondsAndSaturates) {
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
  EXPECT_NE(dynamic_cast<const nubo_http::TimeoutError*>(&timeout), nullptr);
  const nubo_http::TlsError tls("m");
  EXPECT_NE(dynamic_cast<const nubo_http::ConnectionError*>(&tls), nullptr);
}

}  // namespace
