#include "nubo_privacy/pii_detector/recognizer/project_name_recognizer.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

using Hits = std::vector<std::pair<std::string, double>>;

Hits found(ProjectNameRecognizer& recognizer, const std::string& utf8) {
  const nubo_host::Text text(utf8);
  Hits out;
  for (const auto& r : recognizer.analyze(text, {}, nullptr, nubo_host::DEFAULT_FLAGS)) {
    EXPECT_EQ(r.entity_type, "PROJECT");
    out.emplace_back(text.slice(r.start, r.end), r.score);
  }
  return out;
}

struct ProjectCase {
  const char* text;
  Hits expected;
};

TEST(ProjectNameRecognizerTest, MatchesGenericFormAndDefaultNames) {
  // Default names are found by the pattern (0.5) and by the deny list (1.0).
  const ProjectCase cases[] = {
      {"Project Alpha starts today", {{"Project Alpha", 0.5}}},
      {"Project Alpha dan Project Beta", {{"Project Alpha", 0.5}, {"Project Beta", 0.5}}},
      {"Project Vision", {{"Project Vision", 0.5}}},
      {"Project V rilis", {{"Project V", 0.5}, {"Project V", 1.0}}},
      {"kami memakai Kepso setiap hari", {{"Kepso", 0.5}, {"Kepso", 1.0}}},
      {"tim nubo privacy", {{"nubo privacy", 0.5}, {"nubo privacy", 1.0}}},
      {"Velmora Nexus, Merakpay.",
       {{"Velmora Nexus", 0.5}, {"Merakpay", 0.5}, {"Velmora Nexus", 1.0}, {"Merakpay", 1.0}}},
      // the generic form is case-sensitive under the default flags
      {"the project was late", {}},
      {"project ini selesai", {}},
      {"PROJECT ALPHA", {}},
      {"Project alpha", {}},
      {"Projects Alpha", {}},
      {"Project Alpha2", {}},
      {"Kepsonian", {}},
      {"", {}},
  };
  ProjectNameRecognizer recognizer;
  for (const ProjectCase& c : cases) EXPECT_EQ(found(recognizer, c.text), c.expected) << c.text;
}

TEST(ProjectNameRecognizerTest, DropsHitsOverlappingUrls) {
  const ProjectCase cases[] = {
      {"https://kepso.velmora.id/login", {}},
      {"buka kepso.id sekarang", {}},
      {"buka www.merakpay.com/Project Alpha", {}},
      {"Kepso di kepso.id", {{"Kepso", 0.5}, {"Kepso", 1.0}}},
      {"Project Alpha https://alpha.id", {{"Project Alpha", 0.5}}},
  };
  ProjectNameRecognizer recognizer;
  for (const ProjectCase& c : cases) EXPECT_EQ(found(recognizer, c.text), c.expected) << c.text;
}

TEST(ProjectNameRecognizerTest, AdditionalNamesAreRegexFragmentsOutsideTheDenyList) {
  ProjectNameRecognizer recognizer("en", {"Garuda Ops", "A.B", "Rantai!"});
  EXPECT_EQ(found(recognizer, "pakai Garuda Ops"), (Hits{{"Garuda Ops", 0.5}}));
  EXPECT_EQ(found(recognizer, "AxB"), (Hits{{"AxB", 0.5}}));
  // A hit ending exactly where a URL begins does not overlap it.
  EXPECT_EQ(found(recognizer, "Rantai!www.x.id"), (Hits{{"Rantai!", 0.5}}));
  EXPECT_EQ(recognizer.deny_list(), ProjectNameRecognizer::default_project_names());
  EXPECT_EQ(recognizer.supported_language, "en");

  EXPECT_EQ(ProjectNameRecognizer("id", {}).patterns().at(0).regex,
            ProjectNameRecognizer().patterns().at(0).regex);
  EXPECT_THROW(ProjectNameRecognizer("id", {"(unbalanced"}), nubo_host::RegexError);
}

