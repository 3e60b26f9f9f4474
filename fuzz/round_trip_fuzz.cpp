// Anonymising and restoring with one long-lived anonymiser. The input's first byte chooses the
// replacements (bit 0: fake values instead of placeholders) and the language (bit 1: "en"
// instead of "id"); the rest is a stream of documents separated by 0xFF bytes, anonymised one
// after another by the anonymiser of that choice (one for each of the four), which keeps its
// store across inputs (it starts afresh with the first input after kDocumentsPerStore
// documents, so memory stays bounded in long runs).
//
// The contract checked is the one the library states:
//  - no detected value stays: each value the analyzer detects in a document (its exact text)
//    stands in the output fewer times than in the document, by at least the number of places it
//    was detected at, not counting where it stands inside a replacement;
//  - `deanonymize` gives back every text `anonymize` returned, for as long as the store lives,
//    exactly as it went in, byte for byte, except where the README allows: a stored value that
//    stands where the document has a spelling of it in another letter case (variants come back
//    in the stored spelling), and, for an output restored after later documents with fake
//    values, a stored value that stands where the output had kept text equal to a fake value
//    drawn since. Each difference must be one of these, located exactly: no other byte may
//    differ.
// Each output is restored at once, and again after the input's last document together with the
// outputs of the last inputs. Text that is not UTF-8 must be refused with InvalidInputError.
//
// On a broken round trip the documents the store has seen since it started are written to
// round-trip-history-<pid> in the working directory, as one input that replays them in order.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fuzz/fuzz_target.hpp"
#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "nubo_privacy/pii_detector/text_anonymizer.hpp"
#include "platform/host/text.hpp"

namespace {

using nubo_privacy::pii_detector::TextAnalyzer;
using nubo_privacy::pii_detector::TextAnonymizer;

constexpr std::size_t kDocumentsPerStore = 2000;
constexpr std::size_t kRecheckedOutputs = 32;

// The analyzer of every anonymiser, and of the check of what they leave.
const std::shared_ptr<TextAnalyzer>& shared_analyzer() {
  static const auto analyzer = std::make_shared<TextAnalyzer>();
  return analyzer;
}

struct Anonymised {
  std::string original;
  std::string output;
};

// One anonymiser and what it has seen since its store started.
struct Session {
  explicit Session(bool fake_values) : fake(fake_values) { start(); }

  void start() {
    anonymizer = std::make_unique<TextAnonymizer>(
        shared_analyzer(),
        nubo_privacy::pii_detector::TextAnonymizerOptions{.add_default_faker_operators = fake});
    history.clear();
    recent.clear();
    documents = 0;
  }

