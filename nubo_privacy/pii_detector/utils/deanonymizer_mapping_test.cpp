/*
 * Exercises the deanonymizer mapping store and the helpers around it. It checks that the ordered
 * mapping hands out const keys, keeps positions when a key is renamed, and keeps its hash index
 * consistent through erasure. It checks how placeholders are renumbered, how the store merges new
 * pairs without overwriting an entry or letting one key stand for two originals, and how
 * recognizer results are paired with anonymizer engine items. One randomized test compares
 * detail::pair_results with plain_pairing, a direct quadratic model defined here, over generated
 * runs; another drives HashIndex with many colliding hashes. Every random test uses a fixed seed,
 * so its runs can be repeated.
 */
#include "nubo_privacy/pii_detector/utils/deanonymizer_mapping.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/utils/detail/result_pairing.hpp"

namespace nubo_privacy::pii_detector::utils {
namespace {

using presidio_analyzer::RecognizerResult;
using presidio_anonymizer::EngineResult;
using presidio_anonymizer::OperatorResult;

// A key changed through iteration would no longer be found, and two entries could come to share
// one: iteration hands keys out as const, whether the mapping is const or not.
TEST(OrderedMapping, IterationGivesConstKeys) {
  using Key = decltype(std::declval<StringMapping&>().begin()->first);
  using ConstKey = decltype(std::declval<const StringMapping&>().begin()->first);
  using TypeKey = decltype(std::declval<MappingDataType&>().begin()->first);
  // Each key type comes from decltype of begin()->first, which is a reference; remove_reference_t
  // strips it so that is_const_v inspects the referred type itself rather than the reference,
  // which is never const.
  EXPECT_TRUE(std::is_const_v<std::remove_reference_t<Key>>);
  EXPECT_TRUE(std::is_const_v<std::remove_reference_t<ConstKey>>);
  EXPECT_TRUE(std::is_const_v<std::remove_reference_t<TypeKey>>);
  // Values stay writable in place.
  MappingDataType mapping{{"PERSON", {{"<PERSON_1>", "Budi"}}}};
  // Both loops bind by non-const reference, so this only compiles while the iterators expose
  // writable values beside their const keys.
  for (auto& [type, inner] : mapping) {
    for (auto& [key, value] : inner) value = "Sari";
  }
  EXPECT_EQ(mapping.at("PERSON").at("<PERSON_1>"), "Sari");
}

// rename_key succeeds only when the old key exists and the new key is free; otherwise it returns
// false and leaves the mapping unchanged.
TEST(OrderedMapping, RenamesAKeyInItsPlace) {
  StringMapping mapping{{"a", "1"}, {"b", "2"}, {"c", "3"}};
  EXPECT_TRUE(mapping.rename_key("b", "x"));
  EXPECT_FALSE(mapping.rename_key("b", "y"));  // gone
  EXPECT_FALSE(mapping.rename_key("a", "c"));  // taken
  // Copying the whole range keeps iteration order, which shows that "x" took over the second slot
  // held by "b" instead of moving to the end.
  std::vector<std::pair<std::string, std::string>> items(mapping.begin(), mapping.end());
  EXPECT_EQ(items,
            (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"x", "2"}, {"c", "3"}}));
  // find returns a pointer to the value, null for an absent key.
  EXPECT_EQ(mapping.find("b"), nullptr);
  EXPECT_EQ(mapping.at("x"), "2");
  // position gives an entry's index in iteration order.
  EXPECT_EQ(mapping.position("c"), 2u);
  // An absent key reports the current size, 3 here, one past the last entry.
  EXPECT_EQ(mapping.position("b"), 3u);
  // operator[] on an absent key appends it, so "d" lands at index 3, the same value an absent key
  // reported a moment earlier.
  mapping["d"] = "4";
  EXPECT_EQ(mapping.position("d"), 3u);
}

// Removal from the open-addressing index moves the later ids of a probe sequence back: ids
// whose hashes collide, wrap around the table's end or share one hash stay findable.
TEST(HashIndex, ErasesWithoutLosingOtherIds) {
  // The fixed seed makes all 200 rounds repeat the same ids, hashes and erasures on every run.
  std::mt19937 rng(17);
  for (int round = 0; round < 200; ++round) {
    HashIndex index;
    std::vector<std::uint64_t> hash_of;
    std::vector<char> present;
    // Each round holds between 1 and 40 ids.
    const std::size_t n = 1 + rng() % 40;
    for (std::uint32_t id = 0; id < n; ++id) {
      // Few distinct hashes, many near the top of the table, so sequences collide and wrap.
      const std::uint64_t hash = rng() % 3 == 0 ? 15 : rng() % 8 + (rng() % 2) * 14;
      // hash_of records each id's hash so that erase and find are later called with the hash that
      // id was inserted under.
      hash_of.push_back(hash);
      present.push_back(1);
      index.insert(hash, id);
    }
    // Ids are drawn with replacement, so an id may be erased twice; the second erase must change
    // nothing and present simply stays 0.
    for (std::size_t k = 0; k < n / 2; ++k) {
      const auto id = static_cast<std::uint32_t>(rng() % n);
      index.erase(hash_of[id], id);
      present[id] = 0;
      index.erase(hash_of[id] + 1, id);  // not there: nothing happens
      for (std::uint32_t other = 0; other < n; ++other) {
        // find takes the hash and a predicate that tells apart ids sharing that hash, and returns
        // kNone when no id under the hash passes.
        const std::uint32_t found =
            index.find(hash_of[other], [&](std::uint32_t i) { return i == other; });
        // Every id is checked after every single erase, so a removal that breaks another id's
        // probe sequence fails at once; round and id go into the failure message.
        ASSERT_EQ(found, present[other] ? other : HashIndex::kNone) << round << " " << other;
      }
    }
  }
}

