// The weight files of a model folder. An input is one of four forms:
//
//   - one file (any input not starting with one of the words below), handed to each reader in
//     turn: as model.safetensors, as model.safetensors.index.json and as pytorch_model.bin (a
//     torch.save zip archive);
//   - "pickle:" and a pickle, read as the data.pkl of an archive the target builds around it,
//     with storages "0" to "3" of 64 bytes each;
//   - "header:" and a safetensors header, read in a file the target builds around it, with 64
//     bytes of tensor data;
//   - "folder:" and files separated by lines "%%%": model.safetensors.index.json, then the shards
//     model-1.safetensors, model-2.safetensors, ..., read as a whole folder.
//
// "pickle*:" and "header*:" make a large file of a small input: the text after the word is a
// head, a unit and a tail separated by 0xFF bytes, and the unit is repeated until the file holds
// 128 KiB. Reading it must take memory in proportion to it: at most 16 bytes per byte of pickle
// and 48 per byte of header (the bounds the readers state), above 4 MiB.
//
// Each reader must give its result or a LoadError, nothing else. Every tensor read is a view into
// the input: its storage lies inside the input's bytes and holds whole elements, it has one
// stride per size, it addresses no element outside its storage and no more elements than the
// storage holds, and each of those elements can be read. A safetensors tensor is contiguous and
// fills its storage exactly; names are never given twice; an accepted header nests at most 512
// levels, its "__metadata__" is a map of strings to strings and each of its other keys is a
// tensor. An index names only plain ".safetensors" file names, which cannot lead out of the
// folder. A folder read puts every tensor where its index says, and reading a tensor's bytes from
// the file gives the bytes its view shows; a folder is refused only when its files, read one by
// one, do not make one: the index does not read, names a shard the folder lacks or one that does
// not read, puts a tensor in a shard that lacks it, or two shards hold one tensor.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.hpp"
#include "platform/transformers/errors.hpp"
#include "platform/transformers/weight_files.hpp"
#include "testing/peak_memory.hpp"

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

