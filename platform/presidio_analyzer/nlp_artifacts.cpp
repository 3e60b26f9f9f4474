#include "platform/presidio_analyzer/nlp_artifacts.hpp"

#include <array>
#include <atomic>
#include <stdexcept>
#include <utility>

#include "platform/host/detail/large_buffers.hpp"
#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/detail/nlp_artifacts_access.hpp"

namespace presidio_analyzer {

NlpArtifacts::NlpArtifacts(std::vector<std::string> entities_,
                           const std::vector<std::string>& tokens,
                           std::vector<std::size_t> tokens_indices,
                           const std::vector<std::string>& lemmas, const NlpEngine* engine,
                           std::string language_)
    : entities(std::move(entities_)), nlp_engine(engine), language(std::move(language_)) {
  assign_tokens(tokens, std::move(tokens_indices), lemmas);
}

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
  lemmas_ = views_of(lemma_texts);
  tokens_ = std::move(token_views);
  tokens_indices_ = std::move(starts);
  token_bytes_ = std::move(bytes);
  lemma_keys_.clear();
  // The tokens are listed now.
  text_cps_ = {};
  text_bytes_ = nullptr;
  lean_starts_.clear();
  lean_lemmas_.clear();
}

namespace detail {

thread_local bool NlpArtifactsAccess::LeanRequest::requested_ = false;

std::size_t NlpArtifactsAccess::token_length(const NlpArtifacts& a, std::size_t i) noexcept {
  if (!lean(a)) return nubo_host::utf8_length(a.tokens_[i]);
  const std::u32string_view cps = a.text_cps_;
  const std::size_t start = a.lean_starts_[i];
  std::size_t end = start;
  while (end < cps.size() && nubo_host::is_word_char(cps[end])) ++end;
  return end - start;
}

namespace {

// The types accept_lean_reader took, in the order they joined; never shrinks.
constexpr std::size_t kMaxLeanReaders = 8;
std::array<std::atomic<const std::type_info*>, kMaxLeanReaders> lean_readers{};

}  // namespace

void NlpArtifactsAccess::accept_lean_reader(const std::type_info& type) noexcept {
  for (std::atomic<const std::type_info*>& slot : lean_readers) {
    const std::type_info* expected = nullptr;
    if (slot.compare_exchange_strong(expected, &type)) return;
    if (*expected == type) return;
  }
  // No room: records read by that type are built in full, as for any other reader.
}

bool NlpArtifactsAccess::reads_lean_records(const std::type_info& type) noexcept {
  for (const std::atomic<const std::type_info*>& slot : lean_readers) {
    const std::type_info* const known = slot.load(std::memory_order_acquire);
    if (known == nullptr) return false;
    if (*known == type) return true;
  }
  return false;
}

void NlpArtifactsAccess::reserve(NlpArtifacts& artifacts, std::size_t count) {
  if (lean(artifacts)) {
    nubo_host::reserve_large(artifacts.lean_starts_, count);
    nubo_host::reserve_large(artifacts.lean_lemmas_, count);
    nubo_host::reserve_large(artifacts.lemma_keys_, count);
    return;
  }
  nubo_host::reserve_large(artifacts.tokens_, count);
  nubo_host::reserve_large(artifacts.tokens_indices_, count);
  nubo_host::reserve_large(artifacts.lemmas_, count);
  nubo_host::reserve_large(artifacts.lemma_keys_, count);
}

void NlpArtifactsAccess::release(NlpArtifacts& artifacts) noexcept {
  // The lists' storage is freed, not kept for reuse: a record is released while the analysis
  // still grows, and kept storage would stay resident through its peak, where freed storage is
  // what the allocator hands the joined results next.
  std::vector<std::size_t>().swap(artifacts.tokens_indices_);
  std::vector<std::string_view>().swap(artifacts.lemmas_);
  std::vector<std::string_view>().swap(artifacts.tokens_);
  std::vector<unsigned char>().swap(artifacts.lemma_keys_);
  std::vector<std::uint32_t>().swap(artifacts.lean_starts_);
  std::vector<std::uint64_t>().swap(artifacts.lean_lemmas_);
  artifacts.token_bytes_.reset();
  artifacts.text_cps_ = {};
  artifacts.text_bytes_ = nullptr;
}

}  // namespace detail

}  // namespace presidio_analyzer
