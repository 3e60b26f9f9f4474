// Every output of an anonymiser restores to its input, over generated texts, long-lived stores
// and streams of documents, and nothing detected stays in the clear.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "nubo_privacy/pii_detector/text_anonymizer.hpp"
#include "nubo_privacy/pii_detector/utils/detail/replacement_index.hpp"
#include "nubo_privacy/pii_detector/utils/url_detection.hpp"
#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"
#include "testing/fixed_value_analyzer.hpp"

namespace nubo_privacy::pii_detector {
namespace {

using presidio_analyzer::RecognizerResult;
using utils::MappingDataType;
using TextAnonymizerTest = nubo_testing::FixedValueAnalyzerTest;

// deanonymize(anonymize(x)) == x over generated texts in which every value has one spelling,
// and no detected value is left in the output.
TEST(TextAnonymizerWithTextAnalyzer, RoundTripsGeneratedTexts) {
  auto analyzer = std::make_shared<TextAnalyzer>();
  std::mt19937 rng(11);
  auto digits = [&](int n) {
    std::string s(1, static_cast<char>('1' + rng() % 9));
    while (static_cast<int>(s.size()) < n) s += static_cast<char>('0' + rng() % 10);
    return s;
  };
  const std::vector<std::string> filler = {"Halo",  "saya",  "tinggal", "di",   "kantor", "dan",
                                           "nomor", "email", "hubungi", "kami", "terima", "kasih"};
  const std::vector<std::string> separators = {" ", ", ", ". ", "\n", " (", ") "};
  int nonempty = 0;
  const std::vector<std::string> placeholders = {"<ID_KTP_1>", "<EMAIL_ADDRESS_1>",
                                                 "<phone_number_1>", "<IP_ADDRESS_2>"};
  for (int round = 0; round < 60; ++round) {
    const TextAnonymizerOptions options{.add_default_faker_operators = round % 2 == 1,
                                        .faker_seed = round};
    TextAnonymizer anonymizer(analyzer, options);
    std::set<std::string> used;
    std::string text;
    for (int i = 0; i < 12; ++i) {
      std::string value;
      switch (rng() % 8) {
        case 0:
          value = "user" + digits(3) + "@contoh" + digits(2) + ".co.id";
          break;
        case 1:
          value = "08" + digits(2) + "-" + digits(4) + "-" + digits(4);
          break;
        case 2:
          value = "31" + digits(14);
          break;
        case 3:
          value = "10." + std::to_string(rng() % 250) + "." + std::to_string(rng() % 250) + ".7";
          break;
        case 4:  // glued to its label
          value = "NIK31" + digits(14);
          break;
        case 5:  // written in the input, no replacement of this anonymiser
          value = placeholders[rng() % placeholders.size()];
          break;
        default:
          value = filler[rng() % filler.size()];
          break;
      }
      if (!used.insert(value).second) continue;
      text += value + separators[rng() % separators.size()];
    }
    if (options.add_default_faker_operators) {
      // The fake values the anonymiser would draw first, written in the input.
      TextAnonymizer probe(analyzer, options);
      probe.anonymize({.text = text});
      for (const utils::MappingPair& pair : probe.store()->pairs()) {
        if (pair.replacement.front() != '<') text = pair.replacement + " | " + text;
      }
    }
    AnalyzeOptions request;
    request.text = text;
    const auto detected = analyzer->analyze(request);
    const std::string masked = anonymizer.anonymize({.text = text});
    ASSERT_EQ(anonymizer.deanonymize(masked), text) << "masked: " << masked;
    const nubo_host::Text t(text);
    const std::u32string out = nubo_host::utf8_to_utf32(masked);
    for (const auto& r : detected) {
      const auto pattern = nubo_host::Regex::compile(
          "(?<!\\w)" + nubo_host::escape(t.slice(r.start, r.end)) + "(?!\\w)",
          nubo_host::IGNORECASE);
      EXPECT_FALSE(pattern->contains(out)) << t.slice(r.start, r.end) << " in " << masked;
    }
    nonempty += detected.empty() ? 0 : 1;
  }
  EXPECT_GT(nonempty, 50);
}

// The next placeholder numbers a store would give `type`, for writing them into an input.
std::vector<std::string> next_placeholders(const MappingDataType& store, const std::string& type) {
  std::set<std::string> keys;
  std::size_t count = 1;
  if (const utils::StringMapping* inner = store.find(type)) {
    count += inner->size();
    for (const auto& [key, original] : *inner) keys.insert(nubo_host::lower(key));
  }
  std::vector<std::string> out;
  for (std::size_t n = count; out.size() < 2; ++n) {
    const std::string key = "<" + type + "_" + std::to_string(n) + ">";
    if (keys.count(nubo_host::lower(key)) == 0) out.push_back(key);
  }
  return out;
}

// Same property with deterministic detection, the store growing over many calls of one
// anonymiser: values glued to words and to one another, placeholders already written in the
// input, two types over one stretch of text, and values met again in another case.
TEST_F(TextAnonymizerTest, RoundTripsGeneratedTextsWithFakeDetection) {
  std::mt19937 rng(3);
  const std::vector<std::string> names = {"Budi",    "Sari Dewi", "Andi",  "Siti Rahma", "Joko",
                                          "Jakarta", "Bandung",   "Bogor", "PT Maju",    "Rina"};
  const std::vector<std::string> filler = {"dan", "ke", "dari", "yang", "pergi", "rumah"};
  const std::vector<std::string> separators = {" ", ", ", ". ", "! ", " (", ") ", ": ", "", "_"};
  for (bool fake_values : {false, true}) {
    TextAnonymizer anonymizer(analyzer, {.add_default_faker_operators = fake_values});
    for (int round = 0; round < 200; ++round) {
      analyzer->values.clear();
      analyzer->extra.clear();
      const MappingDataType before = anonymizer.deanonymizer_mapping();
      std::string text;
      std::map<std::string, std::string> spelling;  // one spelling of a value per text
      for (int i = 0; i < 10; ++i) {
        std::string word = filler[rng() % filler.size()];
        switch (rng() % 8) {
          case 0:
          case 1:
          case 2: {
            word = names[rng() % names.size()];
            word = rng() % 4 == 0   ? nubo_host::upper(word)
                   : rng() % 4 == 0 ? nubo_host::lower(word)
                                    : word;
            auto [it, fresh] = spelling.emplace(nubo_host::lower(word), word);
            word = it->second;
            if (fresh) analyzer->values.emplace_back(rng() % 2 ? "PERSON" : "LOCATION", word);
            break;
          }
          case 3: {  // "Rp 1500.000": money "Rp 1500" and a phone number "1500.000"
            const std::string head = std::to_string(1000 + rng() % 9000);
            const std::string tail = std::to_string(100 + rng() % 900);
            if (!spelling.emplace(head, head).second) break;
            const std::size_t at = text.size();
            word = "Rp " + head + "." + tail;
            analyzer->extra.push_back(
                {.entity_type = "MONEY", .start = at, .end = at + 3 + head.size(), .score = 0.6});
            analyzer->extra.push_back({.entity_type = "PHONE_NUMBER",
                                       .start = at + 3,
                                       .end = at + word.size(),
                                       .score = 0.7});
            break;
          }
          case 4: {  // a placeholder the store would give next, written in the input
            const std::string type = rng() % 2 ? "PERSON" : "PHONE_NUMBER";
            word = next_placeholders(before, type)[rng() % 2];
            if (rng() % 2) word = nubo_host::lower(word);
            break;
          }
          default:
            break;
        }
        text += word + separators[rng() % separators.size()];
      }
      const std::string masked = anonymizer.anonymize({.text = text});
      ASSERT_EQ(anonymizer.deanonymize(masked), text) << "masked: " << masked;
      EXPECT_TRUE(anonymizer.store()->ambiguous_replacements().empty());
      if (fake_values) continue;  // a fake value may contain a name by chance
      for (const auto& [type, value] : analyzer->values) {
        EXPECT_EQ(masked.find(value), std::string::npos) << value << " in " << masked;
      }
    }
  }

  // Fake values written in the input: a probe with the same seed tells which ones the
  // anonymiser would draw first.
  for (int round = 0; round < 40; ++round) {
    analyzer->values.clear();
    analyzer->extra.clear();
    std::string text;
    std::set<std::string> used;
    for (int i = 0; i < 6; ++i) {
      std::string word = names[rng() % names.size()];
      if (used.insert(word).second)
        analyzer->values.emplace_back(rng() % 2 ? "PERSON" : "LOCATION", word);
      text += word + separators[rng() % 3];
    }
    const TextAnonymizerOptions options{.add_default_faker_operators = true, .faker_seed = round};
    TextAnonymizer probe(analyzer, options);
    probe.anonymize({.text = text});
    for (const utils::MappingPair& pair : probe.store()->pairs()) {
      text = (rng() % 2 ? pair.replacement : nubo_host::upper(pair.replacement)) + ", " + text;
    }
    TextAnonymizer anonymizer(analyzer, options);
    const std::string masked = anonymizer.anonymize({.text = text});
    ASSERT_EQ(anonymizer.deanonymize(masked), text) << "masked: " << masked;
  }
}

// One long-lived store of 10,000 distinct values, each call also meeting an earlier value that
// only the stored mapping finds: every output restores, with placeholders and with fake values
// (whose name tables run out long before).
TEST_F(TextAnonymizerTest, RoundTripsAStoreOfTenThousandValues) {
  auto name = [](std::size_t i) {
    std::string s = "Warga";
    do {
      s += static_cast<char>('a' + i % 26);
      i /= 26;
    } while (i > 0);
    return s;
  };
  for (bool fake_values : {false, true}) {
    std::mt19937 rng(5);
    TextAnonymizer anonymizer(analyzer, {.add_default_faker_operators = fake_values});
    for (std::size_t i = 0; i < 10000; ++i) {
      analyzer->values = {{"PERSON", name(i)}};
      const std::string text =
          name(i) + " bertemu " + (i > 0 ? name(rng() % i) : std::string("Andi")) + ".";
      const std::string masked = anonymizer.anonymize({.text = text});
      ASSERT_EQ(anonymizer.deanonymize(masked), text) << i << ": " << masked;
    }
    EXPECT_TRUE(anonymizer.store()->ambiguous_replacements().empty());
    EXPECT_EQ(anonymizer.anonymizer_mapping().at("PERSON").size(), 10000u);
  }
}

// Delegates to one TextAnalyzer and keeps the results of the last call, so that a test knows
// what the anonymiser was given.
class RecordingAnalyzer : public BaseTextAnalyzer {
 public:
  std::vector<RecognizerResult> analyze(const AnalyzeOptions& options) override {
    last = inner.analyze(options);
    return last;
  }

