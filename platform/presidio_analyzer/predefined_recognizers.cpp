/*
 * Builds a fresh list of predefined recognizers for a language. Each one is created with that
 * language and passed through detail::made_by_library before it is added, so the order of the
 * calls below is the order callers get.
 */
#include "platform/presidio_analyzer/predefined_recognizers.hpp"

#include <memory>
#include <string>
#include <vector>

#include "platform/presidio_analyzer/detail/match_gate.hpp"

namespace presidio_analyzer {

std::vector<std::shared_ptr<EntityRecognizer>> make_predefined_recognizers(
    const std::string& language) {
  std::vector<std::shared_ptr<EntityRecognizer>> out;
  // Every language but "en" gets an empty list.
  if (language != "en") return out;
  out.push_back(detail::made_by_library(std::make_shared<EmailRecognizer>(language)));
  out.push_back(detail::made_by_library(std::make_shared<PhoneRecognizer>(language)));
  out.push_back(detail::made_by_library(std::make_shared<UrlRecognizer>(language)));
  out.push_back(detail::made_by_library(std::make_shared<IpRecognizer>(language)));
  out.push_back(detail::made_by_library(std::make_shared<IbanRecognizer>(language)));
  out.push_back(detail::made_by_library(std::make_shared<CryptoRecognizer>(language)));
  out.push_back(detail::made_by_library(std::make_shared<DateRecognizer>(language)));
  out.push_back(detail::made_by_library(std::make_shared<UsSsnRecognizer>(language)));
  out.push_back(detail::made_by_library(std::make_shared<SpacyRecognizer>(language)));
  return out;
}

}  // namespace presidio_analyzer
