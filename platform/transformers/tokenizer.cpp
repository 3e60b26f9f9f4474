/*
 * Loads a WordPiece (BERT-style) tokenizer from a model directory, then encodes text to token ids
 * and decodes ids back to text. Loading first reads tokenizer_config.json and
 * special_tokens_map.json, then either tokenizer.json or vocab.txt with its added-token files, and
 * collects vocabulary entries as pending entries. finish must run after every file is read: it
 * builds the id table, marks special ids, fills two sub-word tries and precomputes ASCII tables.
 * Encoding cuts added tokens out of the raw code points, normalises and splits the rest into
 * words, and cuts each word into sub-words by greedy longest match in the tries. The public
 * BertTokenizerFast methods wrap the shared Impl, adding truncation and special tokens on encode
 * and joining and space clean-up on decode.
 */
#include "platform/transformers/tokenizer.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "platform/host/text.hpp"
#include "platform/transformers/detail/model_files.hpp"
#include "platform/transformers/errors.hpp"

namespace nubo_transformers {

namespace {

using nlohmann::json;

// Value stored in max_length for no limit; model_max_length turns it back into nullopt, so a
// length equal to the int64 minimum cannot be kept as such.
constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::min();

// Returns `value` when it is a JSON integer in [0, MAX_VOCABULARY_SIZE): a token id some
// vocabulary may have. Whether this one has it is known only once every file is read.
std::optional<std::int64_t> token_id(const json& value) {
  // Only non-negative integers pass: the JSON library holds a negative integer as signed and 5.0
  // as a float, so both fail this test and callers report them through not_a_token_id.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v < MAX_VOCABULARY_SIZE) return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

// Returns what `value`, which is not a token id, is, for a message: "-1, which is not a token id".
std::string not_a_token_id(const json& value) {
  if (!value.is_number()) return "a value that is not a token id";
  // An unsigned value reaching here is at or above MAX_VOCABULARY_SIZE; any other number is
  // negative or fractional.
  if (value.is_number_unsigned()) {
    return value.dump() + ", which is out of range: token ids lie below " +
           std::to_string(MAX_VOCABULARY_SIZE);
  }
  return value.dump() + ", which is not a token id";
}

// Returns `token` for a message: at most 40 bytes of it, cut at a character boundary.
std::string shown(std::string_view token) {
  constexpr std::size_t kShown = 40;
  if (token.size() <= kShown) return std::string(token);
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(token[cut]) & 0xC0) == 0x80) --cut;
  return std::string(token.substr(0, cut)) + "...";
}

// Hash and equality that let the vocabulary be searched with string views, so looking up a
// candidate sub-word costs no allocation.
struct StringHash {
  using is_transparent = void;
  // is_transparent together with std::equal_to<> lets find take a string_view or a std::string
  // alike; both hash through std::hash<std::string_view>, so a key and its view hash the same.
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};
using Vocab = std::unordered_map<std::string, std::int64_t, StringHash, std::equal_to<>>;

// The vocabulary as a trie over code points, so the longest sub-word at a position is found in one
// walk over the word instead of one string lookup per candidate length. Edges live in one
// open-addressing table keyed by (node, code point).
class SubwordTrie {
 public:
  // Marks both a missing child and an empty hash slot.
  static constexpr std::uint32_t kNone = 0xFFFFFFFFU;

  // Adds `cps` as the sub-word for token `id` (the first id given for a sub-word is kept).
  void add(std::u32string_view cps, std::int64_t id) {
    // Walks from the root and creates each missing node; a new node's number is its index in
    // token_, taken before -1 is pushed for it.
    std::uint32_t node = 0;
    for (char32_t c : cps) {
      std::uint32_t next = child(node, c);
      if (next == kNone) {
        next = static_cast<std::uint32_t>(token_.size());
        token_.push_back(-1);
        insert(key(node, c), next);
      }
      node = next;
    }
    // Only an unset node takes the id, so when the same code points are added twice the first id
    // stays. An empty cps sets the root, which wordpiece never reads as a match.
    if (token_[node] < 0) token_[node] = id;
  }

  // Returns the child of `node` along `c`, or kNone.
  std::uint32_t child(std::uint32_t node, char32_t c) const {
    // Before the first insert the table has no slots at all.
    if (slots_.empty()) return kNone;
    const std::uint64_t k = key(node, c);
    // Linear probing from the hashed slot; the table is kept at most half full, so every probe
    // reaches an empty slot and ends.
    for (std::size_t i = slot_of(k);; i = (i + 1) & mask_) {
      if (slots_[i].value == kNone) return kNone;
      if (slots_[i].key == k) return slots_[i].value;
    }
  }

  // Returns the token whose sub-word ends at `node`, or -1.
  std::int64_t token(std::uint32_t node) const { return token_[node]; }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t value = kNone;
  };

  // Code points fit in 21 bits, so shifting the node left by 21 keeps node and code point apart in
  // one key.
  static std::uint64_t key(std::uint32_t node, char32_t c) {
    return (static_cast<std::uint64_t>(node) << 21) | c;
  }
  // Multiplies, drops the low bits of the product, then masks to the power-of-two table size.
  std::size_t slot_of(std::uint64_t k) const {
    return static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ULL) >> 20) & mask_;
  }

  void insert(std::uint64_t k, std::uint32_t value) {
    // Grows before the insert that would make the edges more than half the slots: with 1024 slots
    // the 512th edge still fits and the 513th triggers a grow.
    if ((edges_ + 1) * 2 > slots_.size()) grow();
    // Callers insert only keys that child found missing, so no existing key is looked for.
    for (std::size_t i = slot_of(k);; i = (i + 1) & mask_) {
      if (slots_[i].value == kNone) {
        slots_[i] = {k, value};
        ++edges_;
        return;
      }
    }
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    // Starts at 1024 slots and doubles, keeping the size a power of two so mask_ can stand in for
    // a modulus; every live edge is then rehashed into the new table.
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    edges_ = 0;
    for (const Slot& s : old) {
      if (s.value != kNone) insert(s.key, s.value);
    }
  }

  // token_ doubles as the node list: its size is the node count, and -1 means no sub-word ends at
  // that node.
  std::vector<std::int64_t> token_{-1};  // by node; node 0 is the root
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t edges_ = 0;
};

// --- Character classes, as BERT's normaliser and pre-tokeniser define them. ---

bool is_whitespace(char32_t c) {
  // In ASCII only these four are white space; vertical tab and form feed are treated as control
  // characters instead.
  if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r') return true;
  // Above ASCII, ICU's White_Space property decides.
  return c >= 0x80 && u_isUWhiteSpace(static_cast<UChar32>(c));
}

// Control and other format, private-use or unassigned characters, which clean-up removes; tab,
// line feed and carriage return count as white space instead.
bool is_control(char32_t c) {
  if (c == U'\t' || c == U'\n' || c == U'\r') return false;
  if (c < 0x80) return c < 0x20 || c == 0x7F;
  // Beyond ASCII, the ICU general category decides.
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
      return true;
    default:
      return false;
  }
}

// ASCII symbols count as punctuation too, so "$5" splits as "$", "5".
bool is_punctuation(char32_t c) {
  // These four ranges are every printable ASCII character that is not a letter, a digit or space.
  if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
      (c >= 123 && c <= 126)) {
    return true;
  }
  // Above ASCII, ICU's punctuation categories decide, so symbols such as currency signs are not
  // punctuation here.
  return c >= 0x80 && u_ispunct(static_cast<UChar32>(c));
}