// A recognizer with only the default names skips texts that cannot hold a match without running
// its patterns; it must find exactly what the same patterns find when they always run (forced
// here by an additional name that never matches). Includes the two non-ASCII code points that
// match ASCII letters caselessly (U+212A KELVIN SIGN, U+017F LONG S).
TEST(ProjectNameRecognizerTest, SkippingTextsWithoutLeadingWordsChangesNoResult) {
  const char* const texts[] = {
      "",
      "P",
      "proj",
      "Project Alpha",
      "PROJECT V",
      "pRoJeCt v dan VELMORA nexus",
      "\u212Aepso dipakai",
      "kep\u017Fo",
      "nubo\u00A0core",
      "Nubo Core.",
      "xKepso Kepso_",
      "lintasdata,merakpay",
      "LINTASDATA/MERAKPAY",
      "Velmora Insight\nProject Beta",
      "projec t",
      "velmor a",
      "Straße Project Ünï",
      "tanpa nama proyek apa pun",
      "Lintasdat",
      "merak pay",
      "\u212A\u212A kepso",
  };
  const int flag_sets[] = {nubo_host::DEFAULT_FLAGS, 0, nubo_host::IGNORECASE | nubo_host::VERBOSE,
                           nubo_host::IGNORECASE | nubo_host::ASCII};
  ProjectNameRecognizer skipping;
  ProjectNameRecognizer always("id", {"(?!)"});
  std::vector<std::string> variants;
  for (const char* utf8 : texts) {
    variants.emplace_back(utf8);
    // The words at every offset of a block of four, with text after them.
    for (int shift = 1; shift <= 4; ++shift) {
      variants.push_back(std::string(static_cast<std::size_t>(shift), 'x') + utf8 + " dan ekor");
    }
  }
  for (const std::string& utf8 : variants) {
    const nubo_host::Text text(utf8);
    for (const int flags : flag_sets) {
      const auto spans = [&](ProjectNameRecognizer& r) {
        std::vector<std::tuple<std::size_t, std::size_t, double>> out;
        for (const auto& hit : r.analyze(text, {}, nullptr, flags))
          out.emplace_back(hit.start, hit.end, hit.score);
        return out;
      };
      EXPECT_EQ(spans(skipping), spans(always)) << utf8 << " flags " << flags;
    }
  }
  EXPECT_EQ(found(skipping, "\u212Aepso"), (Hits{{"\u212Aepso", 0.5}, {"\u212Aepso", 1.0}}));
}

// Every default name, alone and inside text at each offset of a block of four, in its own case,
// upper and lower case: found (pattern and deny list) with the skipping scan as without it.
TEST(ProjectNameRecognizerTest, EveryDefaultNameIsFoundWithAndWithoutTheScan) {
  ProjectNameRecognizer skipping;
  ProjectNameRecognizer always("id", {"(?!)"});
  const auto spans = [](ProjectNameRecognizer& r, const nubo_host::Text& text) {
    std::vector<std::tuple<std::size_t, std::size_t, double>> out;
    for (const auto& hit : r.analyze(text, {}, nullptr, nubo_host::DEFAULT_FLAGS))
      out.emplace_back(hit.start, hit.end, hit.score);
    return out;
  };
  for (const std::string& name : ProjectNameRecognizer::default_project_names()) {
    std::string upper = name;
    std::string lower = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& form : {name, upper, lower}) {
      for (const char* before : {"", "pakai ", "x ", "xy ", "xyz "}) {
        const std::string utf8 = before + form + " hari ini";
        const nubo_host::Text text(utf8);
        const auto expected = spans(always, text);
        EXPECT_EQ(expected.size(), 2u) << utf8;
        EXPECT_EQ(spans(skipping, text), expected) << utf8;
      }
    }
  }
}

TEST(ProjectNameRecognizerTest, DescribesItself) {
  ProjectNameRecognizer recognizer;
  EXPECT_EQ(recognizer.name, "ProjectNameRecognizer");
  EXPECT_EQ(recognizer.supported_language, "id");
  EXPECT_EQ(recognizer.get_supported_entities(), std::vector<std::string>{"PROJECT"});
  EXPECT_EQ(recognizer.context, (std::vector<std::string>{"Project", "project", "proyek"}));
  ASSERT_EQ(recognizer.patterns().size(), 1u);
  EXPECT_EQ(recognizer.patterns()[0].name, "Project (medium)");
  EXPECT_DOUBLE_EQ(recognizer.patterns()[0].score, 0.5);
  EXPECT_EQ(ProjectNameRecognizer::default_project_names().size(), 8u);
}

// Through the analyzer's default request (case-insensitive flags, threshold 0.46), in both
// registered languages.
TEST(ProjectNameRecognizerTest, AnalyzerReportsProjectsButNotTheOrdinaryWord) {
  static TextAnalyzer analyzer;
  const auto projects = [](const std::string& text, const std::string& language) {
    AnalyzeOptions options;
    options.text = text;
    options.language = language;
    options.entities = std::vector<std::string>{"PROJECT"};
    std::vector<std::string> out;
    for (const auto& r : analyzer.analyze(options)) {
      out.push_back(nubo_host::utf8_slice(text, r.start, r.end));
    }
    return out;
  };
  for (const char* language : {"id", "en"}) {
    EXPECT_EQ(projects("Project Alpha dimulai besok", language),
              std::vector<std::string>{"Project Alpha"});
    EXPECT_EQ(projects("the project was late, project ini juga", language),
              std::vector<std::string>{});
    EXPECT_EQ(projects("buka https://kepso.velmora.id/login", language),
              std::vector<std::string>{});
    EXPECT_EQ(projects("tim Kepso rilis hari ini", language), std::vector<std::string>{"Kepso"});
  }
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
