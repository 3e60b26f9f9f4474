/*
 * Builds a mapping from entity kind to placeholder to value with an xorshift generator whose start
 * state is fixed. One count and one Values choice always give the same mapping, and the foreign
 * choice changes only the values' shapes, never the placeholders.
 */
#include "bench/common/store_pairs.hpp"

#include <string>

namespace nubo_bench {

nubo_privacy::pii_detector::utils::MappingDataType store_pairs(std::int64_t count, Values values) {
  static const char* const kSyllables[] = {"ba", "di", "su", "ri", "to", "ma", "ne", "ka",
                                           "lo", "wi", "ja", "ya", "ha", "pu", "se", "go"};
  const bool foreign = values == Values::kForeign;
  // The word and digits lambdas share this state and it is reset on every call, so both the count
  // and the order of draws decide each value.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  auto word = [&](int syllables) {
    std::string w;
    for (int i = 0; i < syllables; ++i) w += kSyllables[next() % 16];
    // Capitalises the first letter; every syllable is lowercase ASCII, so the subtraction holds.
    w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w;
  };
  auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + next() % 10);
    return s;
  };
  nubo_privacy::pii_detector::utils::MappingDataType mapping;
  for (std::int64_t i = 0; i < count; ++i) {
    // Kinds cycle by i % 5 and numbers by i / 5 + 1: i = 5 gives <PERSON_2>, and count 7 gives two
    // persons and locations, one of each other kind.
    const std::string n = std::to_string(i / 5 + 1);
    switch (i % 5) {
      case 0:
        mapping["PERSON"]["<PERSON_" + n + ">"] =
            foreign ? word(2) + "x " + word(3) + "q" : word(2) + " " + word(3);
        break;
      case 1:
        mapping["LOCATION"]["<LOCATION_" + n + ">"] = foreign ? word(3) + "qy" : word(3);
        break;
      case 2:
        mapping["PHONE_NUMBER"]["<PHONE_NUMBER_" + n + ">"] =
            foreign ? "+99 " + digits(10) : "+62 " + digits(10);
        break;
      case 3:
        mapping["EMAIL_ADDRESS"]["<EMAIL_ADDRESS_" + n + ">"] =
            foreign ? word(2) + "." + word(2) + "@mail" + digits(3) + ".test"
                    : word(2) + "." + word(2) + "@mail" + digits(3) + ".id";
        break;
      default:
        // Sixteen digits in both cases: plausible values start with "31" and foreign ones with
        // "00".
        mapping["ID_KTP"]["<ID_KTP_" + n + ">"] = foreign ? "00" + digits(14) : "31" + digits(14);
        break;
    }
  }
  return mapping;
}

}  // namespace nubo_bench