// Fixed code-point ranges, checked with no Unicode lookup; when Chinese-character handling is on,
// encode_span makes each such character a word of its own.
bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2B73F) ||
         (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// One normalised character and the span of the given text it stands for.
struct NormChar {
  char32_t c;
  // Code-point indices into the decoded text, not byte offsets; every character a decomposition
  // yields carries the span of the one character it came from.
  std::size_t start;
  std::size_t end;
};

// A token found in the text: its id, the code-point span [start, end) it covers, and the index of
// its word, counted across the whole text with added tokens included.
struct Token {
  std::int64_t id;
  std::size_t start;
  std::size_t end;
  std::size_t word;
};

// An added token's text as code points, matched verbatim against the raw text before any
// normalisation, and the id it encodes to.
struct AddedToken {
  std::u32string content;
  std::int64_t id;
};

// The files a token id can come from, for messages.
enum class Source : std::uint8_t { kTokenizerJson, kVocabTxt, kAddedTokensJson, kTokenizerConfig };

const char* file_name(Source source) {
  switch (source) {
    case Source::kTokenizerJson:
      return "tokenizer.json";
    case Source::kVocabTxt:
      return "vocab.txt";
    case Source::kAddedTokensJson:
      return "added_tokens.json";
    case Source::kTokenizerConfig:
      return "tokenizer_config.json";
  }
  return "";
}

// A vocabulary entry as a file gives it, before the vocabulary is known to hold its id.
struct PendingToken {
  std::int64_t id;
  std::string token;
  Source source;
};

// A special token id the post-processor names, checked once the vocabulary is complete.
struct TemplateId {
  std::string name;
  std::int64_t id;
};

// Accepts a token written either as a plain string or as an object with a string "content";
// anything else gives nullopt, which callers treat as absent or as an error.
std::optional<std::string> token_string(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object()) {
    if (auto it = value.find("content"); it != value.end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  return std::nullopt;
}

std::optional<json> optional_json(const std::filesystem::path& dir, const char* name) {
  std::error_code ec;
  // A missing file, or one whose status cannot be read, counts as absent; a file that exists must
  // hold a JSON object.
  if (!std::filesystem::is_regular_file(dir / name, ec)) return std::nullopt;
  json value = detail::read_json_file(dir / name);
  if (!value.is_object()) throw LoadError((dir / name).string() + " is not a JSON object");
  return value;
}

// Reads a boolean option: absent or null gives fallback, and any other non-boolean value is a load
// error naming where.
bool flag(const json& object, const char* key, bool fallback, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) throw LoadError(where + ": \"" + key + "\" is not true or false");
  return it->get<bool>();
}

// Like flag, but keeps absent apart from false, so the caller can derive the default;
// strip_accents uses this to follow lowercase when it is unset.
std::optional<bool> optional_flag(const json& object, const char* key, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) throw LoadError(where + ": \"" + key + "\" is not true, false or null");
  return it->get<bool>();
}

// Names accepted in tokenizer_config.json's tokenizer_class; a config with no string class is not
// checked against them.
constexpr std::array kWordPieceClasses = {
    "BertTokenizer",           "BertTokenizerFast",
    "DistilBertTokenizer",     "DistilBertTokenizerFast",
    "ElectraTokenizer",        "ElectraTokenizerFast",
    "MobileBertTokenizer",     "MobileBertTokenizerFast",
    "SqueezeBertTokenizer",    "SqueezeBertTokenizerFast",
    "ConvBertTokenizer",       "ConvBertTokenizerFast",
    "LayoutLMTokenizer",       "LayoutLMTokenizerFast",
    "PreTrainedTokenizerFast",
};

}  // namespace

// Holds the whole tokenizer state. load fills it once; afterwards only max_length and
// truncate_left change, both atomics, and encoding only reads the rest.
struct BertTokenizerFast::Impl {
  std::string where;  // the directory, for messages
  // Indexed by id; build_id_table builds it from the pending entries, so it stays empty while
  // files are read.
  std::vector<std::string> id_to_token;
  // Token string to id; when a string is given twice, the later entry's id wins here, while
  // id_to_token holds the string under both ids.
  Vocab vocab;
  std::vector<bool> assigned;  // by id: whether the vocabulary names it
  std::vector<bool> special;   // by id
  // Filled in finish from every token of at most max_input_chars_per_word code points; tokens that
  // carry the prefix are in it too, as literal text.
  SubwordTrie word_start;      // sub-words that begin a word
  SubwordTrie continuation;    // sub-words that continue one, without their prefix

  std::string unk_token = "[UNK]", cls_token = "[CLS]", sep_token = "[SEP]", pad_token = "[PAD]",
              mask_token = "[MASK]";
  // Set by id_of as soon as the unknown token is read, so the vocabulary must already hold it by
  // then; pad_id stays 0 when the pad token is missing.
  std::int64_t unk_id = 0;
  std::int64_t pad_id = 0;
  std::vector<std::int64_t> prefix;  // special tokens before a single sequence
  std::vector<std::int64_t> suffix;  // and after it
  // Counted from the pair template when tokenizer.json gives one, otherwise equal to prefix plus
  // suffix; it is three for vocab.txt and for BertProcessing.
  std::size_t pair_specials = 0;     // special tokens around a pair of sequences

  bool normalize = true;
  bool clean_text = true;
  bool handle_chinese_chars = true;
  bool strip_accents = true;
  bool lowercase = true;
  std::string subword_prefix = "##";
  // A word longer than this, counted in normalised code points, becomes one unknown token.
  std::size_t max_input_chars_per_word = 100;
  // decoder_cleanup tidies spaces inside join; clean_up_tokenization_spaces is decode's default
  // for a second, separate tidy.
  bool decoder_cleanup = true;
  bool clean_up_tokenization_spaces = true;

  std::vector<AddedToken> added;  // longest first
  // Keyed by code points, so a content given again under another id is skipped and keeps its first
  // id.
  std::unordered_set<std::u32string> added_contents;

  // Loading state: entries as read and ids yet to be checked against the whole vocabulary.
  std::vector<PendingToken> pending;
  std::vector<TemplateId> template_ids;
  std::vector<std::int64_t> special_ids;  // of added tokens marked special
  // How encoding treats each ASCII character, and its normalised form.
  enum class AsciiKind : std::uint8_t { kLetter, kSpace, kRemoved, kPunctuation };
  // Filled in finish once the flags are final, so encode_span's ASCII path needs no flag tests.
  std::array<AsciiKind, 128> ascii_kind{};
  std::array<char32_t, 128> ascii_lower{};
  // A cheap first-character filter that tokens_of applies before it compares any added token at a
  // position.
  std::array<bool, 128> added_first_ascii{};  // whether an added token starts with it
  std::vector<char32_t> added_first_other;
  // Atomics, so the setters can run while other threads encode; each encode reads them at most
  // once, with relaxed order.
  std::atomic<std::int64_t> max_length{kNoLimit};
  std::atomic<bool> truncate_left{false};

  // --- Loading ---

  std::int64_t id_of(const std::string& token, const char* role) const {
    // vocab holds only the entries read so far, so a role token must come from a file read before
    // this call.
    auto it = vocab.find(token);
    if (it == vocab.end()) {
      throw LoadError(where + ": the " + std::string(role) + " token \"" + shown(token) +
                      "\" is not in the vocabulary");
    }
    return it->second;
  }

  std::string file_where(Source source) const { return where + "/" + file_name(source); }

