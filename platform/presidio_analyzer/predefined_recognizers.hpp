// The recognizers the analysis library brings: e-mail, phone (libphonenumber), URL, IP address,
// IBAN (mod-97 check), crypto wallet (Bitcoin checksum), date, US SSN and credit card (Luhn), plus
// a "SpacyRecognizer" that reports the NLP engine's own named entities.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/presidio_analyzer/credit_card_recognizer.hpp"
#include "platform/presidio_analyzer/crypto_recognizer.hpp"
#include "platform/presidio_analyzer/date_recognizer.hpp"
#include "platform/presidio_analyzer/email_recognizer.hpp"
#include "platform/presidio_analyzer/entity_recognizer.hpp"
#include "platform/presidio_analyzer/iban_recognizer.hpp"
#include "platform/presidio_analyzer/ip_recognizer.hpp"
#include "platform/presidio_analyzer/phone_recognizer.hpp"
#include "platform/presidio_analyzer/spacy_recognizer.hpp"
#include "platform/presidio_analyzer/url_recognizer.hpp"
#include "platform/presidio_analyzer/us_ssn_recognizer.hpp"

namespace presidio_analyzer {

// Returns new instances of the predefined recognizers for `language` ("en" only today), in a
// fixed order.
std::vector<std::shared_ptr<EntityRecognizer>> make_predefined_recognizers(
    const std::string& language);

}  // namespace presidio_analyzer
