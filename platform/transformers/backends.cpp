#include "platform/transformers/backends.hpp"

#include <torch/cuda.h>

namespace nubo_transformers {

bool cuda_is_available() { return torch::cuda::is_available(); }

// libtorch for Linux has no MPS back-end, so there is nothing to ask.
bool mps_is_available() { return false; }

bool find_spec(std::string_view name) noexcept { return name == "transformers" || name == "torch"; }

}  // namespace nubo_transformers
