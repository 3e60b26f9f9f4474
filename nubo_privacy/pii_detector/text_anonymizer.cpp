#include "nubo_privacy/pii_detector/text_anonymizer.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/utils/detail/analysis_options.hpp"
#include "nubo_privacy/pii_detector/utils/detail/anonymize_steps.hpp"
#include "nubo_privacy/pii_detector/utils/detail/fake_values.hpp"
#include "nubo_privacy/pii_detector/utils/detail/replacement_index.hpp"
#include "nubo_privacy/pii_detector/utils/detail/result_pairing.hpp"
#include "nubo_privacy/pii_detector/utils/detail/text_input.hpp"
#include "nubo_privacy/pii_detector/utils/error_boundary.hpp"
#include "platform/host/text.hpp"
#include "platform/nubo_core/logging.hpp"

namespace nubo_privacy::pii_detector {

namespace {

using presidio_analyzer::RecognizerResult;
using presidio_anonymizer::EngineResult;

std::shared_ptr<spdlog::logger> module_logger() {
  static const auto logger =
      nubo_core::LoggerManager().get_logger("nubo_privacy.pii_detector.text_anonymizer");
  return logger;
}

void warn_blank(std::size_t blank_count) {
  if (blank_count > 0) {
    module_logger()->warn("Skipped {} mapping entries with blank original values.", blank_count);
  }
}

// Analyses `options.text` and returns it decoded once, for the analyzer and for the steps that
// follow, with the results. A text that is not UTF-8 is refused before any analyzer sees it, so
// the refusal is the same whatever the analyzer.
std::pair<utils::detail::CallText, std::vector<RecognizerResult>> analyse(
    BaseTextAnalyzer& analyzer, const AnonymizeOptions& options) {
  // The analyzer's own options, as the caller gave them; no language reaches it as an empty one.
  static const std::string kNoLanguage;
  auto analyze_options = utils::detail::analysis_options_of<AnalyzeOptions>(
      options, options.language ? *options.language : kNoLanguage,
      options.analyzer_score_threshold);
  analyze_options.text = options.text;
  std::optional<nubo_host::Text> decoded;
  try {
    decoded.emplace(options.text);
  } catch (const nubo_host::UnicodeError&) {
    utils::detail::raise_text_not_utf8();
  }
  std::vector<RecognizerResult> results = analyzer.analyze_spans(analyze_options, *decoded);
  // Only a result's type, span and score are read from here on; without the rest the copies that
  // conflict removal and merging make stay cheap.
  for (RecognizerResult& r : results) {
    r.analysis_explanation.reset();
    r.recognition_metadata = nullptr;
  }
  return {utils::detail::CallText(std::move(*decoded)), std::move(results)};
}

// A replacement is stored and spliced into texts as it is: one that is not text fails the call
// before the store changes.
void check_replacements_are_text(const EngineResult& replaced) {
  for (const presidio_anonymizer::OperatorResult& item : replaced.items) {
    if (!nubo_host::is_valid_utf8(item.text)) {
      throw nubo_host::UnicodeError("An operator gave a replacement that is not valid UTF-8.");
    }
  }
}

// Pairs the placed results with their replacements (both sorted by start in place) and merges
// the pairs into `store`.
utils::detail::CallPairs pair_and_store(utils::DeanonymizerMapping& store,
                                        const utils::detail::CallText& call,
                                        utils::detail::PlacedResults& placed,
                                        EngineResult& replaced, bool skip_format_duplicates) {
  utils::detail::CallPairs out;
  out.pairing =
      utils::detail::pair_results(call.text, placed.results, replaced, skip_format_duplicates,
                                  utils::detail::RepeatedReplacement::kKeepBoth, &placed.exact);
  if (!call.bracketed.empty()) {
    std::unordered_set<std::u32string> written;
    for (const auto& [start, end] : call.bracketed) {
      written.insert(call.folded().substr(start, end - start));
    }
    out.in_use = [written = std::move(written)](std::u32string_view key) {
      return written.count(std::u32string(key)) != 0;
    };
  }
  out.first_new = store.pairs().size();
  out.stored = store.update_pairs_indexed(out.pairing.pairs, out.in_use);
  return out;
}

}  // namespace

// What the anonymiser keeps besides its public state: the guard its fake-value operators share
// and the store's indexes.
struct TextAnonymizer::Internals {
  std::shared_ptr<utils::detail::FakeDrawGuard> fake_guard =
      std::make_shared<utils::detail::FakeDrawGuard>();
  utils::detail::StoreIndexes indexes;
};

std::string anonymize_with_mapping(const std::string& text,
                                   const utils::MappingDataType& anonymizer_mapping) {
  apply_package_logger_levels();
  utils::detail::OriginalIndex index;
  for (const auto& [entity_type, inner] : anonymizer_mapping) {
    for (const auto& [original, replacement] : inner) index.add(entity_type, original, replacement);
  }
  warn_blank(index.blank_count());
  const nubo_host::Text decoded(text);
  const std::u32string& cps = decoded.cps();
  const std::vector<utils::detail::Span> selected = index.select(cps);
  if (selected.empty()) return text;
  return utils::detail::splice(decoded, selected,
                               [&](const utils::detail::Span& s) -> const std::string& {
                                 return index.entry(s.entry).replacement;
                               });
}

TextAnonymizer::TextAnonymizer(std::shared_ptr<BaseTextAnalyzer> text_analyzer,
                               TextAnonymizerOptions options)
    : anonymizer(options.anonymizer_engine
                     ? std::move(options.anonymizer_engine)
                     : std::make_shared<presidio_anonymizer::AnonymizerEngine>()),
      skip_format_duplicates(options.skip_format_duplicates.value_or(options.operators != nullptr)),
      deanonymizer_mapping_(options.deanonymizer_mapping
                                ? std::move(options.deanonymizer_mapping)
                                : std::make_shared<utils::DeanonymizerMapping>(
                                      utils::MappingDataType{}, skip_format_duplicates)),
      analyzer_(std::move(text_analyzer)),
      internals_(std::make_unique<Internals>()) {
  if (!analyzer_) throw std::invalid_argument("The text analyzer must not be null.");
  apply_package_logger_levels();
  if (options.add_default_faker_operators) {
    operators = std::make_shared<OperatorTable>(
        utils::detail::fake_value_operators(options.faker_seed, internals_->fake_guard));
  } else {
    operators = std::move(options.operators);
  }
}

TextAnonymizer::~TextAnonymizer() = default;

utils::MappingDataType TextAnonymizer::deanonymizer_mapping() const {
  return deanonymizer_mapping_->data();
}

utils::MappingDataType TextAnonymizer::anonymizer_mapping() const {
  utils::MappingDataType out;
  for (const auto& [entity_type, inner] : deanonymizer_mapping_->data()) {
    utils::StringMapping& inverted = out[entity_type];
    // A value with two replacements (a fake value, and the placeholder it took where it was
    // glued to a word) is offered with the first, which outputs use wherever the text allows.
    for (const auto& [replacement, original] : inner) {
      if (!inverted.contains(original)) inverted.insert_or_assign(original, replacement);
    }
  }
  return out;
}

std::string TextAnonymizer::anonymize(const AnonymizeOptions& options) {
  return utils::privacy_errors([&] { return anonymize_guarded(options); });
}

std::string TextAnonymizer::anonymize_guarded(const AnonymizeOptions& options) {
  utils::DeanonymizerMapping& store = *deanonymizer_mapping_;
  utils::detail::StoreIndexes& indexes = internals_->indexes;
  // Analyse.
  auto [call, results] = analyse(*analyzer_, options);
  // Protect: text that restoring would take is replaced like a detected value of its type, so
  // that every output restores exactly for as long as its store lives.
  const std::vector<RecognizerResult> protected_spans =
      utils::detail::restorable_spans(call, results, store, indexes, operators.get());
  // Place and group.
  utils::detail::PlacedResults placed = utils::detail::place_overlap_groups(
      *anonymizer, call.text, std::move(results), protected_spans, options.conflict_resolution);
  // Replace, with the fake-value guard armed for this call.
  EngineResult replaced;
  {
    const auto armed = internals_->fake_guard->arm(store, call);
    static const OperatorTable kNoOperators;
    replaced.items = anonymizer->operator_results(call.text, placed.results,
                                                  operators ? *operators : kNoOperators);
  }
  check_replacements_are_text(replaced);
  // Pair and store.
  const utils::detail::CallPairs pairs =
      pair_and_store(store, call, placed, replaced, skip_format_duplicates);
  // Write: the detected spans, the stored originals found elsewhere in the text, and
  // placeholders where a fake value would be glued to a word.
  utils::detail::FakeTypes fake_types(operators.get());
  utils::detail::OutputPieces pieces(call, placed, pairs, store);
  pieces.add_detected(store, replaced, fake_types);
  const utils::detail::OriginalIndex& originals = indexes.originals(store);
  warn_blank(originals.blank_count());
  pieces.add_stored_matches(originals, fake_types);
  utils::detail::give_glued_fakes_placeholders(pieces, pairs, store, indexes);
  return pieces.splice();
}

std::string TextAnonymizer::deanonymize(const std::string& text) {
  const utils::DeanonymizerMapping& store = *deanonymizer_mapping_;
  if (store.mapping().empty()) return text;
  const utils::detail::ReplacementIndex& replacements = internals_->indexes.replacements(store);
  const nubo_host::Text decoded(text);
  const std::u32string& cps = decoded.cps();
  const std::vector<utils::detail::Span> selected =
      replacements.select(utils::detail::fold_case(cps), utils::detail::word_flags(cps), store);
  if (selected.empty()) return text;
  return utils::detail::splice(decoded, selected,
                               [&](const utils::detail::Span& s) -> const std::string& {
                                 return replacements.entry(s.entry).original;
                               });
}

void TextAnonymizer::reset_deanonymizer_mapping() {
  deanonymizer_mapping_ = std::make_shared<utils::DeanonymizerMapping>();
}

void TextAnonymizer::add_operators(std::shared_ptr<OperatorTable> new_operators) {
  if (!operators || operators->empty()) {
    operators = std::move(new_operators);
    return;
  }
  if (!new_operators) return;
  for (const auto& [entity_type, config] : *new_operators) {
    auto it =
        std::find_if(operators->begin(), operators->end(),
                     [&type = entity_type](const auto& entry) { return entry.first == type; });
    if (it != operators->end()) {
      it->second = config;
    } else {
      operators->emplace_back(entity_type, config);
    }
  }
}

void TextAnonymizer::add_operators(OperatorTable new_operators) {
  add_operators(std::make_shared<OperatorTable>(std::move(new_operators)));
}

void TextAnonymizer::remove_all_operators() {
  if (operators && !operators->empty()) operators->clear();
}

}  // namespace nubo_privacy::pii_detector
