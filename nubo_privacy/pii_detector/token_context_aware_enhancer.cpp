#include "nubo_privacy/pii_detector/token_context_aware_enhancer.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector {
namespace {

using presidio_analyzer::EntityRecognizer;
using presidio_analyzer::NlpArtifacts;
using presidio_analyzer::RecognizerResult;

bool truthy(const nlohmann::ordered_json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<long long>() != 0;
  if (value.is_number_unsigned()) return value.get<unsigned long long>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();
}

// A configured context word split into the lemmas it must equal, one per consecutive token.
struct Phrase {
  std::vector<std::string> words;
  const std::string* configured;
};

// One recognizer's context words, indexed so that a window can be searched without building its
// phrase strings: every phrase is filed under its first word, so a window costs one hash lookup
// per lemma, plus a comparison of the following lemmas for the few phrases starting there.
struct ContextIndex {
  // Case-folded word -> the word as configured (the later of two words with one folding wins).
  std::unordered_map<std::string, std::string> supported;
  std::unordered_map<std::string, std::vector<Phrase>> by_first_word;

  ContextIndex(const std::vector<std::string>& context, int max_phrase_words) {
    for (const std::string& word : context)
      supported[host::casefold(std::string_view(word))] = word;
    for (const auto& [folded, configured] : supported) {
      std::vector<std::string> words;
      std::size_t from = 0;
      while (true) {
        const std::size_t space = folded.find(' ', from);
        words.push_back(folded.substr(from, space == std::string::npos ? space : space - from));
        if (space == std::string::npos) break;
        from = space + 1;
      }
      // Candidates are non-empty lemmas joined by single spaces, at most max_phrase_words of them
      // (single lemmas always count): anything else can only match a request word.
      const bool matchable =
          std::none_of(words.begin(), words.end(),
                       [](const std::string& w) { return w.empty(); }) &&
          (words.size() == 1 || static_cast<long long>(words.size()) <= max_phrase_words);
      if (!matchable) continue;
      std::string first = words.front();
      by_first_word[first].push_back(Phrase{std::move(words), &configured});
    }
    for (auto& [first, phrases] : by_first_word) {
      std::sort(phrases.begin(), phrases.end(), [](const Phrase& a, const Phrase& b) {
        if (a.words.size() != b.words.size()) return a.words.size() < b.words.size();
        return a.words < b.words;
      });
    }
  }

  // Returns the configured word of the first phrase found in lemmas [begin, end), if any.
  const std::string* find_in_window(const std::vector<std::string>& lemmas, std::size_t begin,
                                    std::size_t end) const {
    if (by_first_word.empty()) return nullptr;
    for (std::size_t i = begin; i < end; ++i) {
      const auto it = by_first_word.find(lemmas[i]);
      if (it == by_first_word.end()) continue;
      for (const Phrase& phrase : it->second) {
        if (phrase.words.size() > end - i) break;  // sorted by length: the rest are longer
        bool equal = true;
        for (std::size_t k = 1; k < phrase.words.size() && equal; ++k) {
          equal = lemmas[i + k] == phrase.words[k];
        }
        if (equal) return phrase.configured;
      }
    }
    return nullptr;
  }
};

std::string join_words(const std::vector<std::string>& words, std::size_t begin, std::size_t end) {
  std::string joined = words[begin];
  for (std::size_t k = begin + 1; k < end; ++k) {
    joined += ' ';
    joined += words[k];
  }
  return joined;
}

}  // namespace

TokenContextAwareEnhancer::TokenContextAwareEnhancer(double similarity_factor,
                                                     double min_score_with_similarity,
                                                     int prefix_count, int suffix_count,
                                                     int phrase_words)
    : ContextAwareEnhancer(similarity_factor, min_score_with_similarity, prefix_count,
                           suffix_count),
      max_phrase_words(phrase_words) {}

TokenContextAwareEnhancer::Windows TokenContextAwareEnhancer::_windows(
    const RecognizerResult& result, const NlpArtifacts& artifacts) const {
  const std::vector<std::size_t>& starts = artifacts.tokens_indices;
  const std::size_t n = std::min({starts.size(), artifacts.tokens.size(), artifacts.lemmas.size()});
  const auto first = starts.begin();
  const auto last = starts.begin() + static_cast<std::ptrdiff_t>(n);

  auto entity_start = static_cast<std::size_t>(std::lower_bound(first, last, result.start) - first);
  // A token in which the result begins belongs to the result; one that ends exactly at its start
  // does not. Token extents come from the token text: a lemma may be longer or shorter.
  if (entity_start > 0 &&
      starts[entity_start - 1] + host::utf8_length(artifacts.tokens[entity_start - 1]) >
          result.start) {
    --entity_start;
  }
  const auto entity_end = static_cast<std::size_t>(
      std::lower_bound(first + static_cast<std::ptrdiff_t>(entity_start), last, result.end) -
      first);

  Windows w{};
  const long long prefix = context_prefix_count;
  const long long suffix = context_suffix_count;
  const long long before_begin = static_cast<long long>(entity_start) - prefix;
  w.before_begin =
      before_begin < 0 ? 0 : std::min(static_cast<std::size_t>(before_begin), entity_start);
  w.before_end = entity_start;
  w.inside_begin = entity_start;
  w.inside_end = entity_end;
  w.after_begin = entity_end;
  w.after_end =
      suffix <= 0 ? entity_end : std::min(n, entity_end + static_cast<std::size_t>(suffix));
  return w;
}