// Trace of the rules: a name wrapped in angle brackets gets "_count" inside the closing bracket,
// replacing any final "_digits" ("<PERSON_2>", 5 gives "<PERSON_5>"); any other name only loses a
// final "_digits" ("user_42" gives "user"); brackets that do not wrap the whole name are dropped
// ("a<b>c" gives "abc"), and an outer pair survives ("<<A_1>>" gives "<A_3>").
TEST(FormatDuplicatedOperator, RenumbersPlaceholdersAndCleansOtherTexts) {
  struct Case {
    std::string name;
    std::size_t count;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"<PERSON>", 1, "<PERSON_1>"},
      {"<PERSON_2>", 5, "<PERSON_5>"},
      {"<ID_KTP>", 3, "<ID_KTP_3>"},
      {"user_42", 2, "user"},
      {"user_42\n", 2, "user\n"},  // the number may end just before a final line break
      {"a<b>c", 7, "abc"},
      {"<PERSON", 4, "PERSON"},
      {"Budi Santoso", 9, "Budi Santoso"},
      {"<X_\xd9\xa3>", 2, "<X_2>"},  // Arabic-Indic digit
      // Only a final "_<digits>" goes, once, and only where an underscore precedes the digits.
      {"user__5", 1, "user_"},
      {"a_12_34", 1, "a_12"},
      {"x_1_", 1, "x_1_"},
      {"2024", 1, "2024"},
      {"_9", 1, ""},
      {"<PERSON_>", 3, "<PERSON__3>"},
      {"<_7>", 3, "<_3>"},
      {"<<A_1>>", 3, "<A_3>"},
      {"a>_9", 3, "a"},
      {"<>", 3, "<_3>"},
  };
  // The case name is streamed into each failure so the failing input can be identified.
  for (const Case& c : cases) {
    EXPECT_EQ(format_duplicated_operator(c.name, c.count), c.expected) << c.name;
  }
}

// One store scenario: the mapping given to the constructor, the skip_format_duplicates flag, the
// updates applied in order, the data() expected afterwards and the keys is_ambiguous must report.
struct UpdateCase {
  std::string name;
  MappingDataType initial;
  bool skip_format_duplicates;
  std::vector<MappingDataType> updates;
  MappingDataType expected;
  // Ambiguous keys are matched regardless of case, so a case may list "maya hart" for a stored
  // "Maya Hart".
  std::vector<std::string> ambiguous;
};

class UpdateTest : public testing::TestWithParam<UpdateCase> {};

// A non-empty ambiguous list only checks the keys it names; only an empty list also requires that
// ambiguous_replacements() is empty.
TEST_P(UpdateTest, MergesAsTheStoreRulesSay) {
  const UpdateCase& c = GetParam();
  DeanonymizerMapping store(c.initial, c.skip_format_duplicates);
  for (const auto& update : c.updates) store.update(update);
  EXPECT_EQ(store.data(), c.expected);
  for (const auto& a : c.ambiguous) EXPECT_TRUE(store.is_ambiguous(a)) << a;
  if (c.ambiguous.empty()) {
    EXPECT_TRUE(store.ambiguous_replacements().empty());
  }
}

