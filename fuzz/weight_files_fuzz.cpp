// The weight files of a model folder. The input is one file, handed to each reader in turn: as
// model.safetensors, as model.safetensors.index.json and as pytorch_model.bin (a torch.save zip
// archive). Each reader must give its result or a LoadError, nothing else. Every tensor read is a
// view into the input: its storage lies inside the input's bytes and holds whole elements, it has
// one stride per size, it addresses no element outside its storage and no more elements than the
// storage holds, and each of those elements can be read. A safetensors tensor is contiguous and
// fills its storage exactly; names are never given twice. An index names only plain
// ".safetensors" file names, which cannot lead out of the folder.
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.hpp"
#include "platform/transformers/errors.hpp"
#include "platform/transformers/weight_files.hpp"

namespace {

using nubo_fuzz::check;
using nubo_transformers::LoadError;
using nubo_transformers::NamedWeight;
using nubo_transformers::WeightTensor;

// Where touch_elements leaves what it read, so that the reads cannot be left out.
volatile unsigned g_sink = 0;

// Reads the first and last byte of every element `t` addresses, so that one outside the input is
// caught by the sanitizers.
void touch_elements(const WeightTensor& t, std::size_t element_size) {
  unsigned sum = 0;
  std::vector<std::int64_t> index(t.shape.size(), 0);
  const std::int64_t numel = t.numel();
  for (std::int64_t n = 0; n < numel; ++n) {
    std::int64_t at = t.offset;
    for (std::size_t d = 0; d < index.size(); ++d) at += index[d] * t.strides[d];
    const auto byte = static_cast<std::size_t>(at) * element_size;
    sum += static_cast<unsigned>(t.storage[byte]) +
           static_cast<unsigned>(t.storage[byte + element_size - 1]);
    for (std::size_t d = index.size(); d-- > 0;) {
      if (++index[d] < t.shape[d]) break;
      index[d] = 0;
    }
  }
  g_sink = g_sink + sum;
}

void check_tensor(const WeightTensor& t, std::span<const std::byte> input, bool contiguous,
                  const std::string& shown) {
  const std::size_t element_size = nubo_transformers::element_size(t.type);
  const auto* begin = input.data();
  const auto* end = input.data() + input.size();
  check(t.storage.empty() || (t.storage.data() >= begin && t.storage.data() <= end &&
                              t.storage.size() <= static_cast<std::size_t>(end - t.storage.data())),
        "a tensor's storage lies outside the file", shown);
  check(t.storage.size() % element_size == 0, "a tensor's storage holds a part of an element",
        shown);
  check(t.shape.size() == t.strides.size(), "a tensor has not one stride per size", shown);
  check(t.offset >= 0, "a tensor starts before its storage", shown);
  const auto storage_numel = static_cast<std::int64_t>(t.storage.size() / element_size);
  // The element count and the last element addressed, refused as soon as they pass the storage,
  // so that no product of hostile sizes can overflow.
  std::int64_t numel = 1;
  std::int64_t last = t.offset;
  bool empty = false;
  for (std::size_t d = 0; d < t.shape.size(); ++d) {
    check(t.shape[d] >= 0 && t.strides[d] >= 0, "a tensor has a negative size or stride", shown);
    empty = empty || t.shape[d] == 0;
  }
  if (!empty) {
    for (std::size_t d = 0; d < t.shape.size(); ++d) {
      std::int64_t step = 0;
      check(!__builtin_mul_overflow(numel, t.shape[d], &numel) && numel <= storage_numel,
            "a tensor has more elements than its storage", shown);
      check(!__builtin_mul_overflow(t.shape[d] - 1, t.strides[d], &step) &&
                !__builtin_add_overflow(last, step, &last) && last < storage_numel,
            "a tensor addresses elements past its storage", shown);
    }
    check(numel <= storage_numel && t.offset < storage_numel,
          "a tensor addresses elements past its storage", shown);
  } else {
    numel = 0;
  }
  check(numel == t.numel(), "a tensor's element count differs from its sizes", shown);
  if (numel > 0) touch_elements(t, element_size);
  if (contiguous) {
    check(t.is_contiguous() && t.offset == 0 &&
              t.storage.size() == static_cast<std::size_t>(numel) * element_size,
          "a safetensors tensor does not fill its bytes in row-major order", shown);
  }
}

// `safetensors`: the tensors came from a safetensors file, whose tensors are contiguous and whose
// header's own "__metadata__" entry is no tensor.
void check_tensors(const std::vector<NamedWeight>& tensors, std::span<const std::byte> input,
                   bool safetensors, const std::string& shown) {
  std::set<std::string_view> names;
  for (const auto& [name, tensor] : tensors) {
    check(names.insert(name).second, "a tensor name is given twice", shown);
    // In a pickled state dict "__metadata__" is a name like any other.
    check(!safetensors || name != "__metadata__", "the metadata entry was read as a tensor", shown);
    check_tensor(tensor, input, /*contiguous=*/safetensors, shown);
  }
}

void check_index(const std::vector<std::pair<std::string, std::string>>& map,
                 const std::string& shown) {
  check(!map.empty(), "an index without tensors was read", shown);
  std::set<std::string_view> names;
  for (const auto& [name, shard] : map) {
    check(names.insert(name).second, "an index names a tensor twice", shown);
    check(shard.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos &&
              shard.size() > std::string_view(".safetensors").size() &&
              shard.ends_with(".safetensors"),
          "an index names a shard that is not a plain .safetensors file name", shown);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  const std::string_view text = nubo_fuzz::as_text(data, size);
  const std::string shown = nubo_fuzz::escaped(text);
  try {
    check_tensors(nubo_transformers::parse_safetensors(bytes, "model.safetensors"), bytes,
                  /*safetensors=*/true, shown);
  } catch (const LoadError&) {
  }
  try {
    check_index(nubo_transformers::parse_safetensors_index(text, "model.safetensors.index.json"),
                shown);
  } catch (const LoadError&) {
  }
  try {
    check_tensors(nubo_transformers::parse_torch_zip(bytes, "pytorch_model.bin"), bytes,
                  /*safetensors=*/false, shown);
  } catch (const LoadError&) {
  }
  return 0;
}