std::string le(std::uint64_t v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// A zip archive of stored entries, as torch.save writes one.
std::string zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out, directory;
  for (const auto& [name, data] : entries) {
    const std::uint64_t offset = out.size();
    out += le(0x04034b50, 4) + le(20, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(0, 4) +
           le(data.size(), 4) + le(data.size(), 4) + le(name.size(), 2) + le(0, 2) + name + data;
    directory += le(0x02014b50, 4) + le(20, 2) + le(20, 2) + le(0, 2) + le(0, 2) + le(0, 4) +
                 le(0, 4) + le(data.size(), 4) + le(data.size(), 4) + le(name.size(), 2) +
                 le(0, 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(offset, 4) + name;
  }
  const std::uint64_t dir_offset = out.size();
  out += directory + le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(entries.size(), 2) +
         le(entries.size(), 2) + le(directory.size(), 4) + le(dir_offset, 4) + le(0, 2);
  return out;
}

// The head, unit and tail of an amplified input, the unit repeated until the whole holds
// kAmplified bytes.
constexpr std::size_t kAmplified = std::size_t{128} << 10;
std::string amplified(std::string_view body) {
  const std::vector<std::string_view> parts = nubo_fuzz::split(body, "\xff");
  if (parts.size() < 3 || parts[1].empty()) return std::string(body);
  std::string out(parts[0]);
  while (out.size() + parts[1].size() + parts[2].size() <= kAmplified) out += parts[1];
  return out + std::string(parts[2]);
}

std::span<const std::byte> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// Runs `work`; when `large`, checks that its peak memory stays within `per_byte` bytes per byte
// of `size` above 4 MiB.
template <class F>
void within_memory(bool large, std::size_t size, std::int64_t per_byte, const std::string& shown,
                   F&& work) {
  if (!large) {
    work();
    return;
  }
  const auto growth = nubo_testing::peak_growth(work);
  if (!growth) return;
  nubo_fuzz::check(*growth <= per_byte * static_cast<std::int64_t>(size) + (std::int64_t{4} << 20),
                   "reading a large file took memory out of proportion to it",
                   shown + " (" + std::to_string(size) + " bytes, " + std::to_string(*growth) +
                       " bytes of memory)");
}

// An accepted header nests at most 512 levels, its "__metadata__" maps strings to strings and
// every other key is one of the tensors read.
void check_header(std::string_view header, std::size_t tensors, const std::string& shown) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const char c = header[i];
    if (in_string) {
      if (c == '\\') ++i;
      if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  check(deepest <= 512, "a header nested deeper than 512 levels was read", shown);
  const nlohmann::json parsed = nlohmann::json::parse(header);
  std::size_t others = parsed.size();
  if (const auto metadata = parsed.find("__metadata__"); metadata != parsed.end()) {
    --others;
    check(metadata->is_object(), "a header's metadata is not a map", shown);
    for (const auto& value : *metadata) {
      check(value.is_string(), "a header's metadata holds something other than a string", shown);
    }
  }
  check(others == tensors, "a header's keys are not the tensors read", shown);
}

void read_pickle(std::string_view body, bool large, const std::string& shown) {
  const std::string pickle = large ? amplified(body) : std::string(body);
  const std::string file = zip({{"archive/data.pkl", pickle},
                                {"archive/data/0", std::string(64, '\x01')},
                                {"archive/data/1", std::string(64, '\x02')},
                                {"archive/data/2", std::string(64, '\x03')},
                                {"archive/data/3", std::string(64, '\x04')}});
  within_memory(large, pickle.size(), 16, shown, [&] {
    try {
      check_tensors(nubo_transformers::parse_torch_zip(bytes_of(file), "pytorch_model.bin"),
                    bytes_of(file), /*safetensors=*/false, shown);
    } catch (const LoadError&) {
    }
  });
}

void read_header(std::string_view body, bool large, const std::string& shown) {
  const std::string header = large ? amplified(body) : std::string(body);
  const std::string file = le(header.size(), 8) + header + std::string(64, '\x05');
  within_memory(large, header.size(), 48, shown, [&] {
    try {
      const auto tensors =
          nubo_transformers::parse_safetensors(bytes_of(file), "model.safetensors");
      check_tensors(tensors, bytes_of(file), /*safetensors=*/true, shown);
      check_header(header, tensors.size(), shown);
    } catch (const LoadError&) {
    }
  });
}

void put(const std::filesystem::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// True when the files of a folder, read one by one, make a sound folder: the index reads, each
// shard it names is one of `parts` (model-<i>.safetensors is part i, for i of 1 to 8) and reads,
// no two of those shards hold one tensor, and each tensor of the index is in the shard it names.
bool sound_folder(const std::vector<std::string_view>& parts) {
  std::vector<std::pair<std::string, std::string>> map;
  try {
    map = nubo_transformers::parse_safetensors_index(parts[0], "model.safetensors.index.json");
  } catch (const LoadError&) {
    return false;
  }
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> held;  // shard -> tensors
  std::set<std::string, std::less<>> everywhere;
  for (const auto& [name, shard] : map) {
    if (held.contains(shard)) continue;
    std::size_t part = 0;
    for (std::size_t i = 1; i < parts.size() && i <= 8; ++i) {
      if (shard == "model-" + std::to_string(i) + ".safetensors") part = i;
    }
    if (part == 0) return false;
    const std::string bytes(parts[part]);
    std::set<std::string, std::less<>>& names = held[shard];
    try {
      for (const auto& [tensor, weight] :
           nubo_transformers::parse_safetensors(bytes_of(bytes), shard)) {
        if (!everywhere.insert(tensor).second) return false;
        names.insert(tensor);
      }
    } catch (const LoadError&) {
      return false;
    }
  }
  for (const auto& [name, shard] : map) {
    if (!held[shard].contains(name)) return false;
  }
  return true;
}

void read_folder(std::string_view body, const std::string& shown) {
  const std::filesystem::path dir = nubo_fuzz::scratch_directory() / "folder";
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir);
  const std::vector<std::string_view> parts = nubo_fuzz::split(body, "\n%%%\n");
  put(dir / "model.safetensors.index.json", parts[0]);
  for (std::size_t i = 1; i < parts.size() && i <= 8; ++i) {
    put(dir / ("model-" + std::to_string(i) + ".safetensors"), parts[i]);
  }
  std::optional<nubo_transformers::WeightFiles> weights;
  try {
    weights = nubo_transformers::WeightFiles::read(dir);
  } catch (const LoadError& e) {
    check(!sound_folder(parts), "a sound folder was refused", shown + ": " + e.what());
    return;
  }
  check(weights.has_value(), "a folder with an index was read as one without weights", shown);
  const auto map =
      nubo_transformers::parse_safetensors_index(parts[0], "model.safetensors.index.json");
  for (const auto& [name, shard] : map) {
    check(weights->find(name) != nullptr && weights->file_of(name) == (dir / shard).string(),
          "a tensor of the index is not where the index puts it", shown);
  }
  std::set<std::string_view> names;
  for (const auto& [name, tensor] : weights->tensors()) {
    check(names.insert(name).second, "a tensor name is given twice in a folder", shown);
    std::string read(tensor.storage.size(), '\0');
    weights->read_storage(tensor, 0, {reinterpret_cast<std::byte*>(read.data()), read.size()});
    check(std::memcmp(read.data(), tensor.storage.data(), read.size()) == 0,
          "a tensor's bytes read from its file differ from its view", shown);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  const std::string_view text = nubo_fuzz::as_text(data, size);
  const std::string shown = nubo_fuzz::escaped(text);
  for (const auto& [word, large] : {std::pair{std::string_view("pickle:"), false},
                                    std::pair{std::string_view("pickle*:"), true}}) {
    if (text.starts_with(word)) {
      read_pickle(text.substr(word.size()), large, shown);
      return 0;
    }
  }
  for (const auto& [word, large] : {std::pair{std::string_view("header:"), false},
                                    std::pair{std::string_view("header*:"), true}}) {
    if (text.starts_with(word)) {
      read_header(text.substr(word.size()), large, shown);
      return 0;
    }
  }
  if (text.starts_with("folder:")) {
    read_folder(text.substr(7), shown);
    return 0;
  }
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
