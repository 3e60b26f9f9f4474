/*
 * Holds a UTF-8 sentence with spans filed under label types, and turns per-token BIOES tags into
 * labelled spans. decode_bioes merges consecutive tags of one type into a span, slices its text
 * from the sentence by the tags' positions and scores it with the mean of its tokens' scores.
 */
#include "platform/flair/flair.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/host/text.hpp"

namespace nubo_flair {

namespace {

const std::string& empty_string() {
  static const std::string empty;
  return empty;
}

// Splits "B-PER" into ('B', "PER"); a label without a known prefix is an inside tag of itself.
std::pair<char, std::string> split_tag(const std::string& label) {
  if (label == "O") return {'O', ""};
  if (label.size() > 2 && label[1] == '-' &&
      (label[0] == 'B' || label[0] == 'I' || label[0] == 'E' || label[0] == 'S')) {
    return {label[0], label.substr(2)};
  }
  // A bare "PER" becomes ('I', "PER"), so it continues an open span of that same type.
  return {'I', label};
}

}  // namespace

const std::string& Span::tag() const { return labels.empty() ? empty_string() : labels[0].value; }
double Span::score() const { return labels.empty() ? 0.0 : labels[0].score; }

Sentence::Sentence(std::string text) : text_(std::move(text)) {
  if (!nubo_host::is_valid_utf8(text_))
    throw std::invalid_argument("the sentence is not valid UTF-8");
  // The length is counted in code points, not bytes.
  size_ = nubo_host::utf8_length(text_);
}

std::vector<Span> Sentence::get_spans(const std::string& label_type) const {
  std::vector<Span> out;
  for (const auto& [type, span] : spans_) {
    if (type == label_type) out.push_back(span);
  }
  return out;
}

void Sentence::add_span(const std::string& label_type, Span span) {
  spans_.emplace_back(label_type, std::move(span));
}

std::vector<Span> decode_bioes(const Sentence& sentence, const std::vector<TokenTag>& tags) {
  std::vector<Span> spans;
  struct Open {
    std::string type;
    std::size_t start, end, last_index;
    double score_sum;
    std::size_t count;
  };
  std::optional<Open> open;
  auto close = [&] {
    if (!open) return;
    Span span;
    span.start_position = open->start;
    span.end_position = open->end;
    span.text = nubo_host::utf8_slice(sentence.text(), open->start, open->end);
    // count is at least 1, since an opened span takes its first token before any close.
    span.labels.push_back({open->type, open->score_sum / static_cast<double>(open->count)});
    spans.push_back(std::move(span));
    open.reset();
  };
  for (const TokenTag& tag : tags) {
    const auto [prefix, type] = split_tag(tag.label);
    // A token left out between two tagged ones (an "O" the model layer dropped) ends the span.
    if (open && tag.index != open->last_index + 1) close();
    if (prefix == 'O') {
      close();
      continue;
    }
    const bool continues = open && open->type == type && (prefix == 'I' || prefix == 'E');
    if (!continues) {
      close();
      open = Open{type, tag.start, tag.end, tag.index, 0.0, 0};
    }
    open->end = tag.end;
    open->last_index = tag.index;
    open->score_sum += tag.score;
    open->count += 1;
    if (prefix == 'S' || prefix == 'E') close();
  }
  close();
  return spans;
}

}  // namespace nubo_flair
