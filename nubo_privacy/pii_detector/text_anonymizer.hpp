// The library's anonymiser: detects PII through an analyzer, replaces each detected value by a
// numbered placeholder ("<ID_KTP_1>") or a seeded fake value, keeps every pairing of replacement
// and original in a store that grows across calls, and restores anonymised text from it.
//
//   auto analyzer = std::make_shared<TextAnalyzer>();
//   TextAnonymizer anonymizer(analyzer);
//   std::string masked = anonymizer.anonymize({.text = "NIK saya 3171014112900001"});
//   // "NIK saya <ID_KTP_1>"
//   anonymizer.deanonymize(masked);  // "NIK saya 3171014112900001"
//
// `anonymize_with_mapping` applies a known {entity type: {original: replacement}} mapping to new
// text without any detection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "nubo_privacy/pii_detector/analyzer.hpp"
#include "nubo_privacy/pii_detector/anonymizer.hpp"
#include "nubo_privacy/pii_detector/utils/deanonymizer_mapping.hpp"
#include "platform/presidio_anonymizer/anonymizer_engine.hpp"
#include "platform/presidio_anonymizer/entities.hpp"

namespace nubo_privacy::pii_detector {

// The operator table: {entity type: operator configuration}, in insertion order.
using OperatorTable = presidio_anonymizer::OperatorList;

// The constructor parameters of TextAnonymizer besides the analyzer.
struct TextAnonymizerOptions {
  // Operator table, shared with the caller and changed in place by add_operators and
  // remove_all_operators (none: the engine's default "<ENTITY_TYPE>" for every type).
  std::shared_ptr<OperatorTable> operators = nullptr;
  // When true, the table is built from the pseudonymisation table (fake values) instead.
  bool add_default_faker_operators = false;
  std::optional<std::int64_t> faker_seed = 42;  // seed of the fake values; none: unseeded
  // Engine used for conflict removal, merging and operators (none: a new engine).
  std::shared_ptr<presidio_anonymizer::AnonymizerEngine> anonymizer_engine = nullptr;
  // Store, shared with the caller (none: a new store with the resolved skip flag).
  std::shared_ptr<utils::DeanonymizerMapping> deanonymizer_mapping = nullptr;
  // When true, repeated replacements are stored unnumbered; none: true exactly when `operators`
  // is given.
  std::optional<bool> skip_format_duplicates = false;
};

// The anonymiser component. Not thread-safe: an instance serves one caller at a time, since
// `anonymize` reads and then updates the store and the operator table is changed in place.
// Lifecycle: the store starts empty (or as given) and grows with every `anonymize` until
// `reset_deanonymizer_mapping` replaces it.
//
// Guarantees: no character of a value the analyzer returned stays as written in the output
// (names inside URLs aside, below), and every output restores exactly for as long as its store
// lives, but for what the README lists (letter-case variants of one value, operators that give
// two values one text, fake values that equal text an earlier output kept). In detail:
//  - Results of two types over one stretch of text are replaced together, as one value of the
//    type of the result that wins the stretch (the one the intersection rule keeps whole, then
//    the longer, the higher-scored), stored as the stretch is written.
//  - Each value is stored exactly as detected, and stored values found elsewhere in the text are
//    replaced too. No stored original is ever overwritten; `deanonymize` leaves ambiguous
//    replacements as written.
//  - Text of the input that restoring would take (a stored replacement where restoring finds
//    it, or a numbered placeholder such as "<ID_KTP_2>" in any case, which numbering might give
//    a value later) is replaced like a value of its type, and restores as written.
//  - Organisation, project and brand names inside a URL stay as written, as the stored-mapping
//    rewrite leaves them.
//
// Fake values are drawn so that none is stored already, drawn twice in one call or found in the
// input text where restoring would take it; where no free fake value turns up, the value gets
// its numbered placeholder. A fake value that would touch a word character, and so could not be
// found again, gives way to the value's placeholder: as its one replacement when this call
// stored the value, else for that occurrence alone. Placeholder numbers written in the input
// text are passed over.
class TextAnonymizer : public BaseTextAnonymizer {
 public:
  // Throws std::invalid_argument for a null analyzer.
  explicit TextAnonymizer(std::shared_ptr<BaseTextAnalyzer> text_analyzer,
                          TextAnonymizerOptions options = {});
  ~TextAnonymizer() override;
  TextAnonymizer(const TextAnonymizer&) = delete;
  TextAnonymizer& operator=(const TextAnonymizer&) = delete;

  // Returns a copy of the store, {entity type: {replacement: original}}.
  utils::MappingDataType deanonymizer_mapping() const;
  // Returns the store inverted, {entity type: {original: replacement}}; when two replacements of
  // one type carry the same original, the first wins, as it is the one outputs use wherever the
  // text allows.
  utils::MappingDataType anonymizer_mapping() const;

  // Returns `options.text` with every detected value and every stored original replaced. Throws
  // InvalidInputError for a text that is not valid UTF-8, whatever the analyzer (which then is
  // not called). Package errors of the analyzer pass through; any other failure becomes
  // PrivacyRuntimeError. The store is unchanged when detection or an operator fails.
  std::string anonymize(const AnonymizeOptions& options) override;
  using BaseTextAnonymizer::execute;

  // Returns `text` with each stored replacement (any case) restored to its original, where no
  // word character touches one of its word-character edges (so a placeholder wherever it
  // stands), in one pass: longer replacements first, each span replaced at most once, originals
  // inserted literally. Blank and ambiguous replacements are left as written. Throws
  // nubo_host::UnicodeError (a std::invalid_argument) for text that is not valid UTF-8, except
  // while the store is empty: then every text comes back unchanged.
  std::string deanonymize(const std::string& text) override;

  // Replaces the store with a new empty one (default skip flag); numbering starts again at 1.
  void reset_deanonymizer_mapping();

  // Merges `operators` into the current table in place; when the table is none or empty, the
  // given table itself becomes the table.
  void add_operators(std::shared_ptr<OperatorTable> operators);
  void add_operators(OperatorTable operators);
  // Empties the current table in place (a table that is none stays none).
  void remove_all_operators();

  // Returns the store object itself.
  const std::shared_ptr<utils::DeanonymizerMapping>& store() const noexcept {
    return deanonymizer_mapping_;
  }

  std::shared_ptr<presidio_anonymizer::AnonymizerEngine> anonymizer;
  bool skip_format_duplicates = false;
  std::shared_ptr<OperatorTable> operators;

 private:
  // The guard the fake-value operators share and the store's indexes; defined with the class.
  struct Internals;

  std::string anonymize_guarded(const AnonymizeOptions& options);

  std::shared_ptr<utils::DeanonymizerMapping> deanonymizer_mapping_;
  std::shared_ptr<BaseTextAnalyzer> analyzer_;
  std::unique_ptr<Internals> internals_;
};

// Returns `text` with each original of `anonymizer_mapping` ({entity type: {original:
// replacement}}) replaced, without detection: longer originals first, whole words, any case;
// "PHONE_NUMBER" originals with phone-number boundaries; PROJECT, ORGANIZATION and BRAND_NAME
// values inside URLs left as written. Inserted replacements are never matched again, and the
// result does not depend on the order of the mapping. Blank originals are skipped with one
// warning. Costs one pass over the text whatever the size of the mapping. Throws
// nubo_host::UnicodeError (a std::invalid_argument) when the text, an original or a replacement is
// not valid UTF-8.
std::string anonymize_with_mapping(const std::string& text,
                                   const utils::MappingDataType& anonymizer_mapping);

}  // namespace nubo_privacy::pii_detector