std::set<std::string> TokenContextAwareEnhancer::_context_candidates(
    const std::vector<std::string>& tokens) const {
  std::set<std::string> candidates(tokens.begin(), tokens.end());
  const std::size_t n = tokens.size();
  const std::size_t longest =
      max_phrase_words < 2 ? 1 : std::min(n, static_cast<std::size_t>(max_phrase_words));
  for (std::size_t k = 2; k <= longest; ++k) {
    for (std::size_t i = 0; i + k <= n; ++i) candidates.insert(join_words(tokens, i, i + k));
  }
  return candidates;
}

std::set<std::string> TokenContextAwareEnhancer::_nearby_context(
    const RecognizerResult& result, const NlpArtifacts& artifacts) const {
  const Windows w = _windows(result, artifacts);
  const auto& lemmas = artifacts.lemmas;
  auto window = [&](std::size_t b, std::size_t e) {
    return std::vector<std::string>(lemmas.begin() + static_cast<std::ptrdiff_t>(b),
                                    lemmas.begin() + static_cast<std::ptrdiff_t>(e));
  };
  std::set<std::string> candidates = _context_candidates(window(w.before_begin, w.before_end));
  candidates.merge(_context_candidates(window(w.inside_begin, w.inside_end)));
  candidates.merge(_context_candidates(window(w.after_begin, w.after_end)));
  return candidates;
}

std::vector<RecognizerResult> TokenContextAwareEnhancer::enhance_using_context(
    const host::Text& /*text*/, const std::vector<RecognizerResult>& raw_results,
    const NlpArtifacts& nlp_artifacts,
    const std::vector<std::shared_ptr<EntityRecognizer>>& recognizers,
    const std::vector<std::string>& context) const {
  std::vector<RecognizerResult> results = raw_results;
  if (results.empty()) return results;

  std::unordered_map<std::string_view, const EntityRecognizer*> by_id;
  for (const auto& recognizer : recognizers) {
    if (recognizer) by_id[recognizer->id()] = recognizer.get();
  }
  std::vector<std::string> request_words;
  request_words.reserve(context.size());
  for (const std::string& word : context)
    request_words.push_back(host::casefold(std::string_view(word)));

  // Built on first need, once per recognizer and call: most results come from a few recognizers.
  std::unordered_map<const EntityRecognizer*, ContextIndex> indexes;

  for (RecognizerResult& result : results) {
    const nlohmann::ordered_json& metadata = result.recognition_metadata;
    if (!metadata.is_object()) continue;
    const auto id_it = metadata.find(RecognizerResult::RECOGNIZER_IDENTIFIER_KEY);
    if (id_it == metadata.end() || !id_it->is_string()) continue;
    const auto recognizer_it = by_id.find(id_it->get_ref<const std::string&>());
    if (recognizer_it == by_id.end()) continue;
    const EntityRecognizer* recognizer = recognizer_it->second;
    if (recognizer->context.empty()) continue;
    const auto flag_it = metadata.find(RecognizerResult::IS_SCORE_ENHANCED_BY_CONTEXT_KEY);
    if (flag_it != metadata.end() && truthy(*flag_it)) continue;

    auto index_it = indexes.find(recognizer);
    if (index_it == indexes.end()) {
      index_it = indexes.try_emplace(recognizer, recognizer->context, max_phrase_words).first;
    }
    const ContextIndex& index = index_it->second;

    const Windows w = _windows(result, nlp_artifacts);
    const std::string* supportive =
        index.find_in_window(nlp_artifacts.lemmas, w.before_begin, w.before_end);
    if (!supportive)
      supportive = index.find_in_window(nlp_artifacts.lemmas, w.inside_begin, w.inside_end);
    if (!supportive)
      supportive = index.find_in_window(nlp_artifacts.lemmas, w.after_begin, w.after_end);
    for (std::size_t k = 0; !supportive && k < request_words.size(); ++k) {
      const auto it = index.supported.find(request_words[k]);
      if (it != index.supported.end()) supportive = &it->second;
    }
    if (!supportive) continue;

    const double raised = std::min(
        std::max(result.score + context_similarity_factor, min_score_with_context_similarity),
        ContextAwareEnhancer::MAX_SCORE);
    result.score = raised;
    // Every result the engine produces carries an explanation; one that does not still gets its
    // raised score rather than failing the whole analysis.
    if (result.analysis_explanation) {
      result.analysis_explanation->set_supportive_context_word(*supportive);
      result.analysis_explanation->set_improved_score(raised);
    }
  }
  return results;
}

}  // namespace nubo_privacy::pii_detector