// Example from the cases: with "<PERSON_2>" already stored for Sari, Budi cannot take number 2 and
// gets <PERSON_3>, then Andi gets <PERSON_4>; a later "<PERSON>" for an original already stored,
// as with Budi in the first case, adds nothing. The final lambda names each instantiation after
// its case, so names must be unique valid test identifiers.
INSTANTIATE_TEST_SUITE_P(
    Store, UpdateTest,
    testing::Values(
        UpdateCase{
            "NumbersFromOneAndContinuesAcrossCalls",
            {},
            false,
            {{{"PERSON", {{"<PERSON>", "Budi"}, {"<PERSON_2>", "Sari"}}}},
             {{"PERSON", {{"<PERSON>", "Andi"}, {"<PERSON_2>", "Budi"}}}}},
            {{"PERSON", {{"<PERSON_1>", "Budi"}, {"<PERSON_2>", "Sari"}, {"<PERSON_3>", "Andi"}}}},
            {}},
        UpdateCase{"ComparesStoredOriginalsExactly",
                   {{"PERSON", {{"<PERSON_1>", "Budi"}}}},
                   false,
                   {{{"PERSON", {{"<PERSON>", "BUDI"}}}}},
                   {{"PERSON", {{"<PERSON_1>", "Budi"}, {"<PERSON_2>", "BUDI"}}}},
                   {}},
        UpdateCase{
            "StoresAValueOfTwoTypesInOneCallUnderTheFirst",
            {},
            false,
            {{{"PERSON", {{"<PERSON>", "Budi"}}}, {"ORGANIZATION", {{"<ORGANIZATION>", "Budi"}}}}},
            {{"PERSON", {{"<PERSON_1>", "Budi"}}}, {"ORGANIZATION", {}}},
            {}},
        UpdateCase{"StoresAValueOfTwoTypesInTwoCallsUnderBoth",
                   {},
                   false,
                   {{{"PERSON", {{"<PERSON>", "Budi"}}}},
                    {{"ORGANIZATION", {{"<ORGANIZATION>", "Budi"}}}}},
                   {{"PERSON", {{"<PERSON_1>", "Budi"}}},
                    {"ORGANIZATION", {{"<ORGANIZATION_1>", "Budi"}}}},
                   {}},
        UpdateCase{
            "KeepsANewTypeWithoutPairs", {}, false, {{{"LOCATION", {}}}}, {{"LOCATION", {}}}, {}},
        UpdateCase{
            "TakesTheNextFreeNumberWhenTheCountIsTaken",
            {{"PERSON", {{"<PERSON_2>", "Sari"}}}},
            false,
            {{{"PERSON", {{"<PERSON>", "Budi"}, {"<PERSON_2>", "Andi"}}}}},
            {{"PERSON", {{"<PERSON_2>", "Sari"}, {"<PERSON_3>", "Budi"}, {"<PERSON_4>", "Andi"}}}},
            {}},
        UpdateCase{"StoresKeysUnchangedWhenSkippingFormatting",
                   {},
                   true,
                   {{{"PERSON", {{"<PERSON>", "Budi"}}}}, {{"PERSON", {{"<PERSON_7>", "Sari"}}}}},
                   {{"PERSON", {{"<PERSON>", "Budi"}, {"<PERSON_7>", "Sari"}}}},
                   {}},
        UpdateCase{"StoresFakeValuesWithoutNumbers",
                   {},
                   false,
                   {{{"PERSON", {{"Maya Hart", "Budi"}, {"user_42", "Sari"}}}}},
                   {{"PERSON", {{"Maya Hart", "Budi"}, {"user", "Sari"}}}},
                   {}},
        UpdateCase{"NeverOverwritesAnUnnumberedKey",
                   {{"PERSON", {{"<PERSON>", "Budi"}}}},
                   true,
                   {{{"PERSON", {{"<PERSON>", "Sari"}}}}},
                   {{"PERSON", {{"<PERSON>", "Budi"}}}},
                   {"<PERSON>"}},
        UpdateCase{
            "NeverOverwritesAFakeValueEvenInAnotherCase",
            {{"PERSON", {{"Maya Hart", "Budi"}}}},
            false,
            {{{"PERSON", {{"MAYA HART", "Sari"}}}, {"LOCATION", {{"Maya Hart", "Bandung"}}}}},
            {{"PERSON", {{"Maya Hart", "Budi"}}}, {"LOCATION", {}}},
            {"maya hart"}},
        // A key stored under two types for two originals stands for both: a pair of one type
        // whose original the first of them holds must not take the other type's entry.
        UpdateCase{"NeverOverwritesAnotherTypesEntryUnderAKeyOfTwoOriginals",
                   {{"LOCATION", {{"<PERSON>", "Sari"}}}, {"PERSON", {{"<PERSON>", "Budi"}}}},
                   true,
                   {{{"PERSON", {{"<PERSON>", "Sari"}}}}},
                   {{"LOCATION", {{"<PERSON>", "Sari"}}}, {"PERSON", {{"<PERSON>", "Budi"}}}},
                   {"<PERSON>"}},
        UpdateCase{"NeverOverwritesAFakeValueOfTwoOriginalsUnderAnotherType",
                   {{"LOCATION", {{"Maya Hart", "Bogor"}}}, {"PERSON", {{"maya hart", "Budi"}}}},
                   false,
                   {{{"PERSON", {{"maya hart", "Bogor"}}}}},
                   {{"LOCATION", {{"Maya Hart", "Bogor"}}}, {"PERSON", {{"maya hart", "Budi"}}}},
                   {"maya hart"}},
        UpdateCase{"MarksKeysOfAGivenMappingThatStandForTwoOriginals",
                   {{"PERSON", {{"X", "Budi"}}}, {"LOCATION", {{"x", "Bandung"}}}},
                   false,
                   {},
                   {{"PERSON", {{"X", "Budi"}}}, {"LOCATION", {{"x", "Bandung"}}}},
                   {"X"}}),
    [](const auto& param_info) { return param_info.param.name; });

// data() returns a copy, so changes made to the snapshot never reach the store, and later updates
// never reach the snapshot.
TEST(DeanonymizerMapping, SnapshotsAreIndependentOfTheStore) {
  DeanonymizerMapping store;
  store.update({{"PERSON", {{"<PERSON>", "Budi"}}}});
  MappingDataType snapshot = store.data();
  // operator[] inserts both the type and the key into the snapshot only.
  snapshot["PERSON"]["<PERSON_9>"] = "Sari";
  // Andi gets <PERSON_2>, not a number after 9, because the snapshot's entry never entered the
  // store.
  store.update({{"PERSON", {{"<PERSON>", "Andi"}}}});
  EXPECT_EQ(store.data(),
            (MappingDataType{{"PERSON", {{"<PERSON_1>", "Budi"}, {"<PERSON_2>", "Andi"}}}}));
  EXPECT_EQ(snapshot,
            (MappingDataType{{"PERSON", {{"<PERSON_1>", "Budi"}, {"<PERSON_9>", "Sari"}}}}));
}

