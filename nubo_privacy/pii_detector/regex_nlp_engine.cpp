#include "nubo_privacy/pii_detector/regex_nlp_engine.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/utils/debug_info.hpp"
#include "platform/host/detail/ascii_bytes.hpp"
#include "platform/host/detail/large_buffers.hpp"
#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/detail/nlp_artifacts_access.hpp"

namespace nubo_privacy::pii_detector {
namespace {

// The tokeniser is a hand-written `\w+` scan over the regex layer's own word class
// (nubo_host::is_word_char), without a match object per token.
using nubo_host::is_word_char;

// Lower-cases the ASCII capitals of `bytes` in place.
void lower_ascii(char* bytes, std::size_t size) noexcept {
  for (std::size_t k = 0; k < size; ++k) {
    const auto byte = static_cast<unsigned char>(bytes[k]);
    bytes[k] = static_cast<char>(byte + (static_cast<unsigned>(byte - 'A') < 26u ? 32 : 0));
  }
}

using Access = presidio_analyzer::detail::NlpArtifactsAccess;

// Builds a record's token views into bytes of its own: a copy of the text, which the tokens and
// the lemmas that equal their token (lower-case words, numbers) view, followed by the other
// lemmas. Should those bytes have to move, the views taken so far move with them. A lean record
// (NlpArtifactsAccess::lean) keeps the places of its lemmas instead: in the text itself where a
// lemma equals its token, so its own bytes hold only the other lemmas.
class TokenViews {
 public:
  TokenViews(std::string_view text, presidio_analyzer::NlpArtifacts& artifacts, std::size_t count)
      : artifacts_(artifacts),
        tokens_(Access::tokens(artifacts)),
        starts_(Access::tokens_indices(artifacts)),
        lemmas_(Access::lemmas(artifacts)),
        keys_(Access::lemma_keys(artifacts)),
        lean_starts_(Access::lean_starts(artifacts)),
        lean_lemmas_(Access::lean_lemmas(artifacts)),
        lean_(Access::lean(artifacts)) {
    // `count` is at least the number of tokens: the lists are filled in place, then cut to size.
    Access::reserve(artifacts, count);
    resize_lists(count);
    keys_.resize(count);
    // Room for the text and lemmas of its capitalised and non-ASCII words, which are a small
    // part of most texts. A text without tokens needs none.
    if (count == 0) return;
    if (lean_) {
      nubo_host::reserve_large(bytes_, text.size() / 2 + 16);
      base_ = text.data();
      return;
    }
    nubo_host::reserve_large(bytes_, text.size() + text.size() / 4 + 16);
    bytes_.append(text);
    base_ = bytes_.data();
  }

  // Adds the token of `size` bytes at byte `offset` of the text, starting at code point `start`,
  // its lemma being the token itself.
  void add(std::size_t offset, std::size_t size, std::size_t start) {
    const std::string_view token(base_ + offset, size);
    last_ = token;
    if (lean_) {
      lean_starts_[added_] = static_cast<std::uint32_t>(start);
      lean_lemmas_[added_] = Access::lean_lemma(static_cast<std::uint32_t>(offset), size);
    } else {
      tokens_[added_] = token;
      starts_[added_] = start;
      lemmas_[added_] = token;
    }
    keys_[added_] = Access::lemma_key(token);
    ++added_;
  }

  // Gives the last token added `lemma` as its lemma, in bytes of its own.
  void own_lemma(std::string_view lemma) {
    const std::size_t at = bytes_.size();
    if (at + lemma.size() > bytes_.capacity()) {
      std::string larger;
      nubo_host::reserve_large(larger, std::max(2 * bytes_.capacity(), at + lemma.size()));
      larger.append(bytes_);
      larger.append(lemma);  // `lemma` may view bytes_, which lives until the swap
      // A lean record's places count from the start of the bytes, wherever they are.
      if (!lean_) {
        move_views(larger.data());
        base_ = larger.data();
      }
      bytes_.swap(larger);
    } else {
      bytes_.append(lemma);
    }
    if (lean_) {
      lean_lemmas_[added_ - 1] =
          Access::lean_lemma(static_cast<std::uint32_t>(at) | Access::kOwnLemma, lemma.size());
    } else {
      lemmas_[added_ - 1] = std::string_view(bytes_.data() + at, lemma.size());
    }
    // Digested from the bytes' new place: `lemma` may have viewed storage freed by the move.
    keys_[added_ - 1] = Access::lemma_key(std::string_view(bytes_.data() + at, lemma.size()));
  }