  TextAnalyzer inner;
  std::vector<RecognizerResult> last;
};

std::size_t occurrences(const std::u32string& text, const std::u32string& s) {
  std::size_t n = 0;
  for (std::size_t p = text.find(s); p != std::u32string::npos; p = text.find(s, p + 1)) ++n;
  return n;
}

// Checks that no run of letters or digits of a detected value was copied into `masked`. The
// output is pieces of the input copied unchanged and stored replacements; with every stored
// replacement cut out of the output and every detected span cut out of the input, a run that
// occurs more often in the rest of the output than in the rest of the input was copied from a
// detected span. Values of the URL-preserved types inside a URL stay as written by design.
testing::AssertionResult nothing_detected_left(const std::string& text, const std::string& masked,
                                               const std::vector<RecognizerResult>& detected,
                                               const utils::DeanonymizerMapping& store) {
  const std::u32string input = nubo_host::utf8_to_utf32(text);
  const auto urls = utils::find_url_spans(input);
  const auto exempt = [&](const RecognizerResult& r) {
    return (r.entity_type == "ORGANIZATION" || r.entity_type == "PROJECT" ||
            r.entity_type == "BRAND_NAME") &&
           std::any_of(urls.begin(), urls.end(),
                       [&](const auto& u) { return r.start < u.end && u.start < r.end; });
  };
  std::u32string input_rest = input;
  for (const RecognizerResult& r : detected) {
    if (exempt(r)) continue;
    for (std::size_t p = r.start; p < r.end; ++p) input_rest[p] = U'\x01';
  }
  // Longer replacements first, so a shorter one inside a longer one cuts nothing of another
  // value's text.
  std::vector<std::u32string> keys;
  for (const utils::MappingPair& pair : store.pairs()) {
    keys.push_back(utils::detail::fold_case(pair.replacement));
  }
  std::sort(keys.begin(), keys.end(),
            [](const std::u32string& a, const std::u32string& b) { return a.size() > b.size(); });
  std::u32string output = nubo_host::utf8_to_utf32(masked);
  const std::u32string folded_output = utils::detail::fold_case(output);
  std::u32string cut = folded_output;
  for (const std::u32string& key : keys) {
    if (key.empty()) continue;
    for (std::size_t p = cut.find(key); p != std::u32string::npos; p = cut.find(key, p + 1)) {
      for (std::size_t q = p; q < p + key.size(); ++q) output[q] = cut[q] = U'\x01';
    }
  }
  for (const RecognizerResult& r : detected) {
    if (exempt(r)) continue;
    for (std::size_t p = r.start; p < r.end;) {
      if (!nubo_host::isalnum(input[p])) {
        ++p;
        continue;
      }
      std::size_t q = p;
      while (q < r.end && nubo_host::isalnum(input[q])) ++q;
      const std::u32string run = input.substr(p, q - p);
      if (occurrences(output, run) > occurrences(input_rest, run)) {
        return testing::AssertionFailure()
               << r.entity_type << " [" << r.start << ", " << r.end << ") leaves \""
               << nubo_host::utf32_to_utf8(run) << "\" in: " << masked;
      }
      p = q;
    }
  }
  return testing::AssertionSuccess();
}

std::string random_digits(std::mt19937& rng, int n) {
  std::string s(1, static_cast<char>('1' + rng() % 9));
  while (static_cast<int>(s.size()) < n) s += static_cast<char>('0' + rng() % 10);
  return s;
}

std::string random_letters(std::mt19937& rng, int n) {
  std::string s;
  while (static_cast<int>(s.size()) < n) s += static_cast<char>('a' + rng() % 26);
  return s;
}

// A 16-digit card number that passes the Luhn check, grouped by four or not.
std::string random_card(std::mt19937& rng) {
  std::string s = "4" + random_digits(rng, 14);
  int sum = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    int d = s[s.size() - 1 - i] - '0';
    if (i % 2 == 0) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
  }
  s += static_cast<char>('0' + (10 - sum % 10) % 10);
  if (rng() % 2 == 0) return s;
  return s.substr(0, 4) + " " + s.substr(4, 4) + " " + s.substr(8, 4) + " " + s.substr(12);
}

// A value of one of the kinds the rule-based recognizers find, as users write them.
std::string random_value(std::mt19937& rng) {
  static const std::vector<std::string> orgs = {"PT Maju Jaya", "CV Sinar Abadi",
                                                "PT Bank Rakyat Tbk", "PT Sumber Makmur"};
  static const std::vector<std::string> hosts = {"kantor.id", "contoh.com", "mail.co.id"};
  switch (rng() % 9) {
    case 0:
      switch (rng() % 4) {
        case 0:
          return "08" + random_digits(rng, 2) + " " + random_digits(rng, 4) + " " +
                 random_digits(rng, 4);
        case 1:
          return "08" + random_digits(rng, 2) + "-" + random_digits(rng, 4) + "-" +
                 random_digits(rng, 4);
        case 2:
          return "+62 21 " + random_digits(rng, 4) + " " + random_digits(rng, 4);
        default:
          return "08" + random_digits(rng, 10);
      }
    case 1:
      return random_digits(rng, 2) + "." + random_digits(rng, 3) + "." + random_digits(rng, 3) +
             "." + random_digits(rng, 1) + "-" + random_digits(rng, 3) + "." +
             random_digits(rng, 3);
    case 2:
      return "31" + random_digits(rng, 14);
    case 3:
      return random_card(rng);
    case 4:
      return random_letters(rng, 3 + static_cast<int>(rng() % 4)) +
             (rng() % 2 ? "." + random_letters(rng, 1) : std::string()) + "@" +
             hosts[rng() % hosts.size()];
    case 5:
      switch (rng() % 3) {
        case 0:
          return "Rp " + random_digits(rng, 1 + static_cast<int>(rng() % 3)) + ".000.000";
        case 1:
          return "Rp" + random_digits(rng, 2) + "jt";
        default:
          return "USD " + random_digits(rng, 3);
      }
    case 6:
      return orgs[rng() % orgs.size()];
    case 7:
      return rng() % 2 ? "https://" + random_letters(rng, 6) + ".co.id/" + random_letters(rng, 4)
                       : "www." + random_letters(rng, 6) + ".com";
    default:
      return "10." + std::to_string(rng() % 250) + "." + std::to_string(rng() % 250) + "." +
             std::to_string(1 + rng() % 250);
  }
}

// Values of two or three kinds that touch or run into one another, between context words: no
// run of letters or digits of anything detected stays in the output, with placeholders and with
// fake values, and every output restores exactly.
TEST(TextAnonymizerWithTextAnalyzer, TouchingAndOverlappingValuesLeaveNothingInTheClear) {
  auto analyzer = std::make_shared<RecordingAnalyzer>();
  TextAnonymizer placeholders(analyzer);
  TextAnonymizer fakes(analyzer, {.add_default_faker_operators = true, .faker_seed = 3});
  const std::vector<std::string> before = {"telp", "NPWP",    "NIK",    "email", "kartu kredit",
                                           "gaji", "hubungi", "kantor", "",      "no rek"};
  const std::vector<std::string> after = {"ok", "ya", "", "terima kasih", "segera"};
  const std::vector<std::string> joiners = {"", "-", "#", "!", ".", ":", " ", " dan "};
  std::mt19937 rng(25);
  std::size_t grouped = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string text = before[rng() % before.size()] + " " + random_value(rng);
    const int values = 1 + static_cast<int>(rng() % 2);
    for (int v = 0; v < values; ++v) text += joiners[rng() % joiners.size()] + random_value(rng);
    text += " " + after[rng() % after.size()];
    const std::string language = rng() % 2 ? "en" : "id";
    for (TextAnonymizer* anonymizer : {&placeholders, &fakes}) {
      anonymizer->reset_deanonymizer_mapping();
      const std::string masked = anonymizer->anonymize({.text = text, .language = language});
      ASSERT_EQ(anonymizer->deanonymize(masked), text) << language << ": " << masked;
      ASSERT_TRUE(nothing_detected_left(text, masked, analyzer->last, *anonymizer->store()))
          << language << ": " << text;
      for (std::size_t i = 1; i < analyzer->last.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          const RecognizerResult& a = analyzer->last[i];
          const RecognizerResult& b = analyzer->last[j];
          if (a.entity_type != b.entity_type && a.start < b.end && b.start < a.end) ++grouped;
        }
      }
    }
  }
  EXPECT_GT(grouped, 300u);  // the texts do bring results of two types over one stretch
}