  // Refuses a token longer than MAX_TOKEN_BYTES; `what` says where it stands ("the added token
  // \"x\"").
  void check_length(std::string_view token, Source source, const std::string& what) const {
    if (token.size() > MAX_TOKEN_BYTES) {
      throw LoadError(file_where(source) + ": " + what + " is longer than " +
                      std::to_string(MAX_TOKEN_BYTES) + " bytes");
    }
  }

  // Records token `token` under `id`, which lies in [0, MAX_VOCABULARY_SIZE); the id table is
  // built from these once every file is read, so its size follows the entries actually given.
  void add_vocab_entry(std::int64_t id, std::string token, Source source) {
    // Overwrites an earlier id for the same string, so lookups see the last one; pending keeps
    // every entry, so build_id_table still fills both ids.
    vocab[token] = id;
    pending.push_back({id, std::move(token), source});
  }

  void add_token_match(const std::string& content, std::int64_t id) {
    // An empty content would match everywhere, so it becomes no match; its vocabulary entry, if
    // any, stays.
    if (content.empty()) return;
    if (!nubo_host::is_valid_utf8(content)) {
      throw LoadError(where + ": an added token is not valid UTF-8");
    }
    std::u32string cps = nubo_host::utf8_to_utf32(content);
    // A content already registered keeps its first id; the later one stays only a vocabulary
    // entry.
    if (!added_contents.insert(cps).second) return;
    added.push_back({std::move(cps), id});
  }