// update_pairs takes (type, key, original) triples and returns, for each one, the key its original
// is stored under, or nullopt when it is refused.
TEST(DeanonymizerMapping, UpdatePairsReportsWhereEachOriginalIsStored) {
  // With skip_format_duplicates set, keys are stored as given, so "<PERSON_X>" stays unnumbered.
  DeanonymizerMapping store({{"PERSON", {{"<PERSON_1>", "Budi"}}}}, true);
  const auto stored = store.update_pairs({{"PERSON", "<PERSON>", "Budi"},
                                          {"PERSON", "<PERSON_X>", "Sari"},
                                          {"LOCATION", "<PERSON_X>", "Bandung"},
                                          {"LOCATION", "<LOCATION>", "Sari"}});
  // The result has one entry per triple, refused ones included.
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[0], "<PERSON_1>");  // already stored: keeps its first replacement
  EXPECT_EQ(stored[1], "<PERSON_X>");
  EXPECT_EQ(stored[2], std::nullopt);  // would stand for Sari and Bandung
  EXPECT_EQ(stored[3], "<PERSON_X>");  // stored under PERSON earlier in the call
}

// A given pair with a blank original would erase its key from every restored text.
TEST(DeanonymizerMapping, GivenPairsWithBlankOriginalsAreSkipped) {
  // Blank covers both an empty original and whitespace only (" \t"); a type with no pairs, such as
  // LOCATION, is still kept.
  const DeanonymizerMapping store(
      {{"PERSON", {{"Budi", ""}, {"<PERSON_1>", "Sari"}, {"<PERSON_2>", " \t"}}},
       {"LOCATION", {}}});
  EXPECT_EQ(store.data(),
            (MappingDataType{{"PERSON", {{"<PERSON_1>", "Sari"}}}, {"LOCATION", {}}}));
  // pairs() counts the stored pairs across all types, so only Sari's pair remains.
  EXPECT_EQ(store.pairs().size(), 1u);
}

// Numbers in use outside the store are passed over, both when numbering and when a value needs
// a placeholder beside its fake value; a value keeps the placeholder it got.
TEST(DeanonymizerMapping, NumbersPassOverKeysInUse) {
  // Budi starts out with the fake value "Carla Fletcher" instead of a placeholder.
  DeanonymizerMapping store({{"PERSON", {{"Carla Fletcher", "Budi"}}}});
  // The predicate receives keys lowered to UTF-32, so it must compare against lower-case
  // spellings.
  const DeanonymizerMapping::KeyInUse in_use = [](std::u32string_view key) {
    return key == U"<person_2>" || key == U"<person_3>";
  };
  // With one pair stored, Sari's count is 2; 2 and 3 are in use, so she gets <PERSON_4>.
  EXPECT_EQ(store.update_pairs({{"PERSON", "<PERSON>", "Sari"}}, in_use)[0], "<PERSON_4>");
  // Budi already has a fake value, so placeholder_for adds a second key for him; 4 is Sari's now,
  // so it is <PERSON_5>.
  EXPECT_EQ(store.placeholder_for("PERSON", "Budi", in_use), "<PERSON_5>");
  // A repeated request returns the stored placeholder and adds no pair.
  EXPECT_EQ(store.placeholder_for("PERSON", "Budi", in_use), "<PERSON_5>");
  // Without a predicate, Sari's existing placeholder is returned as it is.
  EXPECT_EQ(store.placeholder_for("PERSON", "Sari"), "<PERSON_4>");
  // replacement_for still returns the first key stored for Budi, not the added placeholder.
  EXPECT_EQ(*store.replacement_for("PERSON", "Budi"), "Carla Fletcher");
  EXPECT_EQ(store.data(),
            (MappingDataType{
                {"PERSON",
                 {{"Carla Fletcher", "Budi"}, {"<PERSON_4>", "Sari"}, {"<PERSON_5>", "Budi"}}}}));
}

// Types and originals may hold any character, NUL included: a placeholder given for one pair is
// never handed out again for another pair whose type and original run together the same way.
TEST(DeanonymizerMapping, PlaceholdersAreToldApartByTypeAndOriginal) {
  using namespace std::string_literals;
  struct Pair {
    std::string type, original;
  };
  // Within each group the type and original bytes run together identically ("PERSON\0A" with
  // "Budi" against "PERSON" with "A\0Budi"); the ':' group does the same with a separator-like
  // character.
  const std::vector<std::vector<Pair>> cases = {
      {{"\0"s, " "s}, {""s, "\0 "s}},
      {{"PERSON\0A"s, "Budi"s}, {"PERSON"s, "A\0Budi"s}},
      {{"PERSON"s, "\0\0"s}, {"PERSON\0"s, "\0"s}, {"PERSON\0\0"s, ""s}},
      {{"1:"s, "x"s}, {"1"s, ":x"s}, {""s, "1:x"s}},
  };
  for (const auto& pairs : cases) {
    DeanonymizerMapping store;
    std::vector<std::string> given;
    // Each pair is new to the store, so each call must create a distinct entry under its own type.
    for (const Pair& p : pairs) given.push_back(store.placeholder_for(p.type, p.original));
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      // mapping() exposes the ordered mapping, whose find returns a pointer to the type's inner
      // StringMapping.
      const StringMapping* inner = store.mapping().find(pairs[i].type);
      ASSERT_NE(inner, nullptr);
      const std::string* original = inner->find(given[i]);
      ASSERT_NE(original, nullptr) << i << ": " << given[i];
      EXPECT_EQ(*original, pairs[i].original) << i;
      // Asked again, each pair gets its own placeholder back.
      EXPECT_EQ(store.placeholder_for(pairs[i].type, pairs[i].original), given[i]) << i;
    }
    // One stored pair per request shows no two requests were merged.
    EXPECT_EQ(store.pairs().size(), pairs.size());
  }
}

