/*
 * Classifies a failure raised while calling a remote recognizer into one of the library's remote
 * error types and rebuilds it with diagnostics. resolve_remote_error rethrows the exception_ptr,
 * returns library errors and non-standard exceptions as they are, and hands any other
 * std::exception to resolve. resolve reads the HTTP status, picks a Kind by ordered rules, adds
 * the upstream error code and request id for the in-house NER recognizers, and builds the matching
 * error. Retryable errors also get a Retry-After hint, read either as seconds or as an e-mail
 * style date. validate_client_certificate_paths checks that a client certificate and key are given
 * as a pair.
 */
#include "nubo_privacy/pii_detector/recognizer/remote_error.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "nubo_privacy/pii_detector/utils/debug_info.hpp"
#include "nubo_privacy/pii_detector/utils/error_boundary.hpp"
#include "platform/http/errors.hpp"
#include "platform/http/response.hpp"

namespace nubo_privacy::pii_detector::recognizer {

namespace {

using utils::NormalizeOptions;
using utils::RecognizerName;

// Statuses that mean rejected credentials.
constexpr std::array<int, 2> kAuthStatusCodes = {401, 403};
constexpr int kTooManyRequests = 429;
constexpr int kInternalServerError = 500;

// The recognizers of the in-house NER service, whose error answers carry the error envelope.
constexpr std::array<std::string_view, 2> kNerApiRecognizers = {
    RecognizerName::VELMORA_NER_API, RecognizerName::VELMORA_NER_API_ASYNC};

// Kind decides which error class build instantiates; kRuntime is the fallback for failures that no
// rule claims.
enum class Kind {
  kTimeout,
  kTls,
  kConnection,
  kAuth,
  kRateLimit,
  kServer,
  kRequest,
  kInvalidResponse,
  kRuntime,
};

// Only an HttpStatusError carries a response. Any other failure gives nullptr, which means no
// status code, no upstream envelope and no Retry-After hint.
const nubo_http::Response* status_response(const std::exception& error) {
  const auto* status_error = dynamic_cast<const nubo_http::HttpStatusError*>(&error);
  return status_error == nullptr ? nullptr : status_error->response();
}

// A TLS failure counts whether it arrives as a TlsError or as a TlsFileContentError.
bool is_tls_failure(const std::exception& error) {
  return dynamic_cast<const nubo_http::TlsError*>(&error) != nullptr ||
         dynamic_cast<const nubo_http::TlsFileContentError*>(&error) != nullptr;
}

// Follows explicit causes only: the failure nested into `error` by std::throw_with_nested, then
// the one nested into that, up to MAX_CAUSE_DEPTH failures in all.
bool is_tls_error(const std::exception& error) {
  const std::exception* current = &error;
  std::exception_ptr holder;
  // Bounds the walk to MAX_CAUSE_DEPTH levels, however long the chain of nested causes is.
  for (int examined = 0; examined < detail::MAX_CAUSE_DEPTH; ++examined) {
    if (is_tls_failure(*current)) return true;
    const auto* nested = dynamic_cast<const std::nested_exception*>(current);
    if (nested == nullptr || !nested->nested_ptr()) return false;
    holder = nested->nested_ptr();
    // Rethrowing is the only way to reach the object behind an exception_ptr. A cause that is not
    // a std::exception ends the search with false.
    try {
      std::rethrow_exception(holder);
    } catch (const std::exception& cause) {
      current = &cause;  // kept alive by `holder` and by the chain above it
    } catch (...) {
      return false;
    }
  }
  return false;
}

std::optional<int> get_status_code(const std::exception& error) {
  const nubo_http::Response* response = status_response(error);
  if (response == nullptr) return std::nullopt;
  return response->status_code();
}

// These are the plain library exceptions that reading a JSON answer can raise: nlohmann errors,
// invalid_argument, out_of_range, and bad optional or variant access.
bool is_response_error(const std::exception& error) {
  return dynamic_cast<const nlohmann::json::exception*>(&error) != nullptr ||
         dynamic_cast<const std::invalid_argument*>(&error) != nullptr ||
         dynamic_cast<const std::out_of_range*>(&error) != nullptr ||
         dynamic_cast<const std::bad_optional_access*>(&error) != nullptr ||
         dynamic_cast<const std::bad_variant_access*>(&error) != nullptr;
}

// The first matching rule wins; the order settles failures that belong to several kinds.
Kind resolve_kind(const std::exception& error, std::optional<int> status_code) {
  // Transport failures are tested before the status code, so a timeout, TLS or connection failure
  // takes precedence.
  if (dynamic_cast<const nubo_http::TimeoutError*>(&error) != nullptr) return Kind::kTimeout;
  if (is_tls_error(error)) return Kind::kTls;
  if (dynamic_cast<const nubo_http::ConnectionError*>(&error) != nullptr) {
    return Kind::kConnection;
  }
  // Once a status code is known it alone decides: 401 and 403 mean auth, 429 means rate limit, 500
  // or above means server, and any other code, such as 404, means a request error.
  if (status_code) {
    for (int code : kAuthStatusCodes) {
      if (*status_code == code) return Kind::kAuth;
    }
    if (*status_code == kTooManyRequests) return Kind::kRateLimit;
    if (*status_code >= kInternalServerError) return Kind::kServer;
    return Kind::kRequest;
  }
  // Without a status, HTTP decoding failures are invalid responses. They are tested before the
  // broader HttpError rule below, so they win even if they derive from it.
  if (dynamic_cast<const nubo_http::InvalidJsonError*>(&error) != nullptr ||
      dynamic_cast<const nubo_http::ResponseTooLargeError*>(&error) != nullptr) {
    return Kind::kInvalidResponse;
  }
  if (dynamic_cast<const nubo_http::HttpError*>(&error) != nullptr) return Kind::kRequest;
  // Plain library exceptions of the answer-reading kinds count as invalid responses; anything left
  // over is a runtime error.
  if (is_response_error(error)) return Kind::kInvalidResponse;
  return Kind::kRuntime;
}

// Reads the envelope's "code" and "request_id" strings from a status error's JSON body. A missing
// field or a non-string leaves that half empty. A body that is not an object, or any exception
// while parsing, leaves both halves empty instead of failing the resolution.
std::pair<std::optional<std::string>, std::optional<std::string>> get_upstream_error(
    const std::exception& error) {
  try {
    const nubo_http::Response* response = status_response(error);
    if (response == nullptr) return {};
    const nlohmann::ordered_json body = response->json();
    if (!body.is_object()) return {};
    const auto envelope = body.find("error");
    if (envelope == body.end() || !envelope->is_object()) return {};
    std::pair<std::optional<std::string>, std::optional<std::string>> out;
    if (auto code = envelope->find("code"); code != envelope->end() && code->is_string()) {
      out.first = code->get<std::string>();
    }
    if (auto id = envelope->find("request_id"); id != envelope->end() && id->is_string()) {
      out.second = id->get<std::string>();
    }
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

// The characters Python's str.strip() removes within ASCII.
bool is_python_ascii_space(char c) noexcept {
  // '\t' through '\r' covers tab, newline, vertical tab, form feed and carriage return; 0x1c
  // through 0x1f are the ASCII separator characters, which str.strip() also removes.
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}

std::string_view strip(std::string_view s) noexcept {
  while (!s.empty() && is_python_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_python_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Splits on runs of those spaces and drops empty pieces, like Python's str.split() with no
// argument: "  a  b " gives ["a","b"].
std::vector<std::string> split_whitespace(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_python_ascii_space(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !is_python_ascii_space(s[j])) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Keeps empty pieces, like str.split(sep): "a--b" on '-' gives ["a","","b"], and an empty input
// gives one empty piece.
std::vector<std::string> split_on(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Python's int() on an ASCII string: optional surrounding spaces and sign, then digits.
std::optional<std::int64_t> parse_int(std::string_view s) {
  s = strip(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A lone sign or an empty string is not a number.
  if (s.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Anything this large is out of every calendar range below anyway.
    if (value > 1'000'000'000'000) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// Parsed date: its fields, and the zone offset in seconds when one was given.
struct ParsedDate {
  std::int64_t year, month, day, hour, minute, second;
  std::optional<std::int64_t> offset_seconds;
};

// The lenient e-mail date parser Python's email.utils uses (RFC 2822 dates and the other HTTP
// date forms): returns nullopt wherever it would give None.
std::optional<ParsedDate> parse_email_date(std::string_view text) {
  // Months are listed abbreviated and then in full, so indexes 1–12 are abbreviations and 13–24
  // full names. The fold further down maps a full name back: "march" is index 15 and becomes 3.
  static constexpr std::array<std::string_view, 24> kMonths = {
      "jan", "feb",  "mar",  "apr",    "may",       "jun",      "jul",      "aug",
      "sep", "oct",  "nov",  "dec",    "january",   "february", "march",    "april",
      "may", "june", "july", "august", "september", "october",  "november", "december"};
  static constexpr std::array<std::string_view, 7> kDays = {"mon", "tue", "wed", "thu",
                                                            "fri", "sat", "sun"};
  // Named zones hold their offsets as signed hhmm values, which are converted to seconds further
  // down.
  static constexpr std::array<std::pair<std::string_view, int>, 14> kZones = {{{"UT", 0},
                                                                               {"UTC", 0},
                                                                               {"GMT", 0},
                                                                               {"Z", 0},
                                                                               {"AST", -400},
                                                                               {"ADT", -300},
                                                                               {"EST", -500},
                                                                               {"EDT", -400},
                                                                               {"CST", -600},
                                                                               {"CDT", -500},
                                                                               {"MST", -700},
                                                                               {"MDT", -600},
                                                                               {"PST", -800},
                                                                               {"PDT", -700}}};
  auto month_index = [&](const std::string& m) -> int {
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
      if (kMonths[i] == m) return static_cast<int>(i) + 1;
    }
    return 0;
  };

  std::vector<std::string> data = split_whitespace(text);
  if (data.empty()) return std::nullopt;
  // The first token is dropped when it ends in a comma or is exactly a weekday name. Otherwise any
  // text up to its last comma is cut off, so "Tue,12" becomes "12".
  bool day_name = data[0].back() == ',';
  for (std::string_view d : kDays) day_name = day_name || lower(data[0]) == d;
  if (day_name) {
    data.erase(data.begin());
  } else if (std::size_t comma = data[0].rfind(','); comma != std::string::npos) {
    data[0] = data[0].substr(comma + 1);
  }
  // With three tokens, the first may be "dd-mon-yy": "12-Jan-24 10:00:00 GMT" becomes
  // ["12","Jan","24","10:00:00","GMT"].
  if (data.size() == 3) {  // RFC 850: dd-mon-yy
    std::vector<std::string> stuff = split_on(data[0], '-');
    if (stuff.size() == 3) {
      stuff.insert(stuff.end(), data.begin() + 1, data.end());
      data = std::move(stuff);
    }
  }
  // With four tokens, the zone may be glued to the time, as in "10:00:00+0700". It is split off at
  // the first '+', or else at the first '-'. When neither is found, an empty zone is appended so
  // that there are five fields.
  if (data.size() == 4) {
    std::string s = data[3];
    std::size_t i = s.find('+');
    if (i == std::string::npos) i = s.find('-');
    if (i != std::string::npos && i > 0) {
      data[3] = s.substr(0, i);
      data.push_back(s.substr(i));
    } else {
      data.emplace_back();
    }
  }
  // Fields beyond the fifth are ignored.
  if (data.size() < 5) return std::nullopt;
  std::string dd = data[0], mm = data[1], yy = data[2], tm = data[3], tz = data[4];
  if (dd.empty() || mm.empty() || yy.empty()) return std::nullopt;
  mm = lower(mm);
  int month = month_index(mm);
  // The month may be in either of the first two positions, as in "Jan 12 2024 ..."; the day and
  // month tokens are swapped when the second token is not a month.
  if (month == 0) {
    std::string swapped = lower(dd);
    dd = mm;
    mm = swapped;
    month = month_index(mm);
    if (month == 0) return std::nullopt;
  }
  if (month > 12) month -= 12;
  if (!dd.empty() && dd.back() == ',') dd.pop_back();
  // A year token containing a colon is really the time, so the two are exchanged. A year token
  // that does not start with a digit is treated as the zone and exchanged with it.
  if (std::size_t colon = yy.find(':'); colon != std::string::npos && colon > 0) std::swap(yy, tm);
  if (!yy.empty() && yy.back() == ',') {
    yy.pop_back();
    if (yy.empty()) return std::nullopt;
  }
  if (yy.empty() || yy[0] < '0' || yy[0] > '9') std::swap(yy, tz);
  if (!tm.empty() && tm.back() == ',') tm.pop_back();
  std::vector<std::string> parts = split_on(tm, ':');
  // A single-piece time is retried with dots, as in "10.30.00". A missing seconds field defaults
  // to 0, and any count other than three parts fails.
  if (parts.size() == 1 && tm.find('.') != std::string::npos) parts = split_on(tm, '.');
  if (parts.size() == 2) parts.emplace_back("0");
  if (parts.size() != 3) return std::nullopt;

  auto year = parse_int(yy);
  auto day = parse_int(dd);
  auto hour = parse_int(parts[0]);
  auto minute = parse_int(parts[1]);
  auto second = parse_int(parts[2]);
  if (!year || !day || !hour || !minute || !second) return std::nullopt;
  // Years below 100 are shifted, 69 through 99 by 1900 and the rest by 2000: 69 gives 1969 and 24
  // gives 2024.
  if (*year < 100) *year += *year > 68 ? 1900 : 2000;

  std::optional<std::int64_t> offset;
  const std::string zone = [&] {
    std::string z = tz;
    for (char& c : z) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return z;
  }();
  bool named = false;
  // Zone names are compared in upper case. An unnamed zone is read as a signed number, and "-0000"
  // is treated as unknown rather than as UTC.
  for (const auto& [name, value] : kZones) {
    if (zone == name) {
      offset = value;
      named = true;
    }
  }
  if (!named) {
    offset = parse_int(zone);
    if (offset == 0 && !zone.empty() && zone.front() == '-') offset.reset();
  }
  // Converts hhmm to seconds: "-0500" gives sign -1 and magnitude 500, so 5*3600 = 18000, stored
  // as -18000. "+0530" gives 5*3600 + 30*60 = 19800.
  if (offset && *offset != 0) {
    const std::int64_t sign = *offset < 0 ? -1 : 1;
    const std::int64_t magnitude = *offset * sign;
    offset = sign * ((magnitude / 100) * 3600 + (magnitude % 100) * 60);
  }
  return ParsedDate{*year, month, *day, *hour, *minute, *second, offset};
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) noexcept {
  // Shifts the year to start in March, putting the leap day last. Tracing 1970-01-01: y=1969, era
  // 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool is_leap(std::int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Returns the date as seconds since the epoch in UTC, or nullopt where Python's datetime would
// refuse it (fields out of range, a zone of a day or more).
std::optional<std::int64_t> to_epoch_seconds(const ParsedDate& d) {
  static constexpr std::array<int, 12> kDaysInMonth = {31, 28, 31, 30, 31, 30,
                                                       31, 31, 30, 31, 30, 31};
  // The month is validated before it indexes kDaysInMonth. February gains a day in leap years, so
  // 2024-02-29 passes and 2023-02-29 fails.
  if (d.year < 1 || d.year > 9999 || d.month < 1 || d.month > 12) return std::nullopt;
  const std::int64_t month_days =
      kDaysInMonth[static_cast<std::size_t>(d.month - 1)] + (d.month == 2 && is_leap(d.year));
  if (d.day < 1 || d.day > month_days) return std::nullopt;
  if (d.hour < 0 || d.hour > 23 || d.minute < 0 || d.minute > 59 || d.second < 0 || d.second > 59) {
    return std::nullopt;
  }
  const std::int64_t offset = d.offset_seconds.value_or(0);
  if (offset <= -86400 || offset >= 86400) return std::nullopt;
  // Subtracting the offset converts local time to UTC: 10:00 at +0700 becomes 03:00 UTC.
  return days_from_civil(d.year, d.month, d.day) * 86400 + d.hour * 3600 + d.minute * 60 +
         d.second - offset;
}

// Reads the Retry-After header of a status error. A plain digit string is returned as whole
// seconds. A date becomes the seconds from now until that date, rounded up and floored at 0.
// Anything unparsable gives no hint.
std::optional<std::int64_t> get_retry_after_seconds(const std::exception& error,
                                                    const RemoteErrorClock& now) {
  const nubo_http::Response* response = status_response(error);
  if (response == nullptr) return std::nullopt;
  const std::optional<std::string> header = response->header("Retry-After");
  if (!header) return std::nullopt;
  const std::string_view value = strip(*header);

  bool digits = !value.empty();
  for (char c : value) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    std::uint64_t seconds = 0;
    for (char c : value) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // The bound is checked before multiplying, so the total never exceeds the int64 maximum.
      if (seconds >
          (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - digit) / 10) {
        return std::nullopt;  // beyond what the conversion holds: no hint
      }
      seconds = seconds * 10 + digit;
    }
    return static_cast<std::int64_t>(seconds);
  }

  const std::optional<ParsedDate> date = parse_email_date(value);
  if (!date) return std::nullopt;
  const std::optional<std::int64_t> target = to_epoch_seconds(*date);
  if (!target) return std::nullopt;
  // now is an injectable clock; when it is empty, the system clock is used.
  const auto current = now ? now() : std::chrono::system_clock::now();
  const std::int64_t now_us =
      std::chrono::duration_cast<std::chrono::microseconds>(current.time_since_epoch()).count();
  // The arithmetic is done in microseconds so that a fractional remainder rounds up: 1.5 s left
  // gives (1500000+999999)/1000000 = 2.
  const std::int64_t delta_us = *target * 1'000'000 - now_us;
  if (delta_us <= 0) return 0;
  return (delta_us + 999'999) / 1'000'000;
}

// Converts the failure into ErrorClass using the diagnostics in options. Only classes marked
// kRetryable get a recovery hint, and only when a Retry-After value could be read.
template <class ErrorClass>
std::exception_ptr build(const std::exception& error, const NormalizeOptions& options,
                         const RemoteErrorClock& now) {
  ErrorClass resolved = utils::convert_error<ErrorClass>(error, options);
  if constexpr (ErrorClass::kRetryable) {
    if (std::optional<std::int64_t> seconds = get_retry_after_seconds(error, now)) {
      resolved.set_recovery({.retryable = true, .retry_after_seconds = *seconds});
    }
  }
  return std::make_exception_ptr(std::move(resolved));
}

std::exception_ptr resolve(const std::exception& error, std::string_view recognizer,
                           const RemoteErrorClock& now) {
  const std::optional<int> status_code = get_status_code(error);
  const Kind kind = resolve_kind(error, status_code);
  // options carries the recognizer name and status code into whichever error class gets built, so
  // the diagnostics share one shape.
  NormalizeOptions options{.recognizer = std::string(recognizer), .status_code = status_code};
  bool ner_api = false;
  // The upstream envelope is read only for the in-house NER recognizers, and only when there is a
  // status code, since only their error answers carry it.
  for (std::string_view name : kNerApiRecognizers) ner_api = ner_api || name == recognizer;
  if (status_code && ner_api) {
    std::tie(options.upstream_error_code, options.upstream_request_id) = get_upstream_error(error);
  }
  switch (kind) {
    case Kind::kTimeout:
      return build<RemoteRecognizerTimeoutError>(error, options, now);
    case Kind::kTls:
      return build<RemoteRecognizerTLSError>(error, options, now);
    case Kind::kConnection:
      return build<RemoteRecognizerConnectionError>(error, options, now);
    case Kind::kAuth:
      return build<RemoteRecognizerAuthError>(error, options, now);
    case Kind::kRateLimit:
      return build<RemoteRecognizerRateLimitError>(error, options, now);
    case Kind::kServer:
      return build<RemoteRecognizerServerError>(error, options, now);
    case Kind::kRequest:
      return build<RemoteRecognizerRequestError>(error, options, now);
    case Kind::kInvalidResponse:
      return build<RemoteRecognizerInvalidResponseError>(error, options, now);
    case Kind::kRuntime:
      // kRuntime breaks out, so the fallback after the switch also covers any value that is not
      // listed.
      break;
  }
  return build<PrivacyRuntimeError>(error, options, now);
}

}  // namespace

std::exception_ptr resolve_remote_error(std::exception_ptr error, std::string_view recognizer,
                                        const RemoteErrorClock& now) {
  // A null pointer still yields a runtime error naming the recognizer, so the caller gets an
  // exception to throw.
  if (!error) {
    return std::make_exception_ptr(PrivacyRuntimeError(
        utils::build_debug_info<PrivacyRuntimeError>({.recognizer = std::string(recognizer)})));
  }
  try {
    std::rethrow_exception(error);
  } catch (const BasePrivacyError&) {
    return error;
  } catch (const std::exception& e) {
    return resolve(e, recognizer, now);
  } catch (...) {
    return error;
  }
}

// Both paths must be given, or neither; an empty string counts as absent. When only one is set,
// the error names the missing one: a certificate without a key reports CLIENT_KEY_PATH.
void validate_client_certificate_paths(const std::optional<std::string>& client_cert_path,
                                       const std::optional<std::string>& client_key_path) {
  const bool no_cert = !client_cert_path || client_cert_path->empty();
  const bool no_key = !client_key_path || client_key_path->empty();
  if (no_cert == no_key) return;
  throw InvalidConfigError(utils::build_debug_info<InvalidConfigError>(
      {.parameter = no_key ? utils::DiagnosticParameter::CLIENT_KEY_PATH
                           : utils::DiagnosticParameter::CLIENT_CERT_PATH}));
}

}  // namespace nubo_privacy::pii_detector::recognizer