  void read_tokenizer_config(const std::optional<json>& config, const std::optional<json>& map) {
    // special_tokens_map.json is read second, so its role tokens replace those from
    // tokenizer_config.json.
    for (const auto* source : {&config, &map}) {
      if (!*source) continue;
      const json& j = **source;
      const std::pair<const char*, std::string*> roles[] = {{"unk_token", &unk_token},
                                                            {"cls_token", &cls_token},
                                                            {"sep_token", &sep_token},
                                                            {"pad_token", &pad_token},
                                                            {"mask_token", &mask_token}};
      // A role value that is neither a string nor an object with content is ignored, and the
      // previous value stays.
      for (const auto& [key, field] : roles) {
        if (auto it = j.find(key); it != j.end()) {
          if (auto s = token_string(*it)) *field = *s;
        }
      }
    }
    if (!config) return;
    const json& c = *config;
    // A missing or non-string tokenizer_class passes; only a named class outside kWordPieceClasses
    // is refused.
    if (auto it = c.find("tokenizer_class"); it != c.end() && it->is_string()) {
      const auto name = it->get<std::string>();
      if (std::find(kWordPieceClasses.begin(), kWordPieceClasses.end(), name) ==
          kWordPieceClasses.end()) {
        throw LoadError(where + ": tokenizer class " + name +
                        " is not supported; only WordPiece (BERT-style) tokenizers are");
      }
    }
    // model_max_length wins over max_len: the loop stops at the first key that is present and not
    // null.
    for (const char* key : {"model_max_length", "max_len"}) {
      auto it = c.find(key);
      if (it == c.end() || it->is_null()) continue;
      if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        // An unsigned value above the int64 maximum cannot be stored, so it means no limit; a
        // negative integer is stored as given.
        max_length = v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                         ? kNoLimit
                         : static_cast<std::int64_t>(v);
      } else if (it->is_number_integer()) {
        max_length = it->get<std::int64_t>();
      } else if (it->is_number_float()) {
        // Hugging Face writes "no limit" as a huge number (1e30).
        const double v = it->get<double>();
        // 9.2e18 lies just below the int64 maximum (about 9.22e18), so larger values, which the
        // cast could not represent, become no limit; a fraction is truncated toward zero.
        max_length = v >= 9.2e18 ? kNoLimit : static_cast<std::int64_t>(v);
      } else {
        throw LoadError(where + ": \"" + key + "\" is not a number");
      }
      break;
    }
    // Missing or null keeps the default of true; decode uses this when its options leave the
    // choice open.
    clean_up_tokenization_spaces =
        flag(c, "clean_up_tokenization_spaces", true, where + "/tokenizer_config.json");
  }

  void read_vocab_txt(const std::filesystem::path& file, const json& config) {
    const std::string text = detail::read_text_file(file);
    if (!nubo_host::is_valid_utf8(text)) throw LoadError(file.string() + " is not valid UTF-8");
    // One token per line, its id the line's index; counted first, so that a file of too many
    // lines is refused before any is stored.
    std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    // A last line without a newline still counts: "a\nb" is two lines, "a\nb\n" is also two, and
    // "\n" is one empty token.
    if (!text.empty() && text.back() != '\n') ++lines;
    if (lines == 0) throw LoadError(file.string() + " is empty");
    if (lines > MAX_VOCABULARY_SIZE) {
      throw LoadError(file.string() + " holds " + std::to_string(lines) +
                      " tokens, more than the " + std::to_string(MAX_VOCABULARY_SIZE) +
                      " a vocabulary may hold");
    }
    pending.reserve(lines);
    std::size_t pos = 0;
    std::int64_t id = 0;
    while (pos < text.size()) {
      std::size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) nl = text.size();
      std::string_view token(text.data() + pos, nl - pos);
      // Strips one carriage return so CRLF files give the same tokens; each id is the line's
      // index, empty lines included.
      if (!token.empty() && token.back() == '\r') token.remove_suffix(1);
      check_length(token, Source::kVocabTxt, "the token on line " + std::to_string(id + 1));
      add_vocab_entry(id++, std::string(token), Source::kVocabTxt);
      pos = nl + 1;
    }
    const std::string where_config = where + "/tokenizer_config.json";
    // vocab.txt carries no normaliser settings, so they come from tokenizer_config.json;
    // strip_accents follows lowercase unless it is set.
    lowercase = flag(config, "do_lower_case", true, where_config);
    strip_accents = optional_flag(config, "strip_accents", where_config).value_or(lowercase);
    handle_chinese_chars = flag(config, "tokenize_chinese_chars", true, where_config);
    // These run before added_tokens.json and added_tokens_decoder are read, so the unknown,
    // classifier and separator tokens must be lines of vocab.txt.
    unk_id = id_of(unk_token, "unknown");
    prefix = {id_of(cls_token, "classifier")};
    suffix = {id_of(sep_token, "separator")};
    // Three special tokens around a pair, one more than around a single sequence.
    pair_specials = 3;
  }

  void read_added_tokens_files(const std::filesystem::path& dir, const json& config,
                               const std::optional<json>& map) {
    if (auto added_json = optional_json(dir, "added_tokens.json")) {
      // Maps content to id; every entry both joins the vocabulary and becomes a verbatim match.
      for (const auto& [content, value] : added_json->items()) {
        const auto id = token_id(value);
        if (!id) {
          throw LoadError(where + "/added_tokens.json: the id of \"" + shown(content) + "\" is " +
                          not_a_token_id(value));
        }
        check_length(content, Source::kAddedTokensJson,
                     "the added token \"" + shown(content) + "\"");
        add_vocab_entry(*id, content, Source::kAddedTokensJson);
        add_token_match(content, *id);
      }
    }
    if (auto it = config.find("added_tokens_decoder"); it != config.end() && it->is_object()) {
      for (const auto& [key, value] : it->items()) {
        auto content = token_string(value);
        // The key is the id in decimal, whole: "7x" is no id.
        std::optional<std::int64_t> id;
        // At most eight digits keeps stoll far from overflow, and the all-digit test refuses
        // signs, spaces and suffixes before conversion; the range test then refuses a number that
        // is too large.
        if (!key.empty() && key.size() <= 8 &&
            std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          id = std::stoll(key);
          if (*id >= static_cast<std::int64_t>(MAX_VOCABULARY_SIZE)) id.reset();
        }
        if (!content || !id) {
          throw LoadError(where + "/tokenizer_config.json: \"added_tokens_decoder\" entry \"" +
                          shown(key) + "\" is not an id below " +
                          std::to_string(MAX_VOCABULARY_SIZE) + " with a content");
        }
        check_length(*content, Source::kTokenizerConfig,
                     "the added token \"" + shown(*content) + "\"");
        add_vocab_entry(*id, *content, Source::kTokenizerConfig);
        add_token_match(*content, *id);
      }
    }
    if (map) {
      if (auto it = map->find("additional_special_tokens"); it != map->end() && it->is_array()) {
        for (const auto& t : *it) {
          // Such tokens must already be in the vocabulary, since id_of throws otherwise; each then
          // becomes a verbatim match.
          if (auto s = token_string(t)) add_token_match(*s, id_of(*s, "additional special"));
        }
      }
    }
  }

  void read_tokenizer_json(const std::filesystem::path& file) {
    const json j = detail::read_json_file(file);
    const std::string w = file.string();
    if (!j.is_object()) throw LoadError(w + " is not a JSON object");
    const auto model = j.find("model");
    if (model == j.end() || !model->is_object()) throw LoadError(w + " has no \"model\" object");
    // A missing type reads as empty and is refused like any other type that is not WordPiece.
    const std::string type = model->value("type", std::string());
    if (type != "WordPiece") {
      const std::string kind = type == "Unigram" ? " (SentencePiece)"
                               : type == "BPE"   ? " (byte-pair encoding)"
                                                 : "";
      throw LoadError(w + ": tokenizer model type \"" + type + "\"" + kind +
                      " is not supported; only WordPiece tokenizers are");
    }
    const auto v = model->find("vocab");
    // An empty vocab object is refused here, before any entry is stored.
    if (v == model->end() || !v->is_object() || v->empty()) {
      throw LoadError(w + ": the WordPiece model has no \"vocab\" object");
    }
    pending.reserve(v->size());
    for (const auto& [token, value] : v->items()) {
      const auto id = token_id(value);
      if (!id) {
        throw LoadError(w + ": the vocabulary id of \"" + shown(token) + "\" is " +
                        not_a_token_id(value));
      }
      check_length(token, Source::kTokenizerJson, "the vocabulary token \"" + shown(token) + "\"");
      add_vocab_entry(*id, token, Source::kTokenizerJson);
    }
    // Replaces any unknown token that tokenizer_config.json named, because load reads the config
    // first; unk_id is looked up from this value below.
    if (auto it = model->find("unk_token"); it != model->end() && it->is_string()) {
      unk_token = it->get<std::string>();
    }
    if (auto it = model->find("continuing_subword_prefix"); it != model->end() && it->is_string()) {
      subword_prefix = it->get<std::string>();
    }
    // Only a positive integer replaces the default of 100; zero, negative numbers and floats are
    // ignored.
    if (auto it = model->find("max_input_chars_per_word");
        it != model->end() && it->is_number_integer() && it->get<std::int64_t>() > 0) {
      max_input_chars_per_word = it->get<std::size_t>();
    }
    unk_id = id_of(unk_token, "unknown");

    const auto norm = j.find("normalizer");
    // With no normaliser, clean-up, lowercasing, accent stripping and CJK splitting are all off
    // whatever their flags say, since every use tests normalize first; do_lower_case from the
    // config is not read on this path.
    if (norm == j.end() || norm->is_null()) {
      normalize = false;
    } else {
      const std::string ntype = norm->is_object() ? norm->value("type", std::string()) : "";
      if (ntype != "BertNormalizer") {
        throw LoadError(w + ": normalizer \"" + ntype +
                        "\" is not supported; only BertNormalizer is");
      }
      clean_text = flag(*norm, "clean_text", true, w);
      handle_chinese_chars = flag(*norm, "handle_chinese_chars", true, w);
      lowercase = flag(*norm, "lowercase", true, w);
      strip_accents = optional_flag(*norm, "strip_accents", w).value_or(lowercase);
    }
    const auto pre = j.find("pre_tokenizer");
    const std::string ptype = pre != j.end() && pre->is_object() ? pre->value("type", std::string())
                                                                 : std::string("none");
    // A missing pre-tokenizer reads as "none" and is refused, as is any other type.
    if (ptype != "BertPreTokenizer") {
      throw LoadError(w + ": pre-tokenizer \"" + ptype +
                      "\" is not supported; only BertPreTokenizer is");
    }
    // Runs after the vocabulary entries are stored, because BertProcessing tokens and template
    // names are looked up in vocab.
    read_post_processor(j, w);
    if (auto d = j.find("decoder"); d != j.end() && d->is_object()) {
      // The decoder's prefix is read after the model's continuing_subword_prefix, so it replaces
      // that prefix both for joining and for the continuation trie.
      decoder_cleanup = flag(*d, "cleanup", true, w);
      if (auto p = d->find("prefix"); p != d->end() && p->is_string()) {
        subword_prefix = p->get<std::string>();
      }
    }
    if (auto a = j.find("added_tokens"); a != j.end() && a->is_array()) {
      for (const auto& t : *a) {
        // The id only has to be a number here; token_id then refuses negatives, fractions and ids
        // out of range.
        if (!t.is_object() || !t.contains("id") || !t["id"].is_number() || !t.contains("content") ||
            !t["content"].is_string()) {
          throw LoadError(w + ": an \"added_tokens\" entry lacks its id or content");
        }
        const std::string content = t["content"].get<std::string>();
        const auto id = token_id(t["id"]);
        if (!id) {
          throw LoadError(w + ": the id of the added token \"" + shown(content) + "\" is " +
                          not_a_token_id(t["id"]));
        }
        check_length(content, Source::kTokenizerJson, "the added token \"" + shown(content) + "\"");
        add_vocab_entry(*id, content, Source::kTokenizerJson);
        add_token_match(content, *id);
        // Only added tokens flagged special reach special_ids; finish marks them once the special
        // table exists.
        if (t.value("special", false)) special_ids.push_back(*id);
      }
    }
  }

  void read_post_processor(const json& j, const std::string& w) {
    const auto pp = j.find("post_processor");
    // With no post-processor, prefix and suffix stay empty and pair_specials stays 0.
    if (pp == j.end() || pp->is_null()) return;  // sequences get no special tokens
    const std::string type = pp->is_object() ? pp->value("type", std::string()) : "";
    if (type == "BertProcessing") {
      // Each of "cls" and "sep" must be a two-element array whose first element is the token
      // string; the id is looked up in the vocabulary rather than taken from the array.
      auto token_of = [&](const char* key) {
        const auto it = pp->find(key);
        if (it == pp->end() || !it->is_array() || it->size() != 2 || !(*it)[0].is_string()) {
          throw LoadError(w + ": BertProcessing has no \"" + key + "\" token");
        }
        return (*it)[0].get<std::string>();
      };
      cls_token = token_of("cls");
      sep_token = token_of("sep");
      prefix = {id_of(cls_token, "classifier")};
      suffix = {id_of(sep_token, "separator")};
      pair_specials = 3;
      return;
    }
    if (type != "TemplateProcessing") {
      throw LoadError(w + ": post-processor \"" + type +
                      "\" is not supported; only BertProcessing and TemplateProcessing are");
    }
    // Turns a SpecialToken part into ids: the ids listed under its name in special_tokens when
    // there are any, otherwise the vocabulary id of the name itself. Listed ids are only
    // range-checked here and are recorded in template_ids for build_id_table.
    auto specials_of = [&](const json& part) -> std::vector<std::int64_t> {
      const json& token = part.at("SpecialToken");
      const std::string name = token.is_object() ? token.value("id", std::string()) : "";
      if (auto st = pp->find("special_tokens"); st != pp->end() && st->is_object()) {
        if (auto entry = st->find(name); entry != st->end() && entry->is_object()) {
          if (auto ids = entry->find("ids"); ids != entry->end() && ids->is_array()) {
            std::vector<std::int64_t> out;
            out.reserve(ids->size());
            for (const auto& value : *ids) {
              const auto id = token_id(value);
              if (!id) {
                throw LoadError(w + ": the \"ids\" of special token \"" + shown(name) + "\" hold " +
                                not_a_token_id(value));
              }
              template_ids.push_back({name, *id});
              out.push_back(*id);
            }
            return out;
          }
        }
      }
      return {id_of(name, "template")};
    };
    const auto single = pp->find("single");
    if (single == pp->end() || !single->is_array()) {
      throw LoadError(w + ": TemplateProcessing has no \"single\" template");
    }
    bool seen_sequence = false;
    // Special tokens before the first Sequence part go to prefix and later ones to suffix: for
    // [CLS] $A [SEP], prefix is {CLS} and suffix is {SEP}.
    for (const auto& part : *single) {
      if (part.contains("Sequence")) {
        seen_sequence = true;
      } else if (part.contains("SpecialToken")) {
        auto ids = specials_of(part);
        auto& side = seen_sequence ? suffix : prefix;
        side.insert(side.end(), ids.begin(), ids.end());
      } else {
        throw LoadError(w + ": a TemplateProcessing entry is neither a token nor the sequence");
      }
    }
    pair_specials = prefix.size() + suffix.size();
    // A pair template replaces the count with the number of special-token ids it names, so [CLS]
    // $A [SEP] $B [SEP] gives 3; its Sequence parts are skipped.
    if (auto pair = pp->find("pair"); pair != pp->end() && pair->is_array()) {
      pair_specials = 0;
      for (const auto& part : *pair) {
        if (part.contains("SpecialToken")) pair_specials += specials_of(part).size();
      }
    }
  }

  // Builds the id table from the entries read. Its size is the largest id plus one, which must
  // not exceed the number of entries: otherwise some id below is missing, and the table would
  // be sized by a number the files merely state.
  void build_id_table() {
    if (pending.empty()) throw LoadError(where + ": the vocabulary holds no tokens");
    const PendingToken* top = &pending.front();
    for (const auto& p : pending) {
      if (p.id > top->id) top = &p;
    }
    // With ids 0, 1 and 3 from three entries, the top id 3 is not below 3, so seen marks 0 and 1
    // and the error names id 3 and the gap at 2.
    if (static_cast<std::size_t>(top->id) >= pending.size()) {
      std::vector<bool> seen(pending.size(), false);
      for (const auto& p : pending) {
        if (static_cast<std::size_t>(p.id) < seen.size()) {
          seen[static_cast<std::size_t>(p.id)] = true;
        }
      }
      const auto gap =
          static_cast<std::size_t>(std::find(seen.begin(), seen.end(), false) - seen.begin());
      throw LoadError(file_where(top->source) + ": token id " + std::to_string(top->id) + " of \"" +
                      shown(top->token) +
                      "\" is out of range: the vocabulary has no token with id " +
                      std::to_string(gap));
    }
    const auto size = static_cast<std::size_t>(top->id) + 1;
    id_to_token.assign(size, std::string());
    assigned.assign(size, false);
    // When two entries share an id, the later entry's token is the one kept in id_to_token.
    for (auto& p : pending) {
      id_to_token[static_cast<std::size_t>(p.id)] = std::move(p.token);
      assigned[static_cast<std::size_t>(p.id)] = true;
    }
    // Swapping with an empty vector releases pending's memory, which clear would keep.
    std::vector<PendingToken>().swap(pending);
    // Duplicate ids can leave a hole even when the top id fits: ids 0, 0 and 2 give a table of
    // three with id 1 unassigned, which is refused here.
    for (std::size_t id = 0; id < assigned.size(); ++id) {
      if (!assigned[id]) {
        throw LoadError(where + ": the vocabulary has no token with id " + std::to_string(id));
      }
    }
    // Template ids were only checked against MAX_VOCABULARY_SIZE when read; the real size is known
    // only now.
    for (const auto& t : template_ids) {
      if (static_cast<std::size_t>(t.id) >= size) {
        throw LoadError(file_where(Source::kTokenizerJson) + ": the \"ids\" of special token \"" +
                        shown(t.name) + "\" hold " + std::to_string(t.id) +
                        ", outside the vocabulary of " + std::to_string(size) + " tokens");
      }
    }
  }

  // Called only after finish has sized special to the id table; every id given to it was either
  // range-checked in build_id_table or comes from vocab.
  void mark_special(std::int64_t id) { special[static_cast<std::size_t>(id)] = true; }

  void finish() {
    // Must come first: special is sized from id_to_token, and the trie loop walks that table.
    build_id_table();
    special.assign(id_to_token.size(), false);
    for (auto id : special_ids) mark_special(id);
    // Special tokens written in a text are read as those tokens, whichever files named them.
    for (const auto* t : {&unk_token, &cls_token, &sep_token, &pad_token, &mask_token}) {
      // A role token missing from the vocabulary is skipped; when that is the pad token, pad_id
      // stays 0.
      if (auto it = vocab.find(*t); it != vocab.end()) {
        mark_special(it->second);
        add_token_match(*t, it->second);
      }
    }
    for (auto id : prefix) mark_special(id);
    for (auto id : suffix) mark_special(id);
    if (auto it = vocab.find(pad_token); it != vocab.end()) pad_id = it->second;
    // A sub-word listed twice keeps the id convert_tokens_to_ids gives it.
    const std::u32string prefix32 = nubo_host::utf8_to_utf32(subword_prefix);
    // A sub-word longer than the longest word cut into sub-words can never match, so it takes
    // no room in the tries.
    for (std::size_t id = 0; id < id_to_token.size(); ++id) {
      const std::string& token = id_to_token[id];
      // Skips an id whose string vocab maps to another id, so each string enters the tries under
      // one id only.
      if (vocab.find(token)->second != static_cast<std::int64_t>(id)) continue;
      const std::u32string cps = nubo_host::utf8_to_utf32(token);
      if (cps.size() <= max_input_chars_per_word) {
        word_start.add(cps, static_cast<std::int64_t>(id));
      }
      // Continuation sub-words enter without the prefix, so wordpiece can walk the word's own
      // characters: "##ing" is stored as "ing". An empty prefix puts every token in both tries.
      if (std::u32string_view(cps).starts_with(prefix32) &&
          cps.size() - prefix32.size() <= max_input_chars_per_word) {
        continuation.add(std::u32string_view(cps).substr(prefix32.size()),
                         static_cast<std::int64_t>(id));
      }
    }
    // Longest content first, so tokens_of takes the longest added token at a position; the sort is
    // stable, so contents of equal length keep the order they were added in.
    std::stable_sort(added.begin(), added.end(), [](const AddedToken& a, const AddedToken& b) {
      return a.content.size() > b.content.size();
    });
    for (char32_t c = 0; c < 128; ++c) {
      ascii_lower[c] = normalize && lowercase && c >= U'A' && c <= U'Z' ? c + 32 : c;
      // With clean-up off, NUL and the other ASCII control characters fall through to kLetter,
      // apart from tab, line feed and carriage return, which stay white space.
      ascii_kind[c] = normalize && clean_text && (c == 0 || is_control(c)) ? AsciiKind::kRemoved
                      : is_whitespace(c)                                   ? AsciiKind::kSpace
                      : is_punctuation(c)                                  ? AsciiKind::kPunctuation
                                                                           : AsciiKind::kLetter;
    }
    for (const auto& a : added) {
      // Contents are never empty, because add_token_match skips empty ones.
      const char32_t c = a.content.front();
      if (c < 0x80) {
        added_first_ascii[c] = true;
      } else {
        added_first_other.push_back(c);
      }
    }
  }

  void load(const std::string& directory) {
    const std::filesystem::path dir = detail::model_directory(directory);
    where = dir.string();
    // Both optional files are read first, so read_tokenizer_config can set the role tokens before
    // any other file looks them up.
    const auto config = optional_json(dir, "tokenizer_config.json");
    const auto map = optional_json(dir, "special_tokens_map.json");
    std::error_code ec;
    const bool has_tokenizer_json = std::filesystem::is_regular_file(dir / "tokenizer.json", ec);
    const bool has_vocab_txt = std::filesystem::is_regular_file(dir / "vocab.txt", ec);
    // When neither vocabulary file exists, the directory is probed for other tokenizer formats
    // only to give a clearer error.
    if (!has_tokenizer_json && !has_vocab_txt) {
      for (const char* sp : {"spiece.model", "sentencepiece.bpe.model", "tokenizer.model"}) {
        if (std::filesystem::exists(dir / sp, ec)) {
          throw LoadError(where + " holds a SentencePiece tokenizer (" + sp +
                          "), which is not supported; only WordPiece tokenizers are");
        }
      }
      if (std::filesystem::exists(dir / "merges.txt", ec)) {
        throw LoadError(where +
                        " holds a byte-level BPE tokenizer (vocab.json and merges.txt), which is "
                        "not supported; only WordPiece tokenizers are");
      }
      throw LoadError("the model directory " + where + " has no tokenizer.json or vocab.txt");
    }
    read_tokenizer_config(config, map);
    const json no_config = json::object();
    // tokenizer.json wins when both exist, and vocab.txt and the added-token files are then not
    // read.
    if (has_tokenizer_json) {
      read_tokenizer_json(dir / "tokenizer.json");
    } else {
      // A missing config acts as an empty object, so every option takes its default.
      read_vocab_txt(dir / "vocab.txt", config ? *config : no_config);
      read_added_tokens_files(dir, config ? *config : no_config, map);
    }
    finish();
  }

  // --- Encoding ---

  // Appends the normalised form of `c` (code point `index` of the text) to `word`.
  void normalize_into(char32_t c, std::size_t index, std::vector<NormChar>& word) const {
    // Without a normaliser, each code point is kept as it is.
    if (!normalize) {
      word.push_back({c, index, index + 1});
      return;
    }
    // ASCII has no accents, so only lowercasing applies.
    if (c < 0x80) {
      if (lowercase && c >= U'A' && c <= U'Z') c += 32;
      word.push_back({c, index, index + 1});
      return;
    }
    // The decomposition of one code point is short; any parts beyond 32 are dropped by the loop
    // bound.
    char32_t decomposed[32];
    std::size_t n = 0;
    if (strip_accents) {
      // Fetched once per process through C++ static initialisation; if ICU fails, nfd is null and
      // characters are kept whole unless they are combining marks themselves.
      static const icu::Normalizer2* nfd = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* instance = icu::Normalizer2::getNFDInstance(status);
        return U_SUCCESS(status) ? instance : nullptr;
      }();
      icu::UnicodeString parts;
      if (nfd != nullptr && nfd->getDecomposition(static_cast<UChar32>(c), parts)) {
        for (int32_t i = 0; i < parts.length() && n < std::size(decomposed);) {
          const UChar32 p = parts.char32At(i);
          i += U16_LENGTH(p);
          // Dropping non-spacing marks strips accents: U+00C9 decomposes to E and U+0301, which
          // leaves E, and lowercasing then turns it into e.
          if (u_charType(p) != U_NON_SPACING_MARK) decomposed[n++] = static_cast<char32_t>(p);
        }
      } else if (u_charType(static_cast<UChar32>(c)) != U_NON_SPACING_MARK) {
        decomposed[n++] = c;
      }
    } else {
      decomposed[n++] = c;
    }
    for (std::size_t i = 0; i < n; ++i) {
      char32_t d = decomposed[i];
      if (lowercase) {
        if (d == 0x130) {  // İ lower-cases to two code points, i and a combining dot
          word.push_back({U'i', index, index + 1});
          d = 0x307;
        } else {
          // u_tolower maps one code point to one, so no lower case of several characters arises
          // apart from the case above.
          d = static_cast<char32_t>(u_tolower(static_cast<UChar32>(d)));
        }
      }
      word.push_back({d, index, index + 1});
    }
  }

  // Buffers one encoding reuses for every word, kept per thread so a call allocates little more
  // than what it returns.
  struct Scratch {
    std::vector<NormChar> word;
    std::vector<NormChar> normalized;
  };

  // One Scratch per thread, so concurrent encodes never share buffers; encode_span clears them
  // before use.
  static Scratch& scratch() {
    thread_local Scratch s;
    return s;
  }

  // Cuts one word into sub-words by greedy longest match: from each position it walks the trie as
  // far as the word allows and takes the deepest node that ends a sub-word. With "play" and
  // "##ing" in the vocabulary, "playing" gives play over [0,4), then ing over [4,7) from the
  // continuation trie.
  void wordpiece(const NormChar* word, std::size_t n, std::size_t word_index,
                 std::vector<Token>& out) const {
    if (n == 0) return;
    // The limit counts normalised characters; the whole word becomes one unknown token spanning
    // it.
    if (n > max_input_chars_per_word) {
      out.push_back({unk_id, word[0].start, word[n - 1].end, word_index});
      return;
    }
    const std::size_t first = out.size();
    std::size_t s = 0;
    while (s < n) {
      // Only the first piece uses word_start; later pieces use continuation, whose entries already
      // lack the prefix.
      const SubwordTrie& trie = s == 0 ? word_start : continuation;
      std::uint32_t node = 0;
      std::int64_t found = -1;
      std::size_t found_end = s;
      for (std::size_t e = s; e < n; ++e) {
        node = trie.child(node, word[e].c);
        if (node == SubwordTrie::kNone) break;
        if (const std::int64_t id = trie.token(node); id >= 0) {
          found = id;
          found_end = e + 1;
        }
      }
      // If no sub-word matches at some position, the pieces already pushed for this word are
      // removed and the word becomes a single unknown token.
      if (found < 0) {
        out.resize(first);
        out.push_back({unk_id, word[0].start, word[n - 1].end, word_index});
        return;
      }
      out.push_back({found, word[s].start, word[found_end - 1].end, word_index});
      s = found_end;
    }
  }

  // Splits code points [from, to) of `cps` into words and their tokens.
  void encode_span(const std::u32string& cps, std::size_t from, std::size_t to,
                   std::size_t& word_index, std::vector<Token>& out) const {
    Scratch& sc = scratch();
    std::vector<NormChar>& word = sc.word;
    std::vector<NormChar>& normalized = sc.normalized;
    word.clear();
    // What a removed character (a stripped accent, a control character) joins: the last
    // normalised character since the last white space, in the word being built or as the token
    // of a one-character word (punctuation, a CJK ideograph).
    enum class Last { kNone, kWordChar, kSingleToken } last = Last::kNone;
    // Ends the pending word; word indices grow only for words that are flushed, so a run of spaces
    // adds none.
    auto flush = [&] {
      if (word.empty()) return;
      wordpiece(word.data(), word.size(), word_index++, out);
      word.clear();
      last = Last::kNone;
    };
    // Punctuation and ideographs first end the pending word, then form a one-character word of
    // their own.
    auto emit_single = [&](const NormChar& ch) {
      flush();
      wordpiece(&ch, 1, word_index++, out);
      last = Last::kSingleToken;
    };
    for (std::size_t i = from; i < to; ++i) {
      const char32_t c = cps[i];
      if (c < 0x80) {
        switch (ascii_kind[c]) {
          case AsciiKind::kSpace:
            flush();
            // Reset even when no word was pending, so a removed character after a space attaches
            // to nothing.
            last = Last::kNone;
            continue;
          case AsciiKind::kRemoved:
            // A removed character widens the span of what it follows: for "a\x01b" with clean-up
            // on, a's span grows to [0,2) and the word is ab.
            if (last == Last::kWordChar) word.back().end = i + 1;
            if (last == Last::kSingleToken) out.back().end = i + 1;
            continue;
          case AsciiKind::kPunctuation:
            emit_single(NormChar{c, i, i + 1});
            continue;
          case AsciiKind::kLetter:
            word.push_back({ascii_lower[c], i, i + 1});
            last = Last::kWordChar;
            continue;
        }
      }
      // Beyond ASCII, U+FFFD also counts as removed when cleaning, alongside the control classes.
      const bool removed = normalize && clean_text && (c == 0xFFFD || is_control(c));
      if (!removed && is_whitespace(c)) {
        flush();
        last = Last::kNone;
        continue;
      }
      normalized.clear();
      if (!removed) normalize_into(c, i, normalized);
      // Nothing came out, either because the character was removed or because it was a bare
      // combining mark, so its span joins the previous character: for e followed by U+0301 with
      // accents stripped, e spans [0,2).
      if (normalized.empty()) {
        if (last == Last::kWordChar) word.back().end = i + 1;
        if (last == Last::kSingleToken) out.back().end = i + 1;
        continue;
      }
      // Tested on the source character, so every character its normalisation yields is split off
      // alone.
      const bool alone = normalize && handle_chinese_chars && is_cjk(c);
      for (const auto& ch : normalized) {
        if (is_whitespace(ch.c)) {
          flush();
        } else if (alone || is_punctuation(ch.c)) {
          emit_single(ch);
        } else {
          word.push_back(ch);
          last = Last::kWordChar;
        }
      }
    }
    flush();
  }

  // Cuts added tokens out of the raw code points first, taking the longest match at each position,
  // and encodes the plain stretches between them; an added token takes its own word index and is
  // never normalised or split.
  std::vector<Token> tokens_of(std::string_view text) const {
    const std::u32string cps = nubo_host::utf8_to_utf32(text);
    std::vector<Token> out;
    out.reserve(cps.size() / 4 + 8);
    std::size_t word_index = 0;
    std::size_t plain = 0;
    if (!added.empty()) {
      for (std::size_t i = 0; i < cps.size();) {
        const char32_t c = cps[i];
        // The first-character test skips most positions without comparing any contents.
        if (c < 0x80 ? !added_first_ascii[c]
                     : std::find(added_first_other.begin(), added_first_other.end(), c) ==
                           added_first_other.end()) {
          ++i;
          continue;
        }
        const AddedToken* match = nullptr;
        for (const auto& a : added) {
          // compare with a count past the end compares only what remains, so a content longer than
          // the rest of the text never matches.
          if (cps.compare(i, a.content.size(), a.content) == 0) {
            match = &a;
            break;
          }
        }
        if (match == nullptr) {
          ++i;
          continue;
        }
        encode_span(cps, plain, i, word_index, out);
        out.push_back({match->id, i, i + match->content.size(), word_index++});
        i += match->content.size();
        plain = i;
      }
    }
    // Encodes what follows the last added token, or the whole text when none matched.
    encode_span(cps, plain, cps.size(), word_index, out);
    return out;
  }

  std::string cleanup(std::string text) const {
    if (text.find(' ') == std::string::npos) return text;  // every rule removes a space
    static const std::pair<std::string_view, std::string_view> kRules[] = {
        {" .", "."},     {" ?", "?"},   {" !", "!"},   {" ,", ","},     {" ' ", "'"},
        {" n't", "n't"}, {" 'm", "'m"}, {" 's", "'s"}, {" 've", "'ve"}, {" 're", "'re"}};
    // Rules apply in order, each over the whole text: "do n't go ." becomes "do n't go." after the
    // " ." rule and then "don't go." after the " n't" rule.
    for (const auto& [from, to] : kRules) {
      std::size_t pos = 0;
      while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Scanning resumes after the replacement, so the same rule never matches inside text it
        // just produced.
        pos += to.size();
      }
    }
    return text;
  }

  std::string join(const std::vector<std::string>& tokens) const {
    std::string out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      std::string_view t = tokens[i];
      if (i > 0) {
        // Each later token that starts with the prefix is glued on without it, and every other
        // token gets a space; the first token keeps its prefix. ["un", "##aff", "##able"] gives
        // "unaffable".
        if (!subword_prefix.empty() && t.starts_with(subword_prefix)) {
          t.remove_prefix(subword_prefix.size());
        } else {
          out.push_back(' ');
        }
      }
      out.append(t);
    }
    return decoder_cleanup ? cleanup(std::move(out)) : out;
  }

  const std::string& token_of(std::int64_t id) const {
    // Callers can pass any id, so a bad one throws std::out_of_range rather than a LoadError.
    if (id < 0 || static_cast<std::size_t>(id) >= id_to_token.size()) {
      throw std::out_of_range("token id " + std::to_string(id) + " is not in the vocabulary");
    }
    return id_to_token[static_cast<std::size_t>(id)];
  }
};