// A fake value that cannot be found again where an output would stand it becomes the value's
// placeholder, numbered by its place among its type's pairs, while every other pair keeps its
// key, place and lookups.
TEST(DeanonymizerMapping, RenumbersAPairAsAPlaceholderInItsPlace) {
  // Andi already holds <PERSON_2>, so the renumbering below must skip number 2.
  DeanonymizerMapping store({{"PERSON", {{"<PERSON_2>", "Andi"}}}});
  // update_pairs_indexed returns each triple's index in pairs(), counted across all types in
  // storage order (Andi 0, Budi 1, Sari 2, Bogor 3); Joko's "Maya Hart" is already Budi's, so he
  // gets kNoPair.
  const auto stored = store.update_pairs_indexed({{"PERSON", "Maya Hart", "Budi"},
                                                  {"PERSON", "Carla Fox", "Sari"},
                                                  {"LOCATION", "Bogor", "Bandung"},
                                                  {"PERSON", "Maya Hart", "Joko"}});
  EXPECT_EQ(stored, (std::vector<std::size_t>{1, 2, 3, DeanonymizerMapping::kNoPair}));
  const DeanonymizerMapping::KeyInUse in_use = [](std::u32string_view key) {
    return key == U"<person_3>";
  };
  // Budi's fake value is second among PERSON's pairs, and 2 is taken.
  EXPECT_EQ(store.renumber_as_placeholder(1, in_use), "<PERSON_4>");
  // Sari's is third, and 3 is in use in the text.
  EXPECT_EQ(store.renumber_as_placeholder(2, in_use), "<PERSON_5>");
  EXPECT_EQ(store.renumber_as_placeholder(2), std::nullopt);  // a placeholder already
  // Index 9 is past the last pair, so nothing is renumbered.
  EXPECT_EQ(store.renumber_as_placeholder(9), std::nullopt);
  // Renumbered keys keep their place: Budi and Sari stay second and third under PERSON.
  EXPECT_EQ(
      store.data(),
      (MappingDataType{
          {"PERSON", {{"<PERSON_2>", "Andi"}, {"<PERSON_4>", "Budi"}, {"<PERSON_5>", "Sari"}}},
          {"LOCATION", {{"Bogor", "Bandung"}}}}));
  // replacement_for and index_of follow the new key, and the pair keeps index 1.
  EXPECT_EQ(*store.replacement_for("PERSON", "Budi"), "<PERSON_4>");
  EXPECT_EQ(store.index_of("PERSON", "Budi"), 1u);
  EXPECT_EQ(store.index_of("PERSON", "Joko"), DeanonymizerMapping::kNoPair);
  // contains_replacement matches regardless of case; the freed fake value is no longer stored.
  EXPECT_FALSE(store.contains_replacement("maya hart"));
  EXPECT_TRUE(store.contains_replacement("<person_4>"));
  EXPECT_TRUE(store.contains_replacement("BOGOR"));  // laid out again after the change
  // The fake value stays reported as ambiguous even after it is freed.
  EXPECT_TRUE(store.is_ambiguous("Maya Hart"));
  // The freed fake value may serve another value now; the next placeholder counts every pair.
  EXPECT_EQ(store.update_pairs({{"PERSON", "Carla Fox", "Joko"}, {"PERSON", "<PERSON>", "Rina"}}),
            (std::vector<std::optional<std::string>>{"Carla Fox", "<PERSON_6>"}));
}

// A fake value stored under two types for one original stays that original's under the other
// type when the first pair is renumbered: no later pair may take it for another original.
TEST(DeanonymizerMapping, RenumberingKeepsAnotherTypesPairUnderTheOldKey) {
  // Both calls store "Maya Hart" for Budi, once per type.
  DeanonymizerMapping store;
  store.update_pairs({{"PERSON", "Maya Hart", "Budi"}});
  store.update_pairs({{"LOCATION", "Maya Hart", "Budi"}});
  // Renumbering pair 0, the PERSON one, gives <PERSON_1>, since no PERSON placeholder is taken
  // yet.
  EXPECT_EQ(store.renumber_as_placeholder(0), "<PERSON_1>");
  EXPECT_TRUE(store.contains_replacement("maya hart"));
  // Sari is refused because "Maya Hart" still stands for Budi under LOCATION.
  EXPECT_EQ(store.update_pairs({{"LOCATION", "Maya Hart", "Sari"}})[0], std::nullopt);
  EXPECT_EQ(store.data(), (MappingDataType{{"PERSON", {{"<PERSON_1>", "Budi"}}},
                                           {"LOCATION", {{"Maya Hart", "Budi"}}}}));
}

// One detected span: its type, the span's start and end offsets into the text and the engine's
// replacement text.
struct Item {
  std::string type;
  std::size_t start, end;
  std::string replacement;
};

