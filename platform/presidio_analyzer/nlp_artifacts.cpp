#include "platform/presidio_analyzer/nlp_artifacts.hpp"

#include <stdexcept>
#include <utility>

namespace presidio_analyzer {

void NlpArtifacts::assign_tokens(const std::vector<std::string>& token_texts,
                                 std::vector<std::size_t> starts,
                                 const std::vector<std::string>& lemma_texts) {
  if (token_texts.size() != starts.size() || token_texts.size() != lemma_texts.size()) {
    throw std::invalid_argument("NlpArtifacts needs one start offset and one lemma per token");
  }
  // All the bytes first, so that no view is taken of storage that still grows.
  auto bytes = std::make_shared<std::string>();
  std::size_t size = 0;
  for (const std::string& t : token_texts) size += t.size();
  for (const std::string& l : lemma_texts) size += l.size();
  bytes->reserve(size);
  for (const std::string& t : token_texts) bytes->append(t);
  for (const std::string& l : lemma_texts) bytes->append(l);
  std::size_t offset = 0;
  const auto views_of = [&](const std::vector<std::string>& texts) {
    std::vector<std::string_view> views;
    views.reserve(texts.size());
    for (const std::string& s : texts) {
      views.emplace_back(bytes->data() + offset, s.size());
      offset += s.size();
    }
    return views;
  };
  std::vector<std::string_view> token_views = views_of(token_texts);
  lemmas = views_of(lemma_texts);
  tokens = std::move(token_views);
  tokens_indices = std::move(starts);
  token_bytes = std::move(bytes);
}

}  // namespace presidio_analyzer
