// Writing a state dict as the zip archive torch.save makes (`pytorch_model.bin`), without libtorch
// or Python, for tests and benchmarks of the weight-file reader:
//
//   std::ofstream out(dir / "pytorch_model.bin", std::ios::binary);
//   nubo_testing::write_torch_save(out, {{"w", {2, 3}, bytes_of_six_floats}});
//
// The pickle holds the instructions torch.save's pickler writes, in its order: an OrderedDict
// filled in batches of 1,000 items, each tensor rebuilt by torch._utils._rebuild_tensor_v2 from
// the persistent id of its own float storage, every value memoized and repeated globals and
// strings fetched from the memo. Each storage is a stored entry whose data starts on a multiple
// of 64 bytes, as torch.save aligns them. Entries carry no CRC: the reader under test checks none.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace nubo_testing {

// One float32 tensor: its name, shape and row-major bytes (4 per element).
struct SavedTensor {
  std::string name;
  std::vector<std::int64_t> shape;
  std::string_view bytes;
};

// Returns the pickle torch.save writes for `tensors`, storage i holding tensor i.
std::string torch_save_pickle(const std::vector<SavedTensor>& tensors);

// Writes the archive of `tensors` to `out`, every entry under the folder "archive/".
void write_torch_save(std::ostream& out, const std::vector<SavedTensor>& tensors);

}  // namespace nubo_testing
