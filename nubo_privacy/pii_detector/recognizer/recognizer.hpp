// The recognizers of the PII detector: the rule-based recognizers for Indonesian identifiers,
// phone numbers, money amounts, credit cards, profile links, organisation and project names, and
// the model-backed and remote recognizers that host code adds to an analyzer.
//
// The transformer recognizer is offered in a build with libtorch (config::TRANSFORMERS_AVAILABLE);
// the Flair recognizer's header is there in every build, but only a build with libtorch can load
// taggers. recognizer_exports() names what this build offers.
#pragma once

#include <string>
#include <vector>

#include "nubo_privacy/config.hpp"
#include "nubo_privacy/pii_detector/recognizer/bank_account_number_recognizer.hpp"
#include "nubo_privacy/pii_detector/recognizer/bpjs_number_recognizer.hpp"
#include "nubo_privacy/pii_detector/recognizer/credit_card_recognizer.hpp"
#include "nubo_privacy/pii_detector/recognizer/facebook_account_recognizer.hpp"
#include "nubo_privacy/pii_detector/recognizer/family_card_number_recognizer.hpp"
#include "nubo_privacy/pii_detector/recognizer/flair_recognizer.hpp"
#include "nubo_privacy/pii_detector/recognizer/indonesian_phone_number_recognizer.hpp"
#include "nubo_privacy/pii_detector/recognizer/ktp_recognizer.hpp"
#include "nubo_privacy/pii_detector/recognizer/linkedin_account_recognizer.hpp"
#include "nubo_privacy/pii_detector/recognizer/money_recognizer.hpp"
#include "nubo_privacy/pii_detector/recognizer/npwp_recognizer.hpp"
#include "nubo_privacy/pii_detector/recognizer/organization_name_recognizer.hpp"
#include "nubo_privacy/pii_detector/recognizer/project_name_recognizer.hpp"
#include "nubo_privacy/pii_detector/recognizer/prosa_remote_recognizer.hpp"
#include "nubo_privacy/pii_detector/recognizer/velmora_employee_id_recognizer.hpp"
#include "nubo_privacy/pii_detector/recognizer/velmora_ner_api_remote_recognizer.hpp"
#if NUBO_PRIVACY_WITH_TORCH
#include "nubo_privacy/pii_detector/recognizer/config.hpp"
#include "nubo_privacy/pii_detector/recognizer/transformers_recognizer.hpp"
#endif

namespace nubo_privacy::pii_detector::recognizer {

// Returns the names of the recognizer classes this build offers: the rule-based and remote ones,
// then "TransformersRecognizer" and "FlairRecognizer" when the build has libtorch. The first call
// logs, at info level, which model-backed recognizers this build lacks. Thread-safe.
std::vector<std::string> recognizer_exports();

}  // namespace nubo_privacy::pii_detector::recognizer
