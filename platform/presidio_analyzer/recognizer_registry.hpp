// The ordered set of recognizers an analysis engine runs, with the languages it serves.
//
// Not safe to modify while analyses run; build it fully, then share it read-only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/presidio_analyzer/entity_recognizer.hpp"

namespace presidio_analyzer {

class RecognizerRegistry {
 public:
  RecognizerRegistry() = default;
  RecognizerRegistry(std::vector<std::shared_ptr<EntityRecognizer>> recognizers,
                     std::vector<std::string> supported_languages);

  // Appends the predefined recognizers for `languages` (empty: every language they support).
  void load_predefined_recognizers(const std::vector<std::string>& languages = {});
  // Appends one recognizer.
  void add_recognizer(std::shared_ptr<EntityRecognizer> recognizer);
  // Removes every recognizer named `name`.
  void remove_recognizer(std::string_view name);

  // Returns, in registry order, the recognizers of `language` supporting any of `entities`
  // (all of the language's when `all_fields` or `entities` is empty), then the ad hoc ones of the
  // language.
  std::vector<std::shared_ptr<EntityRecognizer>> get_recognizers(
      const std::string& language, const std::vector<std::string>& entities = {},
      bool all_fields = false,
      const std::vector<std::shared_ptr<EntityRecognizer>>& ad_hoc_recognizers = {}) const;

  // Returns the entity types supported for `languages` (empty: every supported language),
  // without duplicates, in first-seen order.
  std::vector<std::string> get_supported_entities(
      const std::vector<std::string>& languages = {}) const;

  std::vector<std::shared_ptr<EntityRecognizer>> recognizers;
  std::vector<std::string> supported_languages = {"en"};
};

}  // namespace presidio_analyzer