BertTokenizerFast::BertTokenizerFast(const std::string& directory)
    : impl_(std::make_unique<Impl>()) {
  // Values of an unexpected JSON type surface as the JSON library's errors; they are load errors
  // of the file like any other. Every id and size is checked before it is used, so another
  // standard exception means that memory ran out or a check is missing; either way the caller
  // gets the one error a load promises.
  Impl& m = *impl_;
  try {
    m.load(directory);
  } catch (const LoadError&) {
    throw;
  } catch (const nlohmann::json::exception& e) {
    throw LoadError(m.where + ": a tokenizer file holds a value of an unexpected type (" +
                    e.what() + ")");
  } catch (const std::bad_alloc&) {
    throw LoadError(m.where + ": not enough memory to load the tokenizer");
  } catch (const std::exception& e) {
    throw LoadError(m.where + ": the tokenizer cannot be loaded (" + e.what() + ")");
  }
}

BertTokenizerFast::~BertTokenizerFast() = default;

std::optional<std::int64_t> BertTokenizerFast::model_max_length() const {
  const auto v = impl_->max_length.load(std::memory_order_relaxed);
  // The stored sentinel means no limit.
  if (v == kNoLimit) return std::nullopt;
  return v;
}

void BertTokenizerFast::set_model_max_length(std::optional<std::int64_t> value) {
  // Clearing the limit stores the sentinel.
  impl_->max_length.store(value.value_or(kNoLimit), std::memory_order_relaxed);
}

