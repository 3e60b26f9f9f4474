// nubo_privacy: finds personally identifiable information in Indonesian and English text and
// anonymises it reversibly.
//
// The one header that brings the whole public API: detection and anonymisation (TextAnalyzer,
// TextAnonymizer, anonymize_with_mapping), the entity-type vocabulary, every recognizer (the
// model-backed ones as this build has them, see nubo_privacy/config.hpp), the reversible and
// pseudonymising mappings with the other utilities of the detector, the fake-value providers, and
// the typed errors every call may throw.
//
//   #include "nubo_privacy/nubo_privacy.hpp"
//   nubo_privacy::pii_detector::TextAnonymizer anonymizer;
//   try { auto out = anonymizer.anonymize(text); } catch (const nubo_privacy::BasePrivacyError& e)
//   { ... }
#pragma once

#include "nubo_privacy/config.hpp"
#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/constants.hpp"
#include "nubo_privacy/pii_detector/pii_detector.hpp"
#include "nubo_privacy/pii_detector/recognizer/recognizer.hpp"
#include "nubo_privacy/pii_detector/regex_nlp_engine.hpp"
#include "nubo_privacy/pii_detector/token_context_aware_enhancer.hpp"
#include "nubo_privacy/pii_detector/utils/deanonymizer_mapping.hpp"
#include "nubo_privacy/pii_detector/utils/debug_info.hpp"
#include "nubo_privacy/pii_detector/utils/error_boundary.hpp"
#include "nubo_privacy/pii_detector/utils/faker_provider/faker_provider.hpp"
#include "nubo_privacy/pii_detector/utils/phone_number_boundary.hpp"
#include "nubo_privacy/pii_detector/utils/pseudo_anonymizer_mapping.hpp"
#include "nubo_privacy/pii_detector/utils/text_chunker.hpp"
#include "nubo_privacy/pii_detector/utils/url_detection.hpp"