struct RunData {
  std::vector<RecognizerResult> results;
  EngineResult engine;
};

// Builds one recognizer result with a fixed score of 0.9 and one "replace" engine item per Item,
// both with the same span and type.
RunData make_run(const std::vector<Item>& items) {
  RunData run;
  for (const Item& i : items) {
    run.results.push_back({.entity_type = i.type, .start = i.start, .end = i.end, .score = 0.9});
    run.engine.items.push_back(OperatorResult{.start = i.start,
                                              .end = i.end,
                                              .entity_type = i.type,
                                              .text = i.replacement,
                                              .operator_name = "replace"});
  }
  return run;
}

TEST(CreateAnonymizerMapping, PairsResultsInStartOrder) {
  // Spans used by the cases: Budi 0 to 4, Sari 6 to 10, BUDI 12 to 16, Andi 18 to 22, Jakarta 24
  // to 31, Bandung 33 to 40.
  const std::string text = "Budi, Sari, BUDI, Andi, Jakarta, Bandung";
  struct Case {
    std::string name;
    std::vector<Item> items;
    bool reversed;
    bool skip;
    MappingDataType expected;
  };
  // With reversed set, each pair is stored as replacement to original; without it, as original to
  // replacement. Out-of-order items are sorted by start first, so Budi keeps "<PERSON>" and the
  // later repeats become _2 and _3.
  const std::vector<Case> cases = {
      {"NumbersRepeatsFromTwoInAnyOrder",
       {{"PERSON", 18, 22, "<PERSON>"},
        {"PERSON", 0, 4, "<PERSON>"},
        {"PERSON", 6, 10, "<PERSON>"}},
       true,
       false,
       {{"PERSON", {{"<PERSON>", "Budi"}, {"<PERSON_2>", "Sari"}, {"<PERSON_3>", "Andi"}}}}},
      {"AnonymizerOrientation",
       {{"PERSON", 6, 10, "<PERSON>"}, {"PERSON", 0, 4, "<PERSON>"}},
       false,
       false,
       {{"PERSON", {{"Budi", "<PERSON>"}, {"Sari", "<PERSON_2>"}}}}},
      {"SkipsAnOriginalRepeatedInOtherCase",
       {{"PERSON", 0, 4, "<PERSON>"}, {"PERSON", 12, 16, "<PERSON>"}},
       true,
       false,
       {{"PERSON", {{"<PERSON>", "Budi"}}}}},
      {"NumbersEachTypeOnItsOwn",
       {{"PERSON", 0, 4, "<PERSON>"},
        {"PERSON", 6, 10, "<PERSON>"},
        {"LOCATION", 24, 31, "<LOCATION>"},
        {"LOCATION", 33, 40, "<LOCATION>"}},
       true,
       false,
       {{"PERSON", {{"<PERSON>", "Budi"}, {"<PERSON_2>", "Sari"}}},
        {"LOCATION", {{"<LOCATION>", "Jakarta"}, {"<LOCATION_2>", "Bandung"}}}}},
      // Once "Sari" took the key of "Budi", "Budi" no longer counts as paired, so "BUDI" is.
      {"UnnumberedRepeatsKeepTheLaterInTheReversedOrientation",
       {{"PERSON", 0, 4, "<PERSON>"},
        {"PERSON", 6, 10, "<PERSON>"},
        {"PERSON", 12, 16, "<PERSON>"}},
       true,
       true,
       {{"PERSON", {{"<PERSON>", "BUDI"}}}}},
      {"UnnumberedRepeatsKeepBothInTheAnonymizerOrientation",
       {{"PERSON", 0, 4, "<PERSON>"},
        {"PERSON", 6, 10, "<PERSON>"},
        {"PERSON", 12, 16, "<PERSON>"}},
       false,
       true,
       {{"PERSON", {{"Budi", "<PERSON>"}, {"Sari", "<PERSON>"}}}}},
  };
  // A fresh run is built for each case because create_anonymizer_mapping sorts run.results in
  // place, as the is_sorted check after it shows.
  for (const Case& c : cases) {
    RunData run = make_run(c.items);
    EXPECT_EQ(create_anonymizer_mapping(text, run.results, run.engine, c.reversed, c.skip),
              c.expected)
        << c.name;
    EXPECT_TRUE(std::is_sorted(run.results.begin(), run.results.end(),
                               [](const auto& a, const auto& b) { return a.start < b.start; }))
        << c.name;
  }
}

// Only one engine item is left and its type is changed, so a single pair is made, filed under the
// engine item's type, with the original read from the first result's span.
TEST(CreateAnonymizerMapping, PairsOnlyAsFarAsTheShorterListAndFilesUnderTheItemsType) {
  RunData run = make_run({{"PERSON", 0, 4, "<PERSON>"}, {"PERSON", 6, 10, "<PERSON>"}});
  run.engine.items.pop_back();
  run.engine.items[0].entity_type = "LOCATION";
  EXPECT_EQ(create_anonymizer_mapping("Budi, Sari", run.results, run.engine, true),
            (MappingDataType{{"LOCATION", {{"<PERSON>", "Budi"}}}}));
}

