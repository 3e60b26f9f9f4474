// Anonymising and restoring with one long-lived anonymiser. The input's first byte chooses the
// replacements (bit 0: fake values instead of placeholders) and the language (bit 1: "en"
// instead of "id"); the rest is a stream of documents separated by 0xFF bytes, anonymised one
// after another by the anonymiser of that choice (one for each of the four), which keeps its
// store across inputs (it starts afresh with the first input after kDocumentsPerStore
// documents, so memory stays bounded in long runs).
//
// The contract checked is the one the library states: `deanonymize` gives back every text
// `anonymize` returned, for as long as the store lives, exactly as it went in, except for the
// letter case of a stored value met again in another case (case variants of one value share its
// first spelling). Each output is restored at once, and again after the input's last document
// together with the outputs of the last inputs. Text that is not UTF-8 must be refused with
// InvalidInputError.
//
// On a broken round trip the documents the store has seen since it started are written to
// round-trip-history-<pid> in the working directory, as one input that replays them in order.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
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

struct Anonymised {
  std::string original;
  std::string output;
};

// One anonymiser and what it has seen since its store started.
struct Session {
  explicit Session(bool fake_values) : fake(fake_values) { start(); }

  void start() {
    static const auto analyzer = std::make_shared<TextAnalyzer>();
    anonymizer = std::make_unique<TextAnonymizer>(
        analyzer,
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

// True when `restored` is `original` up to the letter case the contract allows to differ.
bool restores(const std::string& original, const std::string& restored) {
  return restored == original || nubo_host::casefold(restored) == nubo_host::casefold(original);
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

void check_restores(Session& s, const Anonymised& doc) {
  const std::string restored = s.anonymizer->deanonymize(doc.output);
  if (!restores(doc.original, restored)) {
    broken(s, "deanonymize does not give back what anonymize was given", doc, restored);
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
    check_restores(s, doc);
    done.push_back(std::move(doc));
  }
  for (const auto& doc : done) check_restores(s, doc);
  for (const auto& doc : s.recent) check_restores(s, doc);
  for (auto& doc : done) {
    s.recent.push_back(std::move(doc));
    if (s.recent.size() > kRecheckedOutputs) s.recent.pop_front();
  }
  return 0;
}