// One anonymiser over a stream of documents that carry earlier outputs' replacements (as
// written, in another case, glued to words), whole earlier outputs and placeholders of numbers
// used or not yet used: at the end, every output still restores to its own input.
TEST(TextAnonymizerWithTextAnalyzer, EveryOutputOfAStreamRestores) {
  auto analyzer = std::make_shared<TextAnalyzer>();
  const std::vector<std::string> filler = {"Halo", "saya", "kantor", "dan", "mohon", "cek"};
  const std::vector<std::string> types = {"ID_KTP", "PHONE_NUMBER", "EMAIL_ADDRESS",
                                          "PERSON", "id_ktp",       "Catatan"};
  for (bool fake_values : {false, true}) {
    std::mt19937 rng(fake_values ? 52 : 25);
    TextAnonymizer anonymizer(analyzer, {.add_default_faker_operators = fake_values});
    std::vector<std::string> values;  // each written in one spelling only
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    for (int doc = 0; doc < 300; ++doc) {
      std::string text;
      const int parts = 2 + static_cast<int>(rng() % 4);
      for (int part = 0; part < parts; ++part) {
        std::string segment;
        const std::size_t stored = anonymizer.store()->pairs().size();
        switch (rng() % 7) {
          case 0:
          case 1: {
            const std::string labels[] = {"NIK ", "telp ", "email ", "NPWP "};
            const int kind = static_cast<int>(rng() % 4);
            std::string value;
            if (!values.empty() && rng() % 3 == 0) {
              value = values[rng() % values.size()];
            } else {
              value = kind == 0   ? "31" + random_digits(rng, 14)
                      : kind == 1 ? "0812-" + random_digits(rng, 4) + "-" + random_digits(rng, 4)
                      : kind == 2
                          ? "user" + random_digits(rng, 4) + "@contoh.co.id"
                          : random_digits(rng, 2) + "." + random_digits(rng, 3) + "." +
                                random_digits(rng, 3) + ".1-" + random_digits(rng, 3) + ".000";
              values.push_back(value);
            }
            segment = labels[kind] + value;
            break;
          }
          case 2:
          case 3: {
            if (stored == 0) break;
            const std::string r = anonymizer.store()->pairs()[rng() % stored].replacement;
            switch (rng() % 6) {
              case 0:
                segment = nubo_host::upper(r);
                break;
              case 1:
                segment = nubo_host::lower(r);
                break;
              case 2:
                segment = "x" + r;
                break;
              case 3:
                segment = r + "_";
                break;
              case 4:
                segment = r + r;
                break;
              default:
                segment = r;
                break;
            }
            break;
          }
          case 4: {
            segment = "<" + types[rng() % types.size()] + "_" +
                      std::to_string(1 + rng() % (stored + 4)) + ">";
            if (rng() % 3 == 0) segment = "kode" + segment;
            break;
          }
          case 5:
            if (!outputs.empty()) {
              const std::string& earlier = outputs[rng() % outputs.size()];
              if (earlier.size() < 160) segment = earlier;
            }
            break;
          default:
            segment = filler[rng() % filler.size()];
            break;
        }
        if (segment.empty()) continue;
        static const char* const separators[] = {" ", ", ", ". ", " (", ") "};
        text += (text.empty() ? "" : separators[rng() % 5]) + segment;
      }
      if (text.empty()) text = "Halo";
      inputs.push_back(text);
      outputs.push_back(anonymizer.anonymize({.text = text}));
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      ASSERT_EQ(anonymizer.deanonymize(outputs[i]), inputs[i])
          << (fake_values ? "fake values, " : "placeholders, ") << "output " << i << ": "
          << outputs[i];
    }
  }
}

}  // namespace
}  // namespace nubo_privacy::pii_detector