std::string BertTokenizerFast::truncation_side() const {
  return impl_->truncate_left.load(std::memory_order_relaxed) ? "left" : "right";
}

void BertTokenizerFast::set_truncation_side(std::string_view side) {
  // Only the exact lower-case "left" or "right" is accepted.
  if (side != "left" && side != "right") {
    throw std::invalid_argument("truncation_side must be \"left\" or \"right\", not \"" +
                                std::string(side) + "\"");
  }
  impl_->truncate_left.store(side == "left", std::memory_order_relaxed);
}

std::size_t BertTokenizerFast::num_special_tokens_to_add(bool pair) const {
  // For a pair the count comes from the loaded pair template; for one sequence it is prefix plus
  // suffix.
  return pair ? impl_->pair_specials : impl_->prefix.size() + impl_->suffix.size();
}

Encoding BertTokenizerFast::operator()(std::string_view text, const EncodeOptions& options) const {
  const Impl& m = *impl_;
  std::vector<Token> tokens = m.tokens_of(text);
  const std::size_t specials = options.add_special_tokens ? m.prefix.size() + m.suffix.size() : 0;
  Encoding enc;
  // An explicit max_length wins over the model's limit; with neither, nothing is cut.
  if (options.truncation) {
    std::optional<std::int64_t> cap;
    if (options.max_length) {
      cap = static_cast<std::int64_t>(*options.max_length);
    } else {
      cap = model_max_length();
    }
    if (cap) {
      // The cap includes the special tokens, so only the rest is left for text: a cap of 8 with
      // two specials and ten tokens gives a budget of 6, and four tokens are cut. A cap at or
      // below the special count, or a negative one, leaves no room for text.
      const std::size_t budget = *cap > static_cast<std::int64_t>(specials)
                                     ? static_cast<std::size_t>(*cap) - specials
                                     : 0;
      if (tokens.size() > budget) {
        enc.num_truncated_tokens = tokens.size() - budget;
        // Cutting from the left keeps the end of the text; cutting from the right keeps its start.
        if (m.truncate_left.load(std::memory_order_relaxed)) {
          tokens.erase(tokens.begin(),
                       tokens.begin() + static_cast<std::ptrdiff_t>(enc.num_truncated_tokens));
        } else {
          tokens.resize(budget);
        }
      }
    }
  }
  const std::size_t n = tokens.size() + specials;
  enc.input_ids.reserve(n);
  enc.special_tokens_mask.reserve(n);
  enc.word_ids.reserve(n);
  std::vector<Offset> offsets;
  if (options.return_offsets_mapping) offsets.reserve(n);
  // Special tokens carry mask 1, no word id and offset (0, 0).
  auto add_specials = [&](const std::vector<std::int64_t>& ids) {
    for (auto id : ids) {
      enc.input_ids.push_back(id);
      enc.special_tokens_mask.push_back(1);
      enc.word_ids.emplace_back(std::nullopt);
      if (options.return_offsets_mapping) offsets.emplace_back(0, 0);
    }
  };
  if (options.add_special_tokens) add_specials(m.prefix);
  // Word ids count from the first kept token's word, so after left truncation they restart at 0.
  const std::size_t first_word = tokens.empty() ? 0 : tokens.front().word;
  for (const auto& t : tokens) {
    enc.input_ids.push_back(t.id);
    enc.special_tokens_mask.push_back(0);
    enc.word_ids.emplace_back(t.word - first_word);
    // Offsets are code-point indices into the text, not byte offsets.
    if (options.return_offsets_mapping) offsets.emplace_back(t.start, t.end);
  }
  if (options.add_special_tokens) add_specials(m.suffix);
  // No padding happens here, so every position is attended.
  enc.attention_mask.assign(enc.input_ids.size(), 1);
  if (options.return_offsets_mapping) enc.offset_mapping = std::move(offsets);
  return enc;
}