// The store's pairing keeps every pair, whatever replacement repeats, and tells which pair each
// result belongs to.
TEST(PairResults, KeepsEveryPairForTheStoreToJudge) {
  // After sorting, the results run Budi, Sari, BUDI, then the LOCATION span, which has no engine
  // item once the last item is dropped.
  RunData run = make_run({{"PERSON", 12, 16, "<PERSON>"},
                          {"PERSON", 0, 4, "<PERSON>"},
                          {"PERSON", 6, 10, "<PERSON>"},
                          {"LOCATION", 24, 31, "<PERSON>"}});
  run.engine.items.pop_back();
  const detail::CallPairing pairing =
      detail::pair_results(nubo_host::Text("Budi, Sari, BUDI, Andi, Jakarta"), run.results,
                           run.engine, /*skip_format_duplicates=*/true);
  EXPECT_EQ(pairing.pairs, (std::vector<MappingPair>{{"PERSON", "<PERSON>", "Budi"},
                                                     {"PERSON", "<PERSON>", "Sari"}}));
  // BUDI lowers to the same original as Budi and points at pair 0; the LOCATION result has no
  // engine item and gets kNoPair.
  EXPECT_EQ(pairing.result_pair, (std::vector<std::size_t>{0, 1, 0, DeanonymizerMapping::kNoPair}));
}

// Results flagged exact keep a pair of their own spelling; others repeat the first spelling's.
TEST(PairResults, ToldApartExactlyWhereFlagged) {
  // Spans: "<ID_KTP_1>" 0 to 10, "<id_ktp_1>" 11 to 21, Budi 22 to 26, BUDI 27 to 31, "<ID_KTP_1>"
  // 32 to 42.
  const nubo_host::Text text("<ID_KTP_1> <id_ktp_1> Budi BUDI <ID_KTP_1>");
  RunData run = make_run({{"ID_KTP", 0, 10, "<ID_KTP>"},
                          {"ID_KTP", 11, 21, "<ID_KTP>"},
                          {"PERSON", 22, 26, "<PERSON>"},
                          {"PERSON", 27, 31, "<PERSON>"},
                          {"ID_KTP", 32, 42, "<ID_KTP>"}});
  const std::vector<char> exact = {1, 1, 0, 0, 1};
  const detail::CallPairing pairing = detail::pair_results(
      text, run.results, run.engine, false, detail::RepeatedReplacement::kKeepBoth, &exact);
  // The two ID spellings differ only in case, yet both are flagged exact, so the second gets a
  // pair of its own; its replacement repeats and is renumbered to "<ID_KTP_2>" because skipping is
  // off.
  EXPECT_EQ(pairing.pairs, (std::vector<MappingPair>{{"ID_KTP", "<ID_KTP>", "<ID_KTP_1>"},
                                                     {"ID_KTP", "<ID_KTP_2>", "<id_ktp_1>"},
                                                     {"PERSON", "<PERSON>", "Budi"}}));
  EXPECT_EQ(pairing.result_pair, (std::vector<std::size_t>{0, 1, 2, 2, 0}));
  // Flags shorter than the result list are rejected with std::invalid_argument.
  const std::vector<char> short_flags = {1};
  EXPECT_THROW(detail::pair_results(text, run.results, run.engine, false,
                                    detail::RepeatedReplacement::kKeepBoth, &short_flags),
               std::invalid_argument);
}

// The pairing done the plain way: every original and replacement lowered as a whole string, every
// earlier pair looked at in turn.
detail::CallPairing plain_pairing(const std::string& text, const std::vector<Item>& items,
                                  std::size_t engine_items, bool skip,
                                  detail::RepeatedReplacement repeated,
                                  const std::vector<char>& exact) {
  // Lowered fields drive every comparison; replaced marks a pair superseded under kLaterReplaces,
  // so its original no longer blocks a later result.
  struct Pair {
    std::string type, lowered_original, lowered_replacement, replacement;
    bool replaced = false;
  };
  std::vector<Pair> pairs;
  // Per type, counts how many replacements were renumbered, so the first renumbered one gets
  // suffix 2, the next 3.
  std::map<std::string, std::size_t> counts;
  detail::CallPairing out;
  // Results beyond the engine's items keep kNoPair.
  out.result_pair.assign(items.size(), DeanonymizerMapping::kNoPair);
  // Finds the first pair of the same type that is not superseded and has the same lowered
  // original.
  const auto paired_original = [&](const std::string& type, const std::string& lowered) {
    for (std::size_t p = 0; p < pairs.size(); ++p) {
      if (pairs[p].type == type && !pairs[p].replaced && pairs[p].lowered_original == lowered) {
        return p;
      }
    }
    return DeanonymizerMapping::kNoPair;
  };
  // Only as many results as the shorter list holds are paired.
  for (std::size_t i = 0; i < std::min(engine_items, items.size()); ++i) {
    const Item& item = items[i];
    // utf8_slice reads the span by code point offsets; the generated runs also pass spans that end
    // past the text.
    const std::string original = nubo_host::utf8_slice(text, item.start, item.end);
    // Exact originals get a leading 0xFF byte, which never occurs in valid UTF-8, so they match
    // only another exact original with the same bytes, never a lowered one.
    const std::string lowered = exact[i] ? "\xFF" + original : nubo_host::lower(original);
    // A result whose original is already paired points at that pair and adds none.
    if (const std::size_t p = paired_original(item.type, lowered);
        p != DeanonymizerMapping::kNoPair) {
      out.result_pair[i] = p;
      continue;
    }
    // A replacement counts as a repeat when its lowered text equals an active original of the type
    // or any earlier replacement of the type; superseded pairs still count for the latter.
    const std::string lowered_item = nubo_host::lower(item.replacement);
    bool duplicate = paired_original(item.type, lowered_item) != DeanonymizerMapping::kNoPair;
    for (const Pair& pair : pairs) {
      duplicate = duplicate || (pair.type == item.type && pair.lowered_replacement == lowered_item);
    }
    // With skip set, repeats keep the engine's text unchanged.
    const std::string replacement =
        duplicate && !skip ? format_duplicated_operator(item.replacement, counts[item.type]++ + 2)
                           : item.replacement;
    // Under kLaterReplaces, earlier pairs with exactly the same final replacement are superseded,
    // which is why "BUDI" gets paired in the reversed skip case above.
    if (repeated == detail::RepeatedReplacement::kLaterReplaces) {
      for (Pair& pair : pairs) {
        if (pair.type == item.type && pair.replacement == replacement) pair.replaced = true;
      }
    }
    out.result_pair[i] = out.pairs.size();
    out.pairs.push_back({item.type, replacement, original});
    pairs.push_back({item.type, lowered, nubo_host::lower(replacement), replacement});
  }
  return out;
}

