// nubo_privacy: finds personally identifiable information in Indonesian and English text and
// anonymises it reversibly.
//
// The detection and anonymisation surface lives in "nubo_privacy/pii_detector/pii_detector.hpp";
// the recognizers in "nubo_privacy/pii_detector/recognizer/recognizer.hpp"; the typed errors in
// "nubo_privacy/exceptions.hpp". This header exports nothing itself.
#pragma once
