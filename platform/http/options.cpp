#include "platform/http/options.hpp"

#include <cmath>

namespace nubo_http {

Timeout to_timeout(double seconds) noexcept {
  // About 24.8 days: the longest wait that every timer on the way (libcurl takes a long of
  // milliseconds) holds without overflow.
  constexpr double kMaxMilliseconds = 2147483647.0;
  if (!(seconds > 0.0)) return Timeout(0);  // also NaN
  // Rounded to whole microseconds first, so that 0.3 s is 300 ms and not 301.
  const double ms = std::ceil(std::round(seconds * 1e6) / 1000.0);
  if (ms >= kMaxMilliseconds) return Timeout(static_cast<Timeout::rep>(kMaxMilliseconds));
  return Timeout(static_cast<Timeout::rep>(ms));
}

}  // namespace nubo_http