// Generated runs mix ASCII and other originals that lower alike or apart (the Kelvin sign lowers
// to an ASCII "k"), replacements that repeat originals, exact flags and both repeat rules.
TEST(PairResults, PairsAsThePlainWayOverGeneratedRuns) {
  // Some words lower to the same text as others and some do not, so case-insensitive matching is
  // exercised in both directions.
  const std::vector<std::string> words = {"Budi",      "BUDI",     "budi",       "Kai",
                                          "\u212Aai",  "kai",      "\u00C9lise", "\u00E9LISE",
                                          "<PERSON>",  "<person>", "<PERSON_2>", "Sari Dewi",
                                          "sari dewi", "I",        "\u0130"};
  const std::vector<std::string> types = {"PERSON", "LOCATION"};
  // The empty replacement is included too.
  const std::vector<std::string> replacements = {
      "<PERSON>", "<person>", "<PERSON_2>", "budi", "\u212Aai", "<LOCATION>", "", "\u00E9lise"};
  std::mt19937 rng(37);
  // Uniform in 0 to n-1, so n must be at least 1; pick(12) can yield 0 items, giving an empty run.
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    std::vector<Item> items;
    // Running offset of the next word; the +1 below skips the separating space.
    std::size_t cps = 0;
    const std::size_t count = pick(12);
    for (std::size_t k = 0; k < count; ++k) {
      const std::string& word = words[pick(words.size())];
      // Lengths are measured in nubo_host::Text units, not bytes, so spans over multi-byte words
      // line up with utf8_slice.
      const std::size_t length = nubo_host::Text(word).size();
      items.push_back(
          {types[pick(types.size())], cps, cps + length, replacements[pick(replacements.size())]});
      text += word + " ";
      cps += length + 1;
    }
    // A span may run past the text's end, and the engine may have fewer items than results.
    if (!items.empty() && pick(4) == 0) items.back().end += 3;
    RunData run = make_run(items);
    if (pick(3) == 0 && !items.empty()) run.engine.items.pop_back();
    // When no flags are drawn, pair_results gets a null pointer while the model sees all zeros, so
    // both must treat a null pointer as no exact results.
    std::vector<char> exact(items.size(), 0);
    const bool flagged = pick(2) == 0;
    if (flagged) {
      for (char& flag : exact) flag = static_cast<char>(pick(3) == 0);
    }
    const bool skip = pick(2) == 0;
    const auto repeated = pick(2) == 0 ? detail::RepeatedReplacement::kKeepBoth
                                       : detail::RepeatedReplacement::kLaterReplaces;
    const detail::CallPairing expected =
        plain_pairing(text, items, run.engine.items.size(), skip, repeated, exact);
    const detail::CallPairing pairing = detail::pair_results(
        nubo_host::Text(text), run.results, run.engine, skip, repeated, flagged ? &exact : nullptr);
    // ASSERT ends the test at the first mismatch and prints the generated text.
    ASSERT_EQ(pairing.pairs, expected.pairs) << text;
    ASSERT_EQ(pairing.result_pair, expected.result_pair) << text;
  }
}

// get_dict_diff(first, second) reports each entry of second whose value differs from first; second
// may be partial, but a type or key absent from first throws std::out_of_range.
TEST(GetDictDiff, ReportsChangedValuesAndFailsOnMissingKeys) {
  const MappingDataType first = {{"PERSON", {{"<PERSON_1>", "Budi"}, {"<PERSON_2>", "Sari"}}}};
  EXPECT_TRUE(get_dict_diff(first, first).empty());
  const MappingDataType changed = {{"PERSON", {{"<PERSON_2>", "Andi"}}}};
  // Budi's key is not in the changed mapping and is not reported.
  EXPECT_EQ(get_dict_diff(first, changed),
            (std::vector<DictDiff>{{"PERSON", "<PERSON_2>", "Andi"}}));
  EXPECT_THROW(get_dict_diff(first, {{"PERSON", {{"<PERSON_3>", "Andi"}}}}), std::out_of_range);
  EXPECT_THROW(get_dict_diff(first, {{"LOCATION", {}}}), std::out_of_range);
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::utils
