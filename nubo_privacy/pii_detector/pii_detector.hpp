// The PII detector: detection of personally identifiable information in Indonesian ("id") and
// English ("en") text, and its reversible anonymisation.
#pragma once

#include "nubo_privacy/exceptions.hpp"  // the errors its calls throw, InvalidInputError among them
#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "nubo_privacy/pii_detector/text_anonymizer.hpp"  // TextAnonymizer, anonymize_with_mapping
