// What this build offers to run models on: availability probes for devices and for the optional
// inference libraries a caller may look for by name.
//
//   if (nubo_transformers::cuda_is_available()) { ... }        // false with Debian's libtorch
//   nubo_transformers::find_spec("optimum.onnxruntime");       // false: not part of this build
//
// Every probe answers truthfully and afresh at each call; all are safe to call from any thread.
#pragma once

#include <string_view>

namespace nubo_transformers {

// Returns whether libtorch can use a CUDA device.
bool cuda_is_available();

// Returns whether Apple's MPS device is available (never, in a libtorch build for Linux).
bool mps_is_available();

// Returns whether the library of dotted module name `name` can be located in this build:
// "transformers" (this layer) and "torch" can; ONNX Runtime ("onnxruntime",
// "optimum.onnxruntime"), OpenVINO ("optimum.intel.openvino", "openvino") and every other name
// cannot. Never throws for any name.
bool find_spec(std::string_view name) noexcept;

}  // namespace nubo_transformers
