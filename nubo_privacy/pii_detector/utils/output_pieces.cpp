// The write step of anonymisation: the pieces of the output and their replacements.
#include <algorithm>

#include "nubo_privacy/pii_detector/utils/detail/anonymize_steps.hpp"
#include "nubo_privacy/pii_detector/utils/detail/fake_values.hpp"
#include "nubo_privacy/pii_detector/utils/url_detection.hpp"

namespace nubo_privacy::pii_detector::utils::detail {

namespace {

using presidio_analyzer::RecognizerResult;
using Source = OutputPieces::Piece::Source;

constexpr std::size_t kNoPair = DeanonymizerMapping::kNoPair;

}  // namespace

// Makes one piece per non-empty placed result, in result order: a result paired to a stored pair
// uses that pair's replacement; otherwise the text goes into own_, either a store placeholder for
// fake-drawing types, or the engine's item at the same index, or "<TYPE>". Pieces that are
// preservable and overlap a URL are then given back their original text and stop drawing fakes.
void OutputPieces::add_detected(DeanonymizerMapping& store,
                                const presidio_anonymizer::EngineResult& replaced,
                                FakeTypes& fake_types) {
  const std::vector<RecognizerResult>& results = placed_.results;
  const CallPairing& pairing = pairs_.pairing;
  std::vector<UrlSpan> preserved;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const RecognizerResult& r = results[i];
    // Empty or reversed spans get no piece, so piece k need not be result k; `result` keeps the
    // link.
    if (r.start >= r.end) continue;
    // result_pair maps a result to its pairing index, and stored maps that to a pair index in the
    // store, each kNoPair when absent.
    const std::size_t pair = pairing.result_pair[i];
    const bool fake = fake_types.draws_fakes(r.entity_type);
    Piece piece{.start = r.start, .end = r.end, .result = i, .detected = true, .fake = fake};
    if (const std::size_t stored = pair != kNoPair ? pairs_.stored[pair] : kNoPair;
        stored != kNoPair) {
      piece.source = Source::kStorePair;
      piece.at = stored;
    } else {
      piece.at = own_.size();
      if (fake) {
        const bool paired = pair != kNoPair;
        // A paired result asks for the placeholder of the pairing's type and original, not of the
        // raw text span.
        own_.push_back(store.placeholder_for(
            paired ? pairing.pairs[pair].entity_type : r.entity_type,
            paired ? pairing.pairs[pair].original : call_.text.slice(r.start, r.end),
            pairs_.in_use));
      } else if (i < replaced.items.size()) {
        own_.push_back(replaced.items[i].text);
      } else {
        own_.push_back("<" + r.entity_type + ">");
      }
    }
    if (placed_.preservable[i]) preserved.push_back({r.start, r.end});
    pieces_.push_back(piece);
  }
  if (preserved.empty()) return;
  // URLs are searched only near the preservable spans gathered above.
  const std::vector<UrlSpan> urls = find_url_spans_near(call_.text.cps(), std::move(preserved));
  for (Piece& p : pieces_) {
    if (!placed_.preservable[p.result] || !overlaps_any_url_span(p.start, p.end, urls)) continue;
    std::string written = call_.text.slice(p.start, p.end);
    if (p.source == Source::kOwnText) {
      own_[p.at] = std::move(written);
    } else {
      p.source = Source::kOwnText;
      p.at = own_.size();
      own_.push_back(std::move(written));
    }
    p.fake = false;
  }
}