  // Gives the last token added its ASCII lower case as its lemma.
  void lower_lemma() {
    const std::size_t size = last_.size();
    own_lemma(last_);
    char* const lemma = bytes_.data() + bytes_.size() - size;
    lower_ascii(lemma, size);
    keys_[added_ - 1] = Access::lemma_key(std::string_view(lemma, size));
  }

  // Hands the bytes to the record.
  void finish() {
    resize_lists(added_);
    keys_.resize(added_);
    const char* const before = bytes_.data();
    auto shared = std::make_shared<const std::string>(std::move(bytes_));
    // A short string's bytes live in the string object itself, so they moved.
    if (!lean_ && shared->data() != before) move_views(shared->data());
    Access::set_token_bytes(artifacts_, std::move(shared));
  }

 private:
  // Sizes the record's lists of one entry per token (a lean record's or the public ones) to `n`.
  void resize_lists(std::size_t n) {
    if (lean_) {
      lean_starts_.resize(n);
      lean_lemmas_.resize(n);
    } else {
      tokens_.resize(n);
      starts_.resize(n);
      lemmas_.resize(n);
    }
  }

  // Points every view added into bytes_ at the same offset of `to`.
  void move_views(const char* to) {
    const char* const from = bytes_.data();
    for (std::vector<std::string_view>* views : {&tokens_, &lemmas_}) {
      for (std::size_t k = 0; k < added_; ++k) {
        std::string_view& v = (*views)[k];
        v = std::string_view(to + (v.data() - from), v.size());
      }
    }
  }

