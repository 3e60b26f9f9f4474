// The recognizers of the PII detector: the rule-based recognizers for Indonesian identifiers,
// phone numbers, money amounts, credit cards, profile links, organisation and project names, and
// the model-backed and remote recognizers that host code adds to an analyzer.
#pragma once

#include "nubo_privacy/pii_detector/recognizer/bank_account_number_recognizer.hpp"
#include "nubo_privacy/pii_detector/recognizer/bpjs_number_recognizer.hpp"
#include "nubo_privacy/pii_detector/recognizer/credit_card_recognizer.hpp"
#include "nubo_privacy/pii_detector/recognizer/facebook_account_recognizer.hpp"
#include "nubo_privacy/pii_detector/recognizer/family_card_number_recognizer.hpp"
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