// Adds pieces for occurrences of stored originals. select skips matches that would cut a detected
// piece; a match is then dropped when it covers exactly one detected span, or covers detected
// pieces but its text differs from the stored original. Kept matches absorb the detected pieces
// inside them. `originals` is kept by pointer for replacement() and value(), so it must outlive
// those calls.
void OutputPieces::add_stored_matches(const OriginalIndex& originals, FakeTypes& fake_types) {
  originals_ = &originals;
  // Binary search needs the pieces in start order without overlap; a piece starting before `end`
  // that reaches outside [start, end) is cut.
  const auto cuts_a_detected_span = [this](std::size_t start, std::size_t end) {
    auto it = std::partition_point(pieces_.begin(), pieces_.end(),
                                   [start](const Piece& p) { return p.end <= start; });
    for (; it != pieces_.end() && it->start < end; ++it) {
      if (it->start < start || it->end > end) return true;
    }
    return false;
  };
  const std::vector<Span> matches = originals.select(call_.text.cps(), cuts_a_detected_span);
  if (matches.empty()) return;
  // The detected pieces move aside, and pieces_ is rebuilt from the kept matches and the detected
  // pieces that were not absorbed.
  const std::vector<Piece> detected = std::move(pieces_);
  pieces_.clear();
  std::vector<char> absorbed(detected.size(), 0);
  std::size_t f = 0;
  for (const Span& m : matches) {
    while (f < detected.size() && detected[f].end <= m.start) ++f;
    bool keep = true;
    std::size_t inside = 0;
    for (std::size_t g = f; g < detected.size() && detected[g].start < m.end; ++g) {
      if (detected[g].start < m.start || detected[g].end > m.end) keep = false;
      ++inside;
    }
    // A match on exactly one detected span adds nothing, so the detected piece stays.
    if (keep && inside == 1 && detected[f].start == m.start && detected[f].end == m.end) {
      keep = false;
    }
    const OriginalIndex::Entry& entry = originals.entry(m.entry);
    if (keep && inside > 0 && call_.text.slice(m.start, m.end) != entry.original) keep = false;
    if (!keep) continue;
    for (std::size_t g = f; g < detected.size() && detected[g].start < m.end; ++g) {
      absorbed[g] = 1;
    }
    // `detected` is left false, which is how value() tells a stored-original piece apart.
    pieces_.push_back({.start = m.start,
                       .end = m.end,
                       .source = Source::kStoredOriginal,
                       .at = m.entry,
                       .fake = fake_types.draws_fakes(originals.type_of(entry))});
  }
  for (std::size_t g = 0; g < detected.size(); ++g) {
    if (!absorbed[g]) pieces_.push_back(detected[g]);
  }
  // Restores start order for lookups and splicing.
  std::sort(pieces_.begin(), pieces_.end(),
            [](const Piece& a, const Piece& b) { return a.start < b.start; });
}

// Reads the text from where the piece points: a store pair, an index entry, or own_ for its own
// text.
const std::string& OutputPieces::replacement(std::size_t k) const {
  const Piece& p = pieces_[k];
  switch (p.source) {
    case Source::kStorePair:
      return store_.pairs()[p.at].replacement;
    case Source::kStoredOriginal:
      return originals_->entry(p.at).replacement;
    case Source::kOwnText:
      break;
  }
  return own_[p.at];
}

// Returns type, original and store index: stored-original pieces look up their index by type and
// original, store-pair pieces give their pair index, and the rest give kNoPair with the pairing's
// original when paired, else the text slice.
OutputPieces::Value OutputPieces::value(std::size_t k) const {
  const Piece& p = pieces_[k];
  if (!p.detected) {
    const OriginalIndex::Entry& entry = originals_->entry(p.at);
    const std::string& type = originals_->type_of(entry);
    return {type, entry.original, store_.index_of(type, entry.original)};
  }
  if (p.source == Source::kStorePair) {
    const MappingPair& stored = store_.pairs()[p.at];
    return {stored.entity_type, stored.original, p.at};
  }
  if (const std::size_t pair = pairs_.pairing.result_pair[p.result]; pair != kNoPair) {
    return {pairs_.pairing.pairs[pair].entity_type, pairs_.pairing.pairs[pair].original, kNoPair};
  }
  const RecognizerResult& r = placed_.results[p.result];
  return {r.entity_type, call_.text.slice(r.start, r.end), kNoPair};
}

// Appends, so own_ only grows and the piece's earlier entry is left unused.
void OutputPieces::set_own(std::size_t k, std::string replacement) {
  pieces_[k].source = Source::kOwnText;
  pieces_[k].at = own_.size();
  own_.push_back(std::move(replacement));
}

// Each span carries its piece index as `entry`, which the callback passes to replacement().
std::string OutputPieces::splice() const {
  std::vector<Span> spans;
  spans.reserve(pieces_.size());
  for (std::size_t k = 0; k < pieces_.size(); ++k) {
    spans.push_back({pieces_[k].start, pieces_[k].end, static_cast<std::uint32_t>(k)});
  }
  return detail::splice(call_.text, spans,
                        [&](const Span& s) -> const std::string& { return replacement(s.entry); });
}

}  // namespace nubo_privacy::pii_detector::utils::detail