  bool fake;
  std::unique_ptr<TextAnonymizer> anonymizer;
  std::string history;  // the documents so far, as one replaying input
  std::deque<Anonymised> recent;
  std::size_t documents = 0;
};

// What the store holds, for telling allowed differences apart.
struct StoreView {
  std::vector<std::string_view> originals;                           // each stored value once
  std::vector<std::pair<std::string_view, std::string_view>> pairs;  // (replacement, original)
  std::size_t longest = 0;                                           // bytes of the longest value
};

StoreView view_of(const TextAnonymizer& anonymizer) {
  StoreView view;
  std::unordered_set<std::string_view> seen;
  for (const auto& [type, pairs] : anonymizer.store()->mapping()) {
    (void)type;
    for (const auto& [replacement, original] : pairs) {
      view.pairs.emplace_back(replacement, original);
      if (seen.insert(original).second) view.originals.push_back(original);
      view.longest = std::max(view.longest, original.size());
    }
  }
  return view;
}

// Returns the bytes of a spelling of `value` in another letter case that starts `original` at
// `at`, or 0 when there is none.
std::size_t case_variant_at(std::string_view original, std::size_t at, std::string_view value) {
  const std::string folded = nubo_host::casefold(value);
  // Case folding may change the length (as "ß" to "ss"), so every end up to a few times the
  // value's length is tried, on code point boundaries.
  const std::size_t most = std::min(original.size() - at, 4 * value.size() + 8);
  for (std::size_t length = 1; length <= most; ++length) {
    if (at + length < original.size() && (original[at + length] & 0xC0) == 0x80) continue;
    const std::string_view spelling = original.substr(at, length);
    if (spelling != value && nubo_host::casefold(spelling) == folded) return length;
  }
  return 0;
}

// Walks `original` from `i` and `restored` from `j` (after a difference, or at the start) and
// returns true when every difference from there on is one the contract allows, located
// exactly: a difference must lie inside a stored value that starts in `restored` at most as far
// back as the texts have agreed since the last difference, where `original` has that value in
// another letter case (or, with `fake_kept`, a fake value paired with it). Values that fit are
// tried longest first, the others after them; `failed` keeps the places from which no walk
// works, so that each is tried once.
bool restores_from(const StoreView& store, std::string_view original, std::string_view restored,
                   bool fake_kept, std::size_t i, std::size_t j,
                   std::set<std::pair<std::size_t, std::size_t>>& failed) {
  std::size_t agreed = 0;
  while (i < original.size() && j < restored.size() && original[i] == restored[j]) {
    ++i;
    ++j;
    ++agreed;
  }
  if (i == original.size() && j == restored.size()) return true;
  std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> jumps;  // (value bytes, i, j)
  for (std::size_t back = 0; back <= std::min(agreed, store.longest); ++back) {
    const std::size_t oi = i - back;
    const std::size_t rj = j - back;
    for (const std::string_view value : store.originals) {
      if (value.size() <= back || restored.substr(rj, value.size()) != value) continue;
      if (const std::size_t length = case_variant_at(original, oi, value)) {
        jumps.emplace_back(value.size(), oi + length, rj + value.size());
      }
    }
    for (const auto& [replacement, value] : store.pairs) {
      if (fake_kept && value.size() > back && restored.substr(rj, value.size()) == value &&
          original.substr(oi, replacement.size()) == replacement) {
        jumps.emplace_back(value.size(), oi + replacement.size(), rj + value.size());
      }
    }
  }
  std::sort(jumps.begin(), jumps.end(), std::greater<>());
  for (const auto& [size, to_i, to_j] : jumps) {
    (void)size;
    if (failed.count({to_i, to_j}) > 0) continue;
    if (restores_from(store, original, restored, fake_kept, to_i, to_j, failed)) return true;
    failed.insert({to_i, to_j});
  }
  return false;
}

// True when `restored` is `original` but for the differences the contract allows (see
// restores_from).
bool restores(const Session& s, std::string_view original, std::string_view restored,
              bool fake_kept) {
  if (restored == original) return true;
  std::set<std::pair<std::size_t, std::size_t>> failed;
  return restores_from(view_of(*s.anonymizer), original, restored, fake_kept, 0, 0, failed);
}

// Returns where `value` starts in `text`, overlapping starts included.
std::vector<std::size_t> starts_of(std::string_view text, std::string_view value) {
  std::vector<std::size_t> starts;
  for (std::size_t at = text.find(value); at != std::string_view::npos;
       at = text.find(value, at + 1)) {
    starts.push_back(at);
  }
  return starts;
}

[[noreturn]] void broken(const Session& s, const char* what, const Anonymised& doc,
                         const std::string& restored) {
  const std::string file = "round-trip-history-" + std::to_string(::getpid());
  std::ofstream(file, std::ios::binary) << s.history;
  nubo_fuzz::fail(what, "input:    " + nubo_fuzz::escaped(doc.original) +
                            "\noutput:   " + nubo_fuzz::escaped(doc.output) +
                            "\nrestored: " + nubo_fuzz::escaped(restored) +
                            "\nthe documents of this store are replayed by the input in " + file);
}

// `later`: the output is restored again, after later documents.
void check_restores(Session& s, const Anonymised& doc, bool later) {
  const std::string restored = s.anonymizer->deanonymize(doc.output);
  if (!restores(s, doc.original, restored, later && s.fake)) {
    broken(s, "deanonymize does not give back what anonymize was given", doc, restored);
  }
}

// Checks that no value the analyzer detects in the document stays in the output as written.
void check_values_gone(const Session& s, const Anonymised& doc, const char* language) {
  const auto results = shared_analyzer()->analyze({.text = doc.original, .language = language});
  std::map<std::string_view, std::set<std::size_t>> detected;  // value -> where it was found
  nubo_host::Utf8Slicer slicer(doc.original);
  for (const auto& r : results) {
    const std::size_t start = slicer.byte_offset(r.start);
    detected[slicer.slice(r.start, r.end)].insert(start);
  }
  std::vector<bool> in_replacement;  // bytes of the output inside a stored replacement
  for (const auto& [value, places] : detected) {
    if (value.empty() || doc.output.find(value) == std::string::npos) continue;
    if (in_replacement.empty()) {
      in_replacement.assign(doc.output.size(), false);
      for (const auto& [replacement, original] : view_of(*s.anonymizer).pairs) {
        (void)original;
        if (replacement.empty()) continue;
        for (const std::size_t at : starts_of(doc.output, replacement)) {
          std::fill_n(in_replacement.begin() + static_cast<std::ptrdiff_t>(at), replacement.size(),
                      true);
        }
      }
    }
    std::size_t kept = 0;
    for (const std::size_t at : starts_of(doc.output, value)) {
      const auto first = in_replacement.begin() + static_cast<std::ptrdiff_t>(at);
      kept += std::none_of(first, first + static_cast<std::ptrdiff_t>(value.size()),
                           [](bool b) { return b; });
    }
    const std::size_t written = starts_of(doc.original, value).size();
    if (kept + places.size() > written) {
      broken(s, ("a detected value stays in the output: " + nubo_fuzz::escaped(value)).c_str(), doc,
             s.anonymizer->deanonymize(doc.output));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static Session sessions[] = {Session(false), Session(true), Session(false), Session(true)};
  Session& s = sessions[data[0] & 3];
  const char* language = (data[0] & 2) != 0 ? "en" : "id";
  const std::string_view stream = nubo_fuzz::as_text(data + 1, size - 1);
  std::vector<Anonymised> done;
  if (s.documents >= kDocumentsPerStore) s.start();
  for (const std::string_view document : nubo_fuzz::split(stream, "\xFF")) {
    if (s.history.empty()) s.history.push_back(static_cast<char>(data[0]));
    if (s.documents > 0) s.history.push_back('\xFF');
    s.history.append(document);
    ++s.documents;
    Anonymised doc{std::string(document), {}};
    try {
      doc.output = s.anonymizer->anonymize({.text = doc.original, .language = language});
    } catch (const nubo_privacy::InvalidInputError&) {
      nubo_fuzz::check(!nubo_host::is_valid_utf8(doc.original), "valid UTF-8 refused",
                       nubo_fuzz::escaped(doc.original));
      continue;
    }
    nubo_fuzz::check(nubo_host::is_valid_utf8(doc.original), "text that is not UTF-8 anonymised",
                     nubo_fuzz::escaped(doc.original));
    check_values_gone(s, doc, language);
    check_restores(s, doc, false);
    done.push_back(std::move(doc));
  }
  for (const auto& doc : done) check_restores(s, doc, true);
  for (const auto& doc : s.recent) check_restores(s, doc, true);
  for (auto& doc : done) {
    s.recent.push_back(std::move(doc));
    if (s.recent.size() > kRecheckedOutputs) s.recent.pop_front();
  }
  return 0;
}
