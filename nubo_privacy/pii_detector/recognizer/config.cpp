/*
 * Builds the ordered JSON dictionary of transformer-recognizer defaults once per process and hands
 * out a mutable reference to it. ordered_json keeps keys in insertion order, so the order of the
 * assignments below is the order callers see.
 */
#include "nubo_privacy/pii_detector/recognizer/config.hpp"

#include <string>

namespace nubo_privacy::pii_detector::recognizer {

namespace {

nlohmann::ordered_json make_configuration() {
  const std::string model = DEFAULT_MODEL_IDENTIFIER;
  nlohmann::ordered_json c = nlohmann::ordered_json::object();
  c["PRESIDIO_SUPPORTED_ENTITIES"] = {
      "LOCATION", "PERSON",     "ORGANIZATION", "AGE", "PHONE_NUMBER", "EMAIL", "DATE_TIME",
      "ZIP",      "PROFESSION", "USERNAME",     "ID"};
  c["DEFAULT_MODEL_PATH"] = model;
  c["LABELS_TO_IGNORE"] = {"CRD", "LAW", "O", "PRD", "ORD", "EVT"};
  // The model identifier is written into the text now, while the "{}" stays literal so a label can
  // fill it later.
  c["DEFAULT_EXPLANATION"] = "Identified as {} by the " + model + " NER model";
  c["SUB_WORD_AGGREGATION"] = "simple";
  // Created empty first so that the four label mappings keep the order PER, LOC, GPE, ORG.
  c["MODEL_TO_PRESIDIO_MAPPING"] = nlohmann::ordered_json::object();
  c["MODEL_TO_PRESIDIO_MAPPING"]["PER"] = "PERSON";
  c["MODEL_TO_PRESIDIO_MAPPING"]["LOC"] = "LOCATION";
  c["MODEL_TO_PRESIDIO_MAPPING"]["GPE"] = "LOCATION";
  c["MODEL_TO_PRESIDIO_MAPPING"]["ORG"] = "ORGANIZATION";
  c["CHUNK_SIZE"] = 8192;
  // Stores a JSON null under the key rather than leaving the key out.
  c["LINE_BREAK_TOKEN"] = nullptr;
  c["ENABLE_CHUNK_BATCHING"] = true;
  c["CHUNK_BATCH_SIZE"] = 8;
  c["ID_SCORE_MULTIPLIER"] = 0.4;
  c["ID_ENTITY_NAME"] = "ID";
  c["USE_OPTIMUM"] = true;
  c["OPTIMUM_BACKEND"] = "auto";
  c["OPTIMUM_DEVICE"] = "auto";
  c["ONNX_INTRA_OP_THREADS"] = 0;
  c["ONNX_INTER_OP_THREADS"] = 0;
  c["ONNX_ENABLE_CPU_MEM_ARENA"] = true;
  c["OPENVINO_PERFORMANCE_HINT"] = "THROUGHPUT";
  c["OPENVINO_NUM_STREAMS"] = "AUTO";
  c["OPENVINO_INFERENCE_NUM_THREADS"] = 0;
  return c;
}

}  // namespace

nlohmann::ordered_json& KEPSO_BERT_CONFIGURATION() {
  // A function-local static is initialised once, on the first call, and C++ makes that
  // initialisation thread-safe; every later call returns the same object.
  static nlohmann::ordered_json configuration = make_configuration();
  return configuration;
}

}  // namespace nubo_privacy::pii_detector::recognizer
