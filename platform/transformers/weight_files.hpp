// Readers of the weight files of a Hugging Face model folder, without libtorch:
// `model.safetensors`, its sharded form (`model.safetensors.index.json` naming the shard of every
// tensor), and `pytorch_model.bin`, the zip archive `torch.save` writes (a pickled state dict and
// one stored entry per tensor storage).
//
//   std::optional<WeightFiles> weights = WeightFiles::read(dir);
//   if (const WeightTensor* w = weights->find("classifier.weight")) { w->shape ... w->bytes() }
//
// Files are mapped into memory, not copied: a tensor is a typed, strided view into the bytes of
// its file, and `read_storage` reads a tensor's bytes from the file straight into memory of the
// caller's, so that building a model holds its weights once. Every name, type, shape, offset and
// size read from a file is checked against the bytes the file really holds before it is used, so
// a header that claims more than the file has is refused before anything is allocated for it.
// The JSON of a safetensors header (at most 8 MiB) and of an index is parsed with nesting of at
// most 512 levels and memory of at most 48 bytes per byte of it; a header's "__metadata__" must be
// a map of strings to strings. The pickled state dict (at most 16 MiB) is read by a small machine
// that knows only what a saved state dict needs (ordered dictionaries, tensors rebuilt from
// storages, plain values) and holds at most 16 bytes per byte of it (above a floor of 1 MiB); any
// other global or instruction, and a pickle that needs more, is refused, so reading a hostile
// file never runs code. Every failure is a LoadError naming the file and, where there is one, the
// tensor or entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo_transformers {

// The element type of a stored tensor.
enum class StorageType { kF64, kF32, kF16, kBF16, kI64, kI32, kI16, kI8, kU8, kBool };

// Returns the size of one element in bytes.
std::size_t element_size(StorageType type) noexcept;
// Returns the safetensors name of the type: "F32", "BF16", ...
std::string_view storage_type_name(StorageType type) noexcept;

// One tensor of a weight file: `shape` and `strides` in elements, starting `offset` elements
// into `storage`. Checked when read: every element it addresses lies inside `storage`, and it
// addresses no more elements than `storage` holds.
struct WeightTensor {
  StorageType type = StorageType::kF32;
  std::vector<std::int64_t> shape;
  std::vector<std::int64_t> strides;
  std::int64_t offset = 0;
  std::span<const std::byte> storage;

  // Returns the number of elements.
  std::int64_t numel() const noexcept;
  // Returns whether the elements lie one after the other in row-major order.
  bool is_contiguous() const noexcept;
};

// A named tensor, in file order.
using NamedWeight = std::pair<std::string, WeightTensor>;

// Returns the tensors of a safetensors file held in `bytes`; `file` names it in errors.
std::vector<NamedWeight> parse_safetensors(std::span<const std::byte> bytes,
                                           const std::string& file);

// Returns the weight map of a `model.safetensors.index.json` text: tensor name to shard file
// name, in file order. A shard name must be a plain file name ending in ".safetensors".
std::vector<std::pair<std::string, std::string>> parse_safetensors_index(std::string_view text,
                                                                         const std::string& file);

// Returns the tensors of a `torch.save` zip archive held in `bytes`; `file` names it in errors.
std::vector<NamedWeight> parse_torch_zip(std::span<const std::byte> bytes, const std::string& file);

// The weights of one model folder, with the mapped files their tensors point into. Immutable;
// safe to share between threads. Moving keeps the views valid.
class WeightFiles {
 public:
  // Reads the weights of `dir`: `model.safetensors`, else `model.safetensors.index.json` and its
  // shards, else `pytorch_model.bin`. Returns nothing when the folder has none of them; throws
  // LoadError when one is there but unreadable or malformed.
  static std::optional<WeightFiles> read(const std::filesystem::path& dir);

  // Returns the file names the weights were read from, the index first when sharded.
  const std::vector<std::string>& files() const noexcept { return files_; }
  // Returns every tensor, in file order.
  const std::vector<NamedWeight>& tensors() const noexcept { return tensors_; }
  // Returns the tensor called `name`, or null.
  const WeightTensor* find(std::string_view name) const noexcept;
  // Returns the file that holds tensor `name` (the first file when there is no such tensor).
  const std::string& file_of(std::string_view name) const noexcept;

  // Copies the `dest.size()` bytes of `tensor`'s storage that start `begin` bytes into it into
  // `dest`, reading them from the file (`tensor` is one of tensors()). The file's pages are not
  // kept by the process as mapped ones would be. Throws LoadError when the file cannot be read,
  // std::out_of_range for bytes outside the storage.
  void read_storage(const WeightTensor& tensor, std::size_t begin, std::span<std::byte> dest) const;

 private:
  struct Mapping;
  std::optional<std::size_t> index_of(std::string_view name) const noexcept;

  std::vector<std::shared_ptr<const Mapping>> mappings_;
  std::vector<std::string> files_;
  std::vector<NamedWeight> tensors_;
  std::vector<std::size_t> tensor_file_;  // index into files_, per tensor
  std::vector<std::size_t> by_name_;      // indices into tensors_, in name order
};

}  // namespace nubo_transformers
