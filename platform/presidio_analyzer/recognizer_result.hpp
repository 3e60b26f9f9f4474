// The detection record and its explanation: what every recognizer returns and what the analysis
// engine, the context enhancer and the anonymizer read.
//
// Both are values: copying a result gives an independent result. The strings an explanation
// shares with every other match of its pattern (recognizer, pattern, texts) and the metadata a
// recognizer stamps on all its results are held once and shared by reference count, so a long
// text's many results cost a few words each rather than a copy of every string.
#pragma once

#include <atomic>
#include <cstddef>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace presidio_analyzer {

namespace detail {

// An immutable value shared by copies through an atomic reference count. Empty (no value) until
// given one.
template <class T>
class SharedValue {
 public:
  SharedValue() noexcept = default;
  explicit SharedValue(T value) : node_(new Node{std::move(value)}) {}
  SharedValue(const SharedValue& other) noexcept : node_(other.node_) {
    if (node_ != nullptr) node_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedValue(SharedValue&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  SharedValue& operator=(SharedValue other) noexcept {
    std::swap(node_, other.node_);
    return *this;
  }
  ~SharedValue() {
    if (node_ != nullptr && node_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node_;
  }

  // The value, or null when empty.
  const T* get() const noexcept { return node_ != nullptr ? &node_->value : nullptr; }

 private:
  struct Node {
    explicit Node(T v) : value(std::move(v)) {}
    T value;
    std::atomic<std::size_t> refs{1};
  };
  Node* node_ = nullptr;
};

}  // namespace detail

// An immutable string whose copies share one buffer. It reads as a `const std::string&`, compares
// with strings and serialises to JSON as a string, so it stands where a `std::string` field was.
//
//   SharedString a = "Detected by `X`";
//   SharedString b = a;          // no copy of the characters
//   const std::string& s = b;    // s == "Detected by `X`"
class SharedString {
 public:
  // Implicit both ways, so code written for a `std::string` field keeps working.
  SharedString() noexcept = default;
  SharedString(std::string value)
      : value_(value.empty() ? detail::SharedValue<std::string>()
                             : detail::SharedValue<std::string>(std::move(value))) {}
  SharedString(const char* value) : SharedString(std::string(value)) {}
  SharedString(std::string_view value) : SharedString(std::string(value)) {}

  const std::string& str() const noexcept {
    const std::string* s = value_.get();
    return s != nullptr ? *s : empty_string();
  }
  operator const std::string&() const noexcept { return str(); }
  const char* c_str() const noexcept { return str().c_str(); }
  const char* data() const noexcept { return str().data(); }
  std::size_t size() const noexcept { return str().size(); }
  bool empty() const noexcept { return str().empty(); }

  friend bool operator==(const SharedString& a, const SharedString& b) noexcept {
    return a.str() == b.str();
  }
  friend bool operator==(const SharedString& a, const std::string& b) noexcept {
    return a.str() == b;
  }
  friend bool operator==(const SharedString& a, std::string_view b) noexcept {
    return a.str() == b;
  }
  friend bool operator==(const SharedString& a, const char* b) noexcept { return a.str() == b; }
  friend std::ostream& operator<<(std::ostream& out, const SharedString& s);

 private:
  static const std::string& empty_string() noexcept;

  detail::SharedValue<std::string> value_;
};

template <class BasicJson>
void to_json(BasicJson& j, const SharedString& s) {
  j = s.str();
}

// A result's recognition metadata: a JSON object, or null when the result carries none. It reads
// and serialises as that JSON value. Metadata given with `shared` (one object a recognizer stamps
// on all its results) is held once by all its copies; the first change to a copy gives that copy
// its own object, so results never see each other's changes.
//
//   RecognitionMetadata m = {{"recognizer_name", "X"}};
//   m["is_score_enhanced_by_context"] = true;
//   m.json().dump() == R"({"recognizer_name":"X","is_score_enhanced_by_context":true})"
class RecognitionMetadata {
 public:
  using json_type = nlohmann::ordered_json;

  // Implicit, so metadata is given as the JSON it was before: `= nullptr`, `= {{"k", v}}`.
  RecognitionMetadata() noexcept = default;
  RecognitionMetadata(std::nullptr_t) noexcept {}
  RecognitionMetadata(json_type value) : node_(owned(std::move(value))) {}
  RecognitionMetadata(json_type::initializer_list_t init) : node_(owned(json_type(init))) {}
  RecognitionMetadata(const RecognitionMetadata& other) : node_(copy_of(other.node_)) {}
  RecognitionMetadata(RecognitionMetadata&& other) noexcept
      : node_(std::exchange(other.node_, nullptr)) {}
  RecognitionMetadata& operator=(RecognitionMetadata other) noexcept {
    std::swap(node_, other.node_);
    return *this;
  }
  ~RecognitionMetadata() { release(node_); }

  // Metadata held once by all copies (until a copy is changed).
  static RecognitionMetadata shared(json_type value);

  // The JSON value (null when there is no metadata). Code that reads the metadata as a
  // `const nlohmann::ordered_json&` binds to it without a copy.
  const json_type& json() const noexcept { return node_ != nullptr ? node_->value : null_json(); }
  operator const json_type&() const noexcept { return json(); }
  // The JSON value to change; a shared value is first copied for this result alone.
  json_type& edit();

  bool is_null() const noexcept { return json().is_null(); }
  bool is_object() const noexcept { return json().is_object(); }
  bool empty() const noexcept { return json().empty(); }
  std::size_t size() const noexcept { return json().size(); }
  bool contains(std::string_view key) const { return json().contains(key); }
  json_type::const_iterator find(std::string_view key) const { return json().find(key); }
  json_type::const_iterator begin() const noexcept { return json().begin(); }
  json_type::const_iterator end() const noexcept { return json().end(); }
  const json_type& at(std::string_view key) const { return json().at(key); }
  // The value of `key`, which must be present.
  const json_type& operator[](std::string_view key) const { return json()[key]; }
  // The value of `key`, added as null when absent (a null metadata becomes an object).
  json_type& operator[](std::string_view key) { return edit()[key]; }
  std::string dump() const { return json().dump(); }

  friend bool operator==(const RecognitionMetadata& a, const RecognitionMetadata& b) {
    return a.json() == b.json();
  }
  friend bool operator==(const RecognitionMetadata& a, const json_type& b) { return a.json() == b; }
  friend std::ostream& operator<<(std::ostream& out, const RecognitionMetadata& m);

 private:
  // The value and how copies treat it: a shared node is held by all copies, an owned one belongs
  // to one result and copies take their own.
  struct Node {
    json_type value;
    bool shared = false;
    std::atomic<std::size_t> refs{1};
  };
  static Node* owned(json_type value);
  static Node* copy_of(Node* node);
  static void release(Node* node) noexcept;
  static const json_type& null_json() noexcept;

  Node* node_ = nullptr;  // null: no metadata
};

// Why a result was reported and how its score came about.
struct AnalysisExplanation {
  SharedString recognizer{};
  double original_score = 0.0;
  std::optional<SharedString> pattern_name{};
  std::optional<SharedString> pattern{};
  std::optional<bool> validation_result{};
  SharedString textual_explanation{};
  std::optional<int> regex_flags{};
  // Set by the context enhancer.
  double score = 0.0;  // current score; starts as original_score (see make)
  std::optional<SharedString> supportive_context_word{};

  // Returns an explanation whose current score equals `original_score`.
  static AnalysisExplanation make(SharedString recognizer, double original_score,
                                  SharedString textual_explanation = {},
                                  std::optional<SharedString> pattern_name = std::nullopt,
                                  std::optional<SharedString> pattern = std::nullopt,
                                  std::optional<bool> validation_result = std::nullopt,
                                  std::optional<int> regex_flags = std::nullopt);

  // Records the score after enhancement.
  void set_improved_score(double improved) { score = improved; }
  // Records the context word that raised the score.
  void set_supportive_context_word(SharedString word) { supportive_context_word = std::move(word); }
  // Appends one line to the textual explanation.
  void append_textual_explanation_line(const std::string& line);

  nlohmann::ordered_json to_dict() const;
  bool operator==(const AnalysisExplanation&) const = default;
};

// One detected entity: type, code-point span [start, end), score, explanation and metadata.
// An aggregate, so `RecognizerResult{.entity_type = "ID_KTP", .start = 4, .end = 20, .score = 0.5}`
// works.
struct RecognizerResult {
  // Metadata keys.
  static constexpr const char* RECOGNIZER_NAME_KEY = "recognizer_name";
  static constexpr const char* RECOGNIZER_IDENTIFIER_KEY = "recognizer_identifier";
  static constexpr const char* IS_SCORE_ENHANCED_BY_CONTEXT_KEY = "is_score_enhanced_by_context";

  std::string entity_type{};
  std::size_t start = 0;
  std::size_t end = 0;
  double score = 0.0;
  std::optional<AnalysisExplanation> analysis_explanation{};
  // A JSON object, or null when the result carries no metadata.
  RecognitionMetadata recognition_metadata{};

  // Returns the number of code points shared with `other` (0 when disjoint).
  std::size_t intersects(const RecognizerResult& other) const noexcept;
  // True when this span lies within `other`'s span.
  bool contained_in(const RecognizerResult& other) const noexcept;
  // True when `other`'s span lies within this span.
  bool contains(const RecognizerResult& other) const noexcept;
  // True when both spans are equal.
  bool equal_indices(const RecognizerResult& other) const noexcept;
  // True when this result conflicts with `other`: same span with no higher score, or contained
  // in `other` with the same type.
  bool has_conflict(const RecognizerResult& other) const noexcept;

  nlohmann::ordered_json to_dict() const;

  // Equal type, span and score (explanation and metadata are not compared).
  bool operator==(const RecognizerResult& other) const noexcept;
};

}  // namespace presidio_analyzer
