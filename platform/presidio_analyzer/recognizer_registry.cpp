/*
 * Holds the registry's recognizer list and answers which recognizers and entity types apply to a
 * language. Recognizers are appended from the predefined set or one at a time, and removed by
 * name; queries skip null entries. Selection first requires an exact language match, then entity
 * overlap via serves, and lists ad hoc recognizers after the registry's own.
 */
#include "platform/presidio_analyzer/recognizer_registry.hpp"

#include <algorithm>
#include <utility>

#include "platform/presidio_analyzer/predefined_recognizers.hpp"

namespace presidio_analyzer {

namespace {

// The language must match exactly. With all_fields or no entities, any recognizer of that language
// passes; otherwise one shared entity is enough, e.g. supported {PHONE_NUMBER} against requested
// {EMAIL_ADDRESS, PHONE_NUMBER} passes.
bool serves(const EntityRecognizer& recognizer, const std::string& language,
            const std::vector<std::string>& entities, bool all_fields) {
  if (recognizer.supported_language != language) return false;
  if (all_fields || entities.empty()) return true;
  const std::vector<std::string> supported = recognizer.get_supported_entities();
  return std::any_of(supported.begin(), supported.end(), [&](const std::string& e) {
    return std::find(entities.begin(), entities.end(), e) != entities.end();
  });
}

}  // namespace

RecognizerRegistry::RecognizerRegistry(std::vector<std::shared_ptr<EntityRecognizer>> recognizers_,
                                       std::vector<std::string> supported_languages_)
    : recognizers(std::move(recognizers_)), supported_languages(std::move(supported_languages_)) {}

void RecognizerRegistry::load_predefined_recognizers(const std::vector<std::string>& languages) {
  // An empty language list loads only the "en" set.
  const std::vector<std::string> all = {"en"};
  for (const std::string& language : languages.empty() ? all : languages) {
    for (auto& recognizer : make_predefined_recognizers(language)) {
      recognizers.push_back(std::move(recognizer));
    }
  }
}

void RecognizerRegistry::add_recognizer(std::shared_ptr<EntityRecognizer> recognizer) {
  recognizers.push_back(std::move(recognizer));
}

void RecognizerRegistry::remove_recognizer(std::string_view name) {
  std::erase_if(recognizers, [&](const auto& r) { return r && r->name == name; });
}

std::vector<std::shared_ptr<EntityRecognizer>> RecognizerRegistry::get_recognizers(
    const std::string& language, const std::vector<std::string>& entities, bool all_fields,
    const std::vector<std::shared_ptr<EntityRecognizer>>& ad_hoc_recognizers) const {
  std::vector<std::shared_ptr<EntityRecognizer>> selected;
  selected.reserve(recognizers.size() + ad_hoc_recognizers.size());
  // Registry recognizers come before ad hoc ones and nothing is deduplicated, so a pointer present
  // in both lists is returned twice.
  for (const auto* list : {&recognizers, &ad_hoc_recognizers}) {
    for (const auto& r : *list) {
      if (r && serves(*r, language, entities, all_fields)) selected.push_back(r);
    }
  }
  return selected;
}

std::vector<std::string> RecognizerRegistry::get_supported_entities(
    const std::vector<std::string>& languages) const {
  // An empty list falls back to the registry's supported_languages.
  const std::vector<std::string>& wanted = languages.empty() ? supported_languages : languages;
  std::vector<std::string> entities;
  for (const auto& r : recognizers) {
    if (!r || std::find(wanted.begin(), wanted.end(), r->supported_language) == wanted.end()) {
      continue;
    }
    // The linear search keeps each entity type once, in the order it was first seen across
    // recognizers.
    for (std::string& e : r->get_supported_entities()) {
      if (std::find(entities.begin(), entities.end(), e) == entities.end()) {
        entities.push_back(std::move(e));
      }
    }
  }
  return entities;
}

}  // namespace presidio_analyzer