  presidio_analyzer::NlpArtifacts& artifacts_;
  std::vector<std::string_view>& tokens_;
  std::vector<std::size_t>& starts_;
  std::vector<std::string_view>& lemmas_;
  std::vector<unsigned char>& keys_;
  std::vector<std::uint32_t>& lean_starts_;
  std::vector<std::uint64_t>& lean_lemmas_;
  const bool lean_;
  const char* base_ = nullptr;  // what token offsets count from: the text or its copy
  std::string_view last_;       // the last token added
  std::size_t added_ = 0;       // tokens added so far
  std::string bytes_;
};

// The classes of a text's UTF-8 bytes for the tokeniser: an ASCII byte that is no word character,
// one that is (a lower-case letter, a digit or '_'), an ASCII capital (whose token then needs
// lower-casing), and the first byte of a code point of 128 and above, which the code points tell
// apart. Continuation bytes are stepped over with their code point.
enum ByteClass : unsigned char { kOther = 0, kWord = 1, kCapital = 2, kHigh = 4 };
// What next_byte_of looks for besides those classes: an ASCII byte that is no word character.
constexpr unsigned kAnyOther = 8;

constexpr auto kByteClass = [] {
  std::array<unsigned char, 256> table{};
  for (unsigned c = 0; c < 128; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') table[c] = kWord;
    if (c >= 'A' && c <= 'Z') table[c] = kCapital;
  }
  for (unsigned c = 0x80; c < 256; ++c) table[c] = kHigh;
  return table;
}();

// The bytes of the UTF-8 sequence that starts with `lead`.
std::size_t sequence_length(unsigned char lead) noexcept {
  return lead < 0xE0 ? 2 : (lead < 0xF0 ? 3 : 4);
}

// At least the number of tokens of `bytes`, and at most that plus its code points of 128 and
// above: the ASCII word bytes after no ASCII word byte, plus the first bytes of the other code
// points. Counting first costs one cheap pass and spares the three lists every reallocation,
// which for long texts (thousands of tokens) otherwise dominates.
std::size_t token_bound(std::string_view bytes) noexcept {
  const auto* const data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time, counted in byte lanes (each takes at most one per block, so 255
  // blocks fit) and summed every 255 blocks.
  const __m128i lead_bits = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i zero = _mm_setzero_si128();
  __m128i previous = zero;  // the word bytes of the block before
  while (n - i >= 16) {
    __m128i lanes = zero;
    for (unsigned blocks = 0; blocks < 255 && n - i >= 16; ++blocks, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      const __m128i word = nubo_host::detail::ascii_word_bytes(v);
      const __m128i before = _mm_or_si128(_mm_slli_si128(word, 1), _mm_srli_si128(previous, 15));
      previous = word;
      const __m128i starts = _mm_andnot_si128(before, word);
      const __m128i lead = _mm_cmpeq_epi8(_mm_and_si128(v, lead_bits), lead_bits);
      // Each selected lane holds 0xFF (a byte is a start or a lead, not both): subtracting it
      // adds one.
      lanes = _mm_sub_epi8(_mm_sub_epi8(lanes, starts), lead);
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
  unsigned last = i > 0 && (kByteClass[data[i - 1]] & (kWord | kCapital)) != 0 ? 1u : 0u;
#else
  unsigned last = 0;
#endif
  for (; i < n; ++i) {
    const unsigned char byte = data[i];
    const unsigned word = (kByteClass[byte] & (kWord | kCapital)) != 0 ? 1u : 0u;
    count += (word & (last ^ 1u)) + ((byte & 0xC0u) == 0xC0u ? 1u : 0u);
    last = word;
  }
  return count;
}

// The number of set bits of `x`, without a call where the target has no instruction for it.
constexpr unsigned bit_count(std::uint64_t x) noexcept {
  x = x - ((x >> 1) & 0x5555555555555555u);
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

// The classes of 64 bytes of a text, a bit per byte.
struct ChunkMasks {
  std::uint64_t word = 0;          // ASCII word bytes, capitals included
  std::uint64_t capital = 0;       // ASCII capitals
  std::uint64_t lead = 0;          // first bytes of code points of 128 and above
  std::uint64_t continuation = 0;  // their other bytes
};

// Classifies the 64 bytes at `p`.
ChunkMasks classify(const unsigned char* p) noexcept {
  ChunkMasks m;
#if defined(__SSE2__)
  // A continuation byte is 0x80 to 0xBF: negative and below -64 as a signed byte.
  const __m128i below_lead = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i zero = _mm_setzero_si128();
  for (unsigned k = 0; k < 64; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const __m128i capital = nubo_host::detail::bytes_in(v, 'A', 'Z');
    const __m128i word = nubo_host::detail::ascii_word_bytes(v);
    const __m128i high = _mm_cmplt_epi8(v, zero);
    const __m128i continuation = _mm_cmplt_epi8(v, below_lead);
    const auto bits = [](__m128i x) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(x)));
    };
    m.word |= bits(word) << k;
    m.capital |= bits(capital) << k;
    m.continuation |= bits(continuation) << k;
    m.lead |= bits(_mm_andnot_si128(continuation, high)) << k;
  }
#else
  for (unsigned k = 0; k < 64; ++k) {
    const unsigned char byte = p[k];
    const std::uint64_t bit = std::uint64_t{1} << k;
    const unsigned cls = kByteClass[byte];
    if ((cls & (kWord | kCapital)) != 0) m.word |= bit;
    if (cls == kCapital) m.capital |= bit;
    if (byte >= 0xC0) m.lead |= bit;
    if (byte >= 0x80 && byte < 0xC0) m.continuation |= bit;
  }
#endif
  return m;
}

// The bits of [from, to) of a 64-bit mask (0 <= from <= to <= 64).
constexpr std::uint64_t bit_range(unsigned from, unsigned to) noexcept {
  const std::uint64_t below_to = to >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1;
  const std::uint64_t below_from = from >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << from) - 1;
  return below_to & ~below_from;
}

// Gives the last token added, `token` (with code points `token_cps`), its case folding as its
// lemma when that differs from it.
[[gnu::noinline]] void fold_lemma(TokenViews& views, std::string_view token,
                                  std::u32string_view token_cps) {
  const std::string folded = nubo_host::utf32_to_utf8(nubo_host::casefold(token_cps));
  if (folded != token) views.own_lemma(folded);
}

// Tokenises a text from its bytes, 64 at a time: a token is a run of word bytes, the bytes of
// ASCII word characters and of the code points of 128 and above that are word characters (only
// those are looked up, in the code points). An ASCII token is lower-cased (when it has capitals),
// anything else goes through the full Unicode folding.
void tokenize(std::string_view bytes, std::u32string_view cps,
              presidio_analyzer::NlpArtifacts& artifacts) {
  const auto* const data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  TokenViews views(bytes, artifacts, token_bound(bytes));

  // The token being read: its first byte and code point, and whether it holds a capital or a
  // code point of 128 and above so far.
  bool in_token = false;
  std::size_t token_start = 0;
  std::size_t token_start_cp = 0;
  bool token_capital = false;
  bool token_high = false;
  const auto finish_token = [&](std::size_t end, std::size_t end_cp) {
    views.add(token_start, end - token_start, token_start_cp);
    if (token_high) {
      fold_lemma(views, bytes.substr(token_start, end - token_start),
                 cps.substr(token_start_cp, end_cp - token_start_cp));
    } else if (token_capital) {
      views.lower_lemma();
    }
    in_token = false;
  };

  std::size_t extra = 0;    // continuation bytes before the chunk
  std::uint64_t spill = 0;  // bytes of the chunk that continue a word code point of the last one
  unsigned char tail[64];
  for (std::size_t base = 0; base < n; base += 64) {
    const unsigned char* chunk = data + base;
    if (n - base < 64) {
      // Zero bytes are no word bytes: a token ends with the text.
      std::fill(std::begin(tail), std::end(tail), static_cast<unsigned char>(0));
      std::copy(chunk, data + n, tail);
      chunk = tail;
    }
    const ChunkMasks m = classify(chunk);
    // The word code points of 128 and above, with their continuation bytes.
    std::uint64_t high_words = spill;
    spill = 0;
    for (std::uint64_t leads = m.lead; leads != 0; leads &= leads - 1) {
      const auto k = static_cast<unsigned>(std::countr_zero(leads));
      const std::size_t cp = base + k - extra - bit_count(m.continuation & bit_range(0, k));
      if (!is_word_char(cps[cp])) continue;
      const auto end = static_cast<unsigned>(k + sequence_length(chunk[k]));
      high_words |= bit_range(k, std::min(end, 64u));
      if (end > 64) spill = bit_range(0, end - 64);
    }
    const std::uint64_t word = m.word | high_words;
    const auto cp_at = [&](unsigned k) {
      const std::size_t before = base + k - extra;
      return m.continuation == 0 ? before : before - bit_count(m.continuation & bit_range(0, k));
    };
    std::uint64_t pending = ~std::uint64_t{0};  // the bits not looked at yet
    for (;;) {
      if (in_token) {
        const std::uint64_t ends = ~word & pending;
        if (ends == 0) {
          token_capital = token_capital || (m.capital & pending) != 0;
          token_high = token_high || (high_words & pending) != 0;
          break;
        }
        const auto end = static_cast<unsigned>(std::countr_zero(ends));
        const std::uint64_t span = pending & ((std::uint64_t{1} << end) - 1);
        token_capital = token_capital || (m.capital & span) != 0;
        token_high = token_high || (high_words & span) != 0;
        finish_token(base + end, cp_at(end));
        pending = ~std::uint64_t{0} << end;
        continue;
      }
      const std::uint64_t starts = word & pending;
      if (starts == 0) break;
      const auto at = static_cast<unsigned>(std::countr_zero(starts));
      pending = ~std::uint64_t{0} << at;
      in_token = true;
      token_start = base + at;
      token_start_cp = cp_at(at);
      token_capital = false;
      token_high = false;
    }
    if (m.continuation != 0) extra += bit_count(m.continuation);
  }
  if (in_token) finish_token(n, cps.size());
  views.finish();
}

std::string join_languages(const std::vector<std::string>& languages) {
  std::string joined;
  for (std::size_t i = 0; i < languages.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += languages[i];
  }
  return joined;
}

}  // namespace

void RegexNlpEngine::_validate_language(const std::string& language) const {
  if (std::find(_supported_languages.begin(), _supported_languages.end(), language) !=
      _supported_languages.end()) {
    return;
  }
  throw UnsupportedLanguageError(
      "The requested language is not supported. Use one of " +
          join_languages(_supported_languages) + ", then try again.",
      utils::build_debug_info<UnsupportedLanguageError>({.language = language}));
}

presidio_analyzer::NlpArtifacts RegexNlpEngine::process_text(const nubo_host::Text& text,
                                                             const std::string& language) const {
  _validate_language(language);
  presidio_analyzer::NlpArtifacts artifacts;
  artifacts.nlp_engine = this;
  artifacts.language = language;

  // The analysis engine asks for a lean record when only the library reads it (see
  // NlpArtifactsAccess::lean); the tokeniser then keeps the lean lists alone. A subclass may read
  // the record it gets from here, so it gets the full one.
  if (Access::lean_requested() && typeid(*this) == typeid(RegexNlpEngine) &&
      text.utf8().size() < Access::LEAN_MAX_BYTES) {
    Access::set_lean(artifacts, text.cps(), text.utf8().data());
  }
  tokenize(text.utf8(), text.cps(), artifacts);
  return artifacts;
}

NlpBatch<std::string> RegexNlpEngine::process_batch(std::vector<std::string> texts,
                                                    std::string language, int /*batch_size*/,
                                                    int /*n_process*/) const {
  return {this, std::move(texts), std::move(language)};
}

bool RegexNlpEngine::is_stopword(const std::string& /*word*/, const std::string& language) const {
  _validate_language(language);
  return false;
}

bool RegexNlpEngine::is_punct(const std::string& word, const std::string& language) const {
  _validate_language(language);
  const std::u32string cps = nubo_host::utf8_to_utf32(word);
  return cps.empty() || !std::all_of(cps.begin(), cps.end(), is_word_char);
}

}  // namespace nubo_privacy::pii_detector