std::vector<std::string> BertTokenizerFast::tokenize(std::string_view text) const {
  std::vector<std::string> out;
  // Returns token strings, with sub-words keeping their prefix; added tokens come out as their
  // vocabulary strings.
  for (const auto& t : impl_->tokens_of(text)) out.push_back(impl_->token_of(t.id));
  return out;
}

std::string BertTokenizerFast::decode(const std::vector<std::int64_t>& ids,
                                      const DecodeOptions& options) const {
  // The decoder's own clean-up runs inside join; this second pass follows the option, or
  // tokenizer_config.json when the option is unset.
  std::string text = impl_->join(convert_ids_to_tokens(ids, options.skip_special_tokens));
  if (options.clean_up_tokenization_spaces.value_or(impl_->clean_up_tokenization_spaces)) {
    text = impl_->cleanup(std::move(text));
  }
  return text;
}

std::vector<std::string> BertTokenizerFast::convert_ids_to_tokens(
    const std::vector<std::int64_t>& ids, bool skip_special_tokens) const {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (auto id : ids) {
    // Looked up before the skip test, so an out-of-range id throws even when it would have been
    // skipped.
    const std::string& token = impl_->token_of(id);
    if (skip_special_tokens && is_special_id(id)) continue;
    out.push_back(token);
  }
  return out;
}

