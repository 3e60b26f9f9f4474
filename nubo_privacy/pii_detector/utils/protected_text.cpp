// The protect step of anonymisation: text of the input that restoring would take.
#include <algorithm>
#include <string_view>

#include "nubo_privacy/pii_detector/constants.hpp"
#include "nubo_privacy/pii_detector/utils/detail/anonymize_steps.hpp"

namespace nubo_privacy::pii_detector::utils::detail {

namespace {

using presidio_analyzer::RecognizerResult;

constexpr std::size_t kNoPair = DeanonymizerMapping::kNoPair;

// The entity type that a placeholder written in the input names (`written`, the text between
// "<" and "_<number>>"): a type of the store, of the operator table or of the vocabulary that
// equals it without regard to case, else the text as written.
std::string placeholder_type(std::u32string_view written, const DeanonymizerMapping& store,
                             const presidio_anonymizer::OperatorList* operators) {
  const std::u32string folded = fold_case(written);
  const auto same = [&](std::string_view type) { return fold_case(type) == folded; };
  for (const auto& [type, inner] : store.mapping()) {
    if (same(type)) return type;
  }
  if (operators != nullptr) {
    for (const auto& [type, config] : *operators) {
      if (same(type)) return type;
    }
  }
  for (std::string_view type : NUBO_PRIVACY_ENTITIES) {
    if (same(type)) return std::string(type);
  }
  return nubo_host::utf32_to_utf8(written);
}

}  // namespace

CallText::CallText(nubo_host::Text decoded) : text(std::move(decoded)) {
  // Most texts hold no "<", which a byte search of the UTF-8 tells fastest.
  if (text.utf8().find('<') == std::string::npos) return;
  // The first ">" after a "<" is also the first after each later "<" before it, so each ">" is
  // searched for once and the runs cost one pass, whatever the brackets.
  const std::u32string& cps = text.cps();
  std::size_t close = 0;
  for (std::size_t open = cps.find(U'<'); open != std::u32string::npos;) {
    if (close <= open) close = cps.find(U'>', open + 1);
    if (close == std::u32string::npos) break;
    const std::size_t next_open = cps.find(U'<', open + 1);
    if (next_open > close) bracketed.emplace_back(open, close + 1);
    open = next_open;
  }
}

const std::u32string& CallText::folded() const {
  if (!folded_) folded_.emplace(fold_case(text.cps()));
  return *folded_;
}

const std::vector<char>& CallText::word() const {
  if (!word_) word_.emplace(word_flags(text.cps()));
  return *word_;
}

std::vector<RecognizerResult> restorable_spans(const CallText& call,
                                               const std::vector<RecognizerResult>& detected,
                                               const DeanonymizerMapping& store,
                                               StoreIndexes& indexes,
                                               const presidio_anonymizer::OperatorList* operators) {
  std::vector<RecognizerResult> out;
  const std::u32string_view cps(call.text.cps());
  for (const auto& [start, end] : call.bracketed) {
    const std::u32string_view run = cps.substr(start, end - start);
    if (!is_numbered_placeholder(run)) continue;
    const std::size_t pair =
        store.index_of_replacement(std::u32string_view(call.folded()).substr(start, run.size()));
    std::string type = pair != kNoPair
                           ? store.pairs()[pair].entity_type
                           : placeholder_type(run.substr(1, run.rfind(U'_') - 1), store, operators);
    out.push_back({.entity_type = std::move(type), .start = start, .end = end, .score = 1.0});
  }
  if (store.pairs().empty()) return out;
  const ReplacementIndex& others = indexes.other_replacements(store);
  if (others.empty()) return out;
  const std::vector<char>* word = &call.word();
  std::vector<char> cleared;
  if (others.reads_word_flags() && !detected.empty()) {
    cleared = call.word();
    for (const RecognizerResult& r : detected) {
      for (std::size_t p = r.start; p < std::min(r.end, cleared.size()); ++p) cleared[p] = 0;
    }
    word = &cleared;
  }
  const std::size_t placeholders = out.size();
  for (const Span& s : others.select(call.folded(), *word, store)) {
    out.push_back({.entity_type = store.pairs()[others.entry(s.entry).pair].entity_type,
                   .start = s.start,
                   .end = s.end,
                   .score = 1.0});
  }
  if (placeholders > 0 && placeholders < out.size()) {
    std::inplace_merge(
        out.begin(), out.begin() + static_cast<std::ptrdiff_t>(placeholders), out.end(),
        [](const RecognizerResult& a, const RecognizerResult& b) { return a.start < b.start; });
  }
  return out;
}

}  // namespace nubo_privacy::pii_detector::utils::detail
