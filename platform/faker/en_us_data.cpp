/*
 * Defines the en_US word lists as constexpr arrays in an unnamed namespace and exposes each one
 * through an extern span declared in the detail header. Callers thus see a read-only view that
 * carries its own size, while the arrays' lengths stay out of the header.
 */
#include "platform/faker/detail/en_us_data.hpp"

#include <array>

namespace nubo_faker::en_us {
namespace {

// The declared size must match the number of initializers: a smaller list would still compile and
// fill the rest with empty string_views, which the generators could then pick.
constexpr std::array<std::string_view, 48> kFirstNames = {
    "Adam",   "Alice",  "Amber",  "Andrew", "Anna",   "Ben",   "Beth",   "Caleb",  "Carla", "Chris",
    "Claire", "Daniel", "Diana",  "Dylan",  "Elena",  "Ethan", "Fiona",  "Frank",  "Grace", "Henry",
    "Holly",  "Isaac",  "Ivy",    "Jack",   "Julia",  "Kevin", "Laura",  "Leo",    "Lucy",  "Mark",
    "Maya",   "Nathan", "Nina",   "Oliver", "Olivia", "Paul",  "Quinn",  "Rachel", "Ryan",  "Sarah",
    "Simon",  "Sophie", "Thomas", "Tara",   "Victor", "Wendy", "Xavier", "Zoe"};

constexpr std::array<std::string_view, 48> kLastNames = {
    "Abbott", "Baker",  "Barnes",   "Bishop", "Carter",    "Chapman", "Cole",     "Dawson",
    "Ellis",  "Fisher", "Fletcher", "Foster", "Gardner",   "Grant",   "Hale",     "Harper",
    "Hart",   "Hayes",  "Hughes",   "Jensen", "Keller",    "Lambert", "Lowe",     "Marsh",
    "Mason",  "Mills",  "Morgan",   "Nash",   "Norris",    "Owens",   "Palmer",   "Parker",
    "Quincy", "Reed",   "Rhodes",   "Shaw",   "Stone",     "Sutton",  "Thornton", "Tucker",
    "Vaughn", "Wade",   "Walsh",    "Warren", "Whitfield", "Wolfe",   "Young",    "Yates"};

// Four prefixes end in a dot and "Miss" does not; name() puts one before the first name with a
// space.
constexpr std::array<std::string_view, 5> kNamePrefixes = {"Mr.", "Mrs.", "Ms.", "Dr.", "Miss"};
constexpr std::array<std::string_view, 5> kNameSuffixes = {"Jr.", "Sr.", "II", "III", "PhD"};

// Bare labels; domain_name joins one after a '.', as in "baker.io".
constexpr std::array<std::string_view, 6> kTlds = {"com", "net", "org", "info", "biz", "io"};
constexpr std::array<std::string_view, 4> kFreeEmailDomains = {"gmail.com", "yahoo.com",
                                                               "hotmail.com", "outlook.com"};

// city() joins a prefix with a space and a suffix with none, e.g. "Port" + " " + "Grace" + "ville"
// gives "Port Graceville".
constexpr std::array<std::string_view, 10> kCityPrefixes = {
    "North", "South", "East", "West", "New", "Lake", "Port", "Fort", "Mount", "Glen"};
constexpr std::array<std::string_view, 16> kCitySuffixes = {
    "ville", "town",  "borough", "berg", "burgh",   "haven", "port", "side",
    "fort",  "mouth", "land",    "view", "chester", "field", "ton",  "dale"};

// Appended after a space, so the two-word "and Sons" reads as "Baker and Sons".
constexpr std::array<std::string_view, 8> kCompanySuffixes = {
    "Inc", "LLC", "Ltd", "Group", "PLC", "and Sons", "Partners", "Holdings"};

}  // namespace

// The arrays have static storage, so these views stay valid for the whole program.
const std::span<const std::string_view> FIRST_NAMES = kFirstNames;
const std::span<const std::string_view> LAST_NAMES = kLastNames;
const std::span<const std::string_view> NAME_PREFIXES = kNamePrefixes;
const std::span<const std::string_view> NAME_SUFFIXES = kNameSuffixes;
const std::span<const std::string_view> TLDS = kTlds;
const std::span<const std::string_view> FREE_EMAIL_DOMAINS = kFreeEmailDomains;
const std::span<const std::string_view> CITY_PREFIXES = kCityPrefixes;
const std::span<const std::string_view> CITY_SUFFIXES = kCitySuffixes;
const std::span<const std::string_view> COMPANY_SUFFIXES = kCompanySuffixes;

}  // namespace nubo_faker::en_us