std::vector<std::int64_t> BertTokenizerFast::convert_tokens_to_ids(
    const std::vector<std::string>& tokens) const {
  std::vector<std::int64_t> out;
  out.reserve(tokens.size());
  for (const auto& t : tokens) {
    // Exact string lookup with no normalisation; a string not in the vocabulary gives the unknown
    // id.
    auto it = impl_->vocab.find(t);
    out.push_back(it == impl_->vocab.end() ? impl_->unk_id : it->second);
  }
  return out;
}

std::string BertTokenizerFast::convert_tokens_to_string(
    const std::vector<std::string>& tokens) const {
  // Joins like decode, but without decode's optional second clean-up.
  return impl_->join(tokens);
}

std::int64_t BertTokenizerFast::pad_token_id() const { return impl_->pad_id; }
// The id table's size, which build_id_table made the largest id plus one, with no gaps.
std::size_t BertTokenizerFast::vocab_size() const { return impl_->id_to_token.size(); }
const std::string& BertTokenizerFast::unk_token() const { return impl_->unk_token; }
const std::string& BertTokenizerFast::cls_token() const { return impl_->cls_token; }
const std::string& BertTokenizerFast::sep_token() const { return impl_->sep_token; }
const std::string& BertTokenizerFast::pad_token() const { return impl_->pad_token; }
const std::string& BertTokenizerFast::mask_token() const { return impl_->mask_token; }

bool BertTokenizerFast::is_special_id(std::int64_t id) const {
  // Negative and out-of-range ids are simply not special.
  return id >= 0 && static_cast<std::size_t>(id) < impl_->special.size() &&
         impl_->special[static_cast<std::size_t>(id)];
}

std::shared_ptr<PreTrainedTokenizerBase> AutoTokenizer::from_pretrained(const std::string& path) {
  // Every directory yields a BertTokenizerFast; a tokenizer of another kind fails in its
  // constructor with a LoadError.
  return std::make_shared<BertTokenizerFast>(path);
}

}  // namespace nubo_transformers
