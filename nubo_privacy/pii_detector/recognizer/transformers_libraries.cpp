#include "nubo_privacy/pii_detector/recognizer/transformers_libraries.hpp"

#include "nubo_privacy/config.hpp"

namespace nubo_privacy::pii_detector::recognizer::detail {

#if !NUBO_PRIVACY_WITH_TORCH
void install_transformers_libraries(BackendEnvironment&) {}
#endif

}  // namespace nubo_privacy::pii_detector::recognizer::detail
