/*
 * Builds fake KTP numbers field by field from one process-wide 64-bit Mersenne Twister behind a
 * mutex, seeded once from std::random_device, and joins the fields at fixed widths into a 16-digit
 * string.
 */
#include "nubo_privacy/pii_detector/utils/faker_provider/faker_ktp_provider.hpp"

#include <cstdio>
#include <mutex>
#include <random>

namespace nubo_privacy::pii_detector::utils::faker_provider {

namespace {

std::string padded(std::int64_t value, int width) {
  char buffer[24];
  // Zero-pads to `width` digits, e.g. 7 with width 2 gives "07"; the buffer holds any 64-bit value
  // with its sign.
  std::snprintf(buffer, sizeof buffer, "%0*lld", width, static_cast<long long>(value));
  return buffer;
}

}  // namespace

namespace detail {

std::int64_t process_randint(std::int64_t low, std::int64_t high) {
  static std::mutex mutex;
  // Function-local statics are set up once, on the first call; the lock covers only the draw,
  // since the distribution is local to each call.
  static std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<std::int64_t> dist(low, high);
  std::lock_guard<std::mutex> lock(mutex);
  return dist(engine);
}

}  // namespace detail

std::string KTPProvider::ktp(const std::string& gender) const {
  // Starting at 100000 keeps the code at six digits without a leading zero, so the number has
  // 6+2+2+2+4 = 16 characters.
  const std::int64_t province_code = detail::process_randint(100000, 999999);
  const std::int64_t day_of_birth =
      gender == "male" ? detail::process_randint(1, 31) : detail::process_randint(41, 71);
  const std::int64_t month_of_birth = detail::process_randint(1, 12);
  const std::int64_t year_of_birth = detail::process_randint(0, 99);
  const std::int64_t sequence_number = detail::process_randint(1, 9999);
  return std::to_string(province_code) + padded(day_of_birth, 2) + padded(month_of_birth, 2) +
         padded(year_of_birth, 2) + padded(sequence_number, 4);
}

nubo_faker::NamedGenerators KTPProvider::generators() {
  return {{"ktp", [this](const nubo_faker::Args& args) {
             return args.empty() ? ktp() : ktp(args.front());
           }}};
}

}  // namespace nubo_privacy::pii_detector::utils::faker_provider
