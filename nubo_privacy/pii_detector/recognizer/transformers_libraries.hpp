// The model libraries of this build as the back-end manager reaches them: the tokenizer, the
// token-classification model and the "ner" pipeline of the libtorch model layer, when the build
// has it. Internal to the recognizers.
#pragma once

#include "nubo_privacy/pii_detector/recognizer/pipeline_backends.hpp"

namespace nubo_privacy::pii_detector::recognizer::detail {

// Fills the tokenizer, model and pipeline entries of `environment`, marks the transformers
// library as located and sets the device checks, when the build has libtorch; does nothing
// otherwise.
void install_transformers_libraries(BackendEnvironment& environment);

}  // namespace nubo_privacy::pii_detector::recognizer::detail
