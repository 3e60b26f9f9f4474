// The default configuration of the transformer recognizer: which entity types it reports, which
// model it loads when none is named, how model labels map to entity types, how long texts are
// chunked and which inference back-end is preferred.
//
//   recognizer->load_transformer(KEPSO_BERT_CONFIGURATION());  // the defaults
//   auto settings = KEPSO_BERT_CONFIGURATION();                // a copy with changed settings
//   settings["CHUNK_BATCH_SIZE"] = 4;
//   recognizer->load_transformer(settings);
#pragma once

#include <nlohmann/json.hpp>

namespace nubo_privacy::pii_detector::recognizer {

// The model-hub identifier of the default Indonesian token-classification model. A hub
// identifier is not a local directory, so loading it fails: name a local model folder instead.
inline constexpr const char* DEFAULT_MODEL_IDENTIFIER = "cahya/bert-base-indonesian-NER";

// Returns the process-wide configuration dictionary (21 keys, in their documented order). It is
// mutable and shared: a change made through the reference is seen by every later constructor and
// `load_transformer` call. Created on first use. Not synchronised: change it before recognizers
// are constructed or loaded on other threads.
nlohmann::ordered_json& KEPSO_BERT_CONFIGURATION();

}  // namespace nubo_privacy::pii_detector::recognizer
