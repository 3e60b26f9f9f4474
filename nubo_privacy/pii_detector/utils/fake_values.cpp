/*
 * Builds "custom" operators that draw fake values for each type of the pseudo-anonymiser mapping.
 * Each draw is checked by a shared FakeDrawGuard: the value must not have been drawn already
 * during the current arming, must not already be a replacement in the store, and must not occur in
 * the call's case-folded text where restoring would match it. After 32 rejected draws the "<TYPE>"
 * placeholder is used. The guard has to be armed with the store and call text before drawing, and
 * the Armed object clears them on destruction. FakeTypes reports whether a type's configured
 * operator is one of these draws, and give_glued_fakes_placeholders swaps fakes that touch word
 * characters for placeholders.
 */
#include "nubo_privacy/pii_detector/utils/detail/fake_values.hpp"

#include "nubo_privacy/pii_detector/utils/detail/anonymize_steps.hpp"
#include "nubo_privacy/pii_detector/utils/detail/replacement_index.hpp"
#include "nubo_privacy/pii_detector/utils/pseudo_anonymizer_mapping.hpp"
#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector::utils::detail {

namespace {

constexpr std::size_t kNoPair = DeanonymizerMapping::kNoPair;

// A fake-value operator draws at most this many values before it gives up on finding a free one.
constexpr std::size_t kMaxFakeDraws = 32;

// True when `folded_value` (a case-folded replacement) occurs in `folded_text` where restoring
// would take it: no word character touches one of its word-character edges.
bool occurs_restorably(const std::u32string& folded_text, const std::vector<char>& word,
                       const PairPositions& pairs, std::u32string_view folded_value) {
  if (folded_value.empty()) return false;
  // Word boundaries matter only at the value's own word-character edges. For example, "ana" in
  // "banana" is found at 1 and 3, but is preceded by 'b' and by 'n' respectively, so it never
  // occurs restorably.
  const bool word_first = nubo_host::is_word_char(folded_value.front());
  const bool word_last = nubo_host::is_word_char(folded_value.back());
  const std::u32string_view text(folded_text);
  const auto restorable_at = [&](std::size_t p) {
    const std::size_t end = p + folded_value.size();
    if (end > text.size() || text.substr(p, folded_value.size()) != folded_value) return false;
    if (word_first && p > 0 && word[p - 1]) return false;
    if (word_last && end < text.size() && word[end]) return false;
    return true;
  };
  // Values of two or more code points check only the candidate positions from the pair index, and
  // restorable_at confirms the full match; a single code point falls back to a linear search.
  if (folded_value.size() >= 2) return pairs.any(folded_value, restorable_at);
  for (std::size_t p = text.find(folded_value); p != std::u32string_view::npos;
       p = text.find(folded_value, p + 1)) {
    if (restorable_at(p)) return true;
  }
  return false;
}

// The "custom" operator of one fake-value type.
struct FakeDraw {
  FakeValueFn draw;
  std::string placeholder;
  std::shared_ptr<FakeDrawGuard> guard;

  std::string operator()(const std::string& detected) const {
    // Each value drawn is offered to the guard, which records it when accepted.
    for (std::size_t i = 0; i < kMaxFakeDraws; ++i) {
      std::string value = draw(detected);
      if (guard->take(value)) return value;
    }
    return placeholder;
  }
};

// Returns the first (or last) code point of valid, non-empty UTF-8 `s`.
char32_t first_code_point(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  // The width comes from the lead byte: for example 0xC3 (as in "é") is below 0xE0, so 2 bytes.
  const std::size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return nubo_host::utf8_to_utf32(s.substr(0, width)).front();
}
char32_t last_code_point(std::string_view s) {
  // Steps back over continuation bytes (10xxxxxx) to the last code point's lead byte.
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return nubo_host::utf8_to_utf32(s.substr(i)).front();
}

// True when the replacement of piece `k` touches a word character with one of its own
// word-character edges: the text beside it, or the replacement of a piece it touches.
bool is_glued(const OutputPieces& pieces, std::size_t k) {
  const std::vector<char>& word = pieces.call().word();
  const OutputPieces::Piece& p = pieces[k];
  const std::string& replacement = pieces.replacement(k);
  bool before_word = false;
  // An abutting neighbour with a non-empty replacement decides the edge, since its original text
  // is replaced; otherwise the text's own word flag decides.
  if (k > 0 && pieces[k - 1].end == p.start && !pieces.replacement(k - 1).empty()) {
    before_word = nubo_host::is_word_char(last_code_point(pieces.replacement(k - 1)));
  } else if (p.start > 0) {
    before_word = word[p.start - 1] != 0;
  }
  bool after_word = false;
  if (k + 1 < pieces.size() && pieces[k + 1].start == p.end && !pieces.replacement(k + 1).empty()) {
    after_word = nubo_host::is_word_char(first_code_point(pieces.replacement(k + 1)));
  } else if (p.end < word.size()) {
    after_word = word[p.end] != 0;
  }
  // A replacement whose edge is not a word character, such as a leading space, is never glued at
  // that edge.
  return (before_word && nubo_host::is_word_char(first_code_point(replacement))) ||
         (after_word && nubo_host::is_word_char(last_code_point(replacement)));
}

}  // namespace

