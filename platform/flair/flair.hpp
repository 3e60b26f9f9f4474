// Sequence tagging in the shape of the Flair library: a sentence made from a text, a tagger that
// annotates it in place, and the labelled spans it then holds.
//
//   auto tagger = nubo_flair::SequenceTagger::load("/models/ner-tagger");  // a local directory
//   nubo_flair::Sentence sentence("Budi tinggal di Jakarta");
//   tagger->predict(sentence);
//   for (const nubo_flair::Span& span : sentence.get_spans("ner"))
//     std::cout << span.tag() << " " << span.start_position << "-" << span.end_position << "\n";
//
// Positions are code points of the sentence's text, end exclusive. A tagger directory is a
// token-classification model folder of the model layer whose labels are BIO or BIOES tags
// ("B-PER", "I-PER", "E-PER", "S-PER", "O"); loading needs a build with libtorch.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace nubo_flair {

// A label and its confidence.
struct Label {
  std::string value;
  double score = 0.0;
  bool operator==(const Label&) const = default;
};

// A stretch of a sentence with its labels (the first is the predicted one).
struct Span {
  std::size_t start_position = 0;  // code points, inclusive
  std::size_t end_position = 0;    // code points, exclusive
  std::string text;                // the covered text, UTF-8
  std::vector<Label> labels;

  // Returns the first label's value ("" without labels).
  const std::string& tag() const;
  // Returns the first label's score (0 without labels).
  double score() const;
};

// A text to tag and the spans taggers have added to it. A plain value; not synchronised.
class Sentence {
 public:
  // Makes a sentence of the whole UTF-8 `text`; throws std::invalid_argument when it is not UTF-8.
  explicit Sentence(std::string text);

  const std::string& text() const noexcept { return text_; }
  // Returns the number of code points of the text.
  std::size_t size() const noexcept { return size_; }

  // Returns the spans of `label_type` ("ner"), in the order they were added.
  std::vector<Span> get_spans(const std::string& label_type) const;
  // Adds a span of `label_type`.
  void add_span(const std::string& label_type, Span span);

 private:
  std::string text_;
  std::size_t size_ = 0;
  std::vector<std::pair<std::string, Span>> spans_;
};

// A tagger was asked to load from an identifier that is not a local tagger directory.
class TaggerNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Loading taggers needs the model layer, which this build does not have.
class LibraryUnavailableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Annotates sentences with "ner" spans. Implementations must allow concurrent predict calls on
// different sentences.
class SequenceTagger {
 public:
  virtual ~SequenceTagger() = default;

  // Adds the predicted "ner" spans to `sentence`.
  virtual void predict(Sentence& sentence) const = 0;

  // Loads the tagger of the local directory `identifier`. Throws TaggerNotFoundError when it is
  // not a directory (model-hub identifiers are not downloaded), LibraryUnavailableError in a
  // build without the model layer, and the model layer's errors for a malformed directory.
  static std::shared_ptr<SequenceTagger> load(const std::string& identifier);
};

// A tagger over a token-classification model: reads each token's BIO or BIOES label and joins
// consecutive tokens of one entity into a span whose score is the mean of its tokens' scores.
// Decoding is separate from the model so that it can be used on any per-token labels.
struct TokenTag {
  std::size_t index = 0;  // token position in the encoded sequence
  std::size_t start = 0;  // code points
  std::size_t end = 0;    // code points, exclusive
  std::string label;      // "B-PER", "I-PER", "E-PER", "S-PER", "PER" or "O"
  double score = 0.0;
};

// Returns the spans the per-token tags of `sentence` make, in text order.
std::vector<Span> decode_bioes(const Sentence& sentence, const std::vector<TokenTag>& tags);

}  // namespace nubo_flair