void PairPositions::build(const std::u32string& text) {
  // With n adjacent pairs, text of zero or one code point has none.
  const std::size_t n = text.size() < 2 ? 0 : text.size() - 1;  // the last starts no pair
  // buckets becomes the smallest power of two at least n (minimum 1), and shift_ drops by one per
  // doubling: n=5 gives 8 buckets and shift_ 61.
  shift_ = 64;
  std::size_t buckets = 1;
  while (buckets < n) {
    buckets *= 2;
    --shift_;
  }
  // A counting sort: counts go one slot ahead, and the prefix sums turn them into each bucket's
  // start.
  starts_.assign(buckets + 1, 0);
  for (std::size_t p = 0; p < n; ++p) ++starts_[bucket(text[p], text[p + 1]) + 1];
  for (std::size_t b = 0; b < buckets; ++b) starts_[b + 1] += starts_[b];
  positions_.resize(n);
  // Per-bucket fill cursors, so positions within a bucket come out in ascending order.
  std::vector<std::uint32_t> next(starts_.begin(), starts_.end() - 1);
  for (std::size_t p = 0; p < n; ++p) {
    positions_[next[bucket(text[p], text[p + 1])]++] = static_cast<std::uint32_t>(p);
  }
}

FakeDrawGuard::Armed::~Armed() {
  // After disarming, take() checks only the values already drawn.
  guard_.store_ = nullptr;
  guard_.call_ = nullptr;
}

FakeDrawGuard::Armed FakeDrawGuard::arm(const DeanonymizerMapping& store, const CallText& call) {
  store_ = &store;
  call_ = &call;
  // A new arming forgets earlier draws and forces the pair index to be rebuilt for the new text.
  drawn_.clear();
  pairs_built_ = false;
  return Armed(*this);
}

bool FakeDrawGuard::take(const std::string& value) {
  // Draws are compared case-folded, so "Ana" after "ana" is rejected.
  std::u32string folded = fold_case(value);
  if (drawn_.count(folded) != 0) return false;
  if (store_ != nullptr && store_->contains_replacement(value)) return false;
  if (call_ != nullptr) {
    // The index is built lazily, once per arming, only when a draw reaches this check.
    if (!pairs_built_) {
      pairs_.build(call_->folded());
      pairs_built_ = true;
    }
    if (occurs_restorably(call_->folded(), call_->word(), pairs_, folded)) return false;
  }
  // A value is recorded only after it passes every check.
  drawn_.insert(std::move(folded));
  return true;
}

presidio_anonymizer::OperatorList fake_value_operators(
    std::optional<std::int64_t> seed, const std::shared_ptr<FakeDrawGuard>& guard) {
  presidio_anonymizer::OperatorList out;
  // Every operator shares one guard, so a value drawn for one type is refused for the others in
  // the same arming.
  for (auto& [entity_type, draw] : get_pseudoanonymizer_mapping(seed)) {
    presidio_anonymizer::CustomFunction fn =
        FakeDraw{std::move(draw), "<" + entity_type + ">", guard};
    out.emplace_back(entity_type, presidio_anonymizer::OperatorConfig{"custom", {{"lambda", fn}}});
  }
  return out;
}

bool FakeTypes::draws_fakes(const std::string& entity_type) {
  // Answers are cached per type name, in the order first asked.
  for (const auto& [type, fake] : known_) {
    if (*type == entity_type) return fake;
  }
  // The last entry for a type counts, as a dictionary built from the table would keep it.
  const presidio_anonymizer::OperatorConfig* config = nullptr;
  const auto find = [&](std::string_view type) {
    if (operators_ == nullptr) return;
    for (const auto& [t, c] : *operators_) {
      // There is no break, so the last matching entry wins.
      if (t == type) config = &c;
    }
  };
  find(entity_type);
  // "DEFAULT" is consulted only when the type has no entry of its own.
  if (config == nullptr) find("DEFAULT");
  const presidio_anonymizer::CustomFunction* fn =
      config != nullptr && config->operator_name == "custom" ? config->function_param("lambda")
                                                             : nullptr;
  // Only a "custom" lambda that holds a FakeDraw counts; any other custom function does not.
  const bool fake = fn != nullptr && fn->target<FakeDraw>() != nullptr;
  known_.emplace_back(&entity_type, fake);
  return fake;
}

void give_glued_fakes_placeholders(OutputPieces& pieces, const CallPairs& pairs,
                                   DeanonymizerMapping& store, StoreIndexes& indexes) {
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (!pieces[k].fake || pieces.replacement(k).empty() || !is_glued(pieces, k)) continue;
    const OutputPieces::Value value = pieces.value(k);
    // A pair made in this call is renumbered in the store as a placeholder, and the indexes
    // follow; otherwise the piece gets its own placeholder, leaving earlier store pairs as they
    // are.
    if (value.pair != kNoPair && value.pair >= pairs.first_new &&
        store.renumber_as_placeholder(value.pair, pairs.in_use)) {
      indexes.reassigned(store, value.pair);
      continue;
    }
    pieces.set_own(k, store.placeholder_for(value.entity_type, value.original, pairs.in_use));
  }
}

}  // namespace nubo_privacy::pii_detector::utils::detail
