/*
 * Reads model weights from a folder as typed, shaped views over memory-mapped files:
 * model.safetensors, a safetensors index with its shards, or a torch.save zip, tried in that
 * order. Every size, offset and name a file gives is checked to lie inside it before use, and each
 * problem becomes a LoadError naming the file. The zip's pickle runs on a small machine that knows
 * only a state dict's instructions and globals, within a memory budget proportional to the pickle.
 * Tensors are then found by name through a sorted index, and read_storage copies their bytes from
 * the file.
 */
#include "platform/transformers/weight_files.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "platform/host/json.hpp"
#include "platform/transformers/errors.hpp"

namespace nubo_transformers {

namespace {

// No real shape comes near this many elements; products are checked against it so that they
// cannot overflow.
constexpr std::int64_t kMaxElements = std::int64_t{1} << 48;
// A safetensors header takes about 110 bytes of JSON per tensor, so 8 MiB describes over 70,000
// tensors in one file: far more than any token classifier has (BERT-base 200, BERT-large 390) and
// than the largest checkpoints put in one shard (a few thousand). Parsing takes at most 48 bytes
// per byte of JSON, so the largest header accepted costs at most 384 MiB while it is read.
constexpr std::uint64_t kMaxSafetensorsHeader = std::uint64_t{8} << 20;

// Every parse failure goes through here so that each message begins with the file's name; because
// it never returns, callers go on as if the checked condition held.
[[noreturn]] void fail(const std::string& file, const std::string& what) {
  throw LoadError("the weight file " + file + " " + what);
}

// Shown names are cut short: a hostile file may hold names of any length.
std::string shown(std::string_view name) {
  // The first 200 bytes of a name are kept and "..." marks the cut; quotes are added either way.
  constexpr std::size_t kShown = 200;
  std::string out(name.substr(0, kShown));
  if (name.size() > kShown) out += "...";
  return "\"" + out + "\"";
}

// Names must match exactly, so "f32" or an unlisted type such as "F8" yields nothing and the
// caller refuses the tensor.
std::optional<StorageType> safetensors_type(std::string_view name) {
  static const std::pair<std::string_view, StorageType> kTypes[] = {
      {"F64", StorageType::kF64},   {"F32", StorageType::kF32}, {"F16", StorageType::kF16},
      {"BF16", StorageType::kBF16}, {"I64", StorageType::kI64}, {"I32", StorageType::kI32},
      {"I16", StorageType::kI16},   {"I8", StorageType::kI8},   {"U8", StorageType::kU8},
      {"BOOL", StorageType::kBool}};
  for (const auto& [n, t] : kTypes) {
    if (n == name) return t;
  }
  return std::nullopt;
}

// Returns nothing for a negative dimension or for a product that would pass kMaxElements, tested
// by division before each multiplication. A zero dimension returns 0 at once, before later
// dimensions are looked at, so {0, -1} gives 0. An empty shape gives 1.
std::optional<std::int64_t> checked_product(const std::vector<std::int64_t>& shape) {
  std::int64_t n = 1;
  for (std::int64_t d : shape) {
    if (d < 0) return std::nullopt;
    if (d == 0) return 0;
    if (n > kMaxElements / d) return std::nullopt;
    n *= d;
  }
  return n;
}

// Row-major strides: the last dimension steps by 1, and each earlier one by the product of the
// sizes after it, so shape {2, 3, 4} gives {12, 4, 1}; an empty shape gives no strides.
std::vector<std::int64_t> contiguous_strides(const std::vector<std::int64_t>& shape) {
  std::vector<std::int64_t> strides(shape.size(), 1);
  for (std::size_t i = shape.size(); i-- > 1;) strides[i - 1] = strides[i] * shape[i];
  return strides;
}

// Little-endian reads from a checked range.
std::uint64_t read_le(const std::byte* p, std::size_t n) {
  // Bytes are taken from the highest down, so p[0] becomes the lowest byte; n may be at most 8,
  // and the caller has already checked that the n bytes exist.
  std::uint64_t v = 0;
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | static_cast<std::uint8_t>(p[i]);
  return v;
}

}  // namespace

// Bytes per element of each storage type; the return after the switch is reached only by a value
// outside the enumeration.
std::size_t element_size(StorageType type) noexcept {
  switch (type) {
    case StorageType::kF64:
    case StorageType::kI64:
      return 8;
    case StorageType::kF32:
    case StorageType::kI32:
      return 4;
    case StorageType::kF16:
    case StorageType::kBF16:
    case StorageType::kI16:
      return 2;
    case StorageType::kI8:
    case StorageType::kU8:
    case StorageType::kBool:
      return 1;
  }
  return 1;
}

// The names match those that safetensors_type accepts, so a type prints as it is spelled in a
// safetensors header.
std::string_view storage_type_name(StorageType type) noexcept {
  switch (type) {
    case StorageType::kF64:
      return "F64";
    case StorageType::kF32:
      return "F32";
    case StorageType::kF16:
      return "F16";
    case StorageType::kBF16:
      return "BF16";
    case StorageType::kI64:
      return "I64";
    case StorageType::kI32:
      return "I32";
    case StorageType::kI16:
      return "I16";
    case StorageType::kI8:
      return "I8";
    case StorageType::kU8:
      return "U8";
    case StorageType::kBool:
      return "BOOL";
  }
  return "?";
}

// Product of the sizes, 1 for a tensor of no dimensions; both parsers bound their shapes with
// checked_product before a tensor is made.
std::int64_t WeightTensor::numel() const noexcept {
  std::int64_t n = 1;
  for (std::int64_t d : shape) n *= d;
  return n;
}

// Checks against the strides of a row-major layout, starting from the last dimension. A dimension
// of size 1 is skipped, since its stride never moves an address; so shape {1, 4} with strides {7,
// 1} counts as contiguous.
bool WeightTensor::is_contiguous() const noexcept {
  std::int64_t expected = 1;
  for (std::size_t i = shape.size(); i-- > 0;) {
    if (shape[i] != 1 && strides[i] != expected) return false;
    expected *= shape[i];
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// safetensors: an 8-byte little-endian header length, a JSON header, then the tensor bytes.

std::vector<NamedWeight> parse_safetensors(std::span<const std::byte> bytes,
                                           const std::string& file) {
  // The first 8 bytes give the header's length, so a shorter file cannot hold one.
  if (bytes.size() < 8) fail(file, "is too short to hold a safetensors header");
  const std::uint64_t header_size = read_le(bytes.data(), 8);
  // Comparing with the bytes left after the length field, instead of adding 8 to header_size,
  // keeps a length near 2^64 from wrapping.
  if (header_size > bytes.size() - 8) {
    fail(file, "claims a header of " + std::to_string(header_size) + " bytes but holds " +
                   std::to_string(bytes.size()) + " bytes in all");
  }
  // The header is parsed into a JSON tree, so its length is capped to bound the memory that
  // parsing takes.
  if (header_size > kMaxSafetensorsHeader) {
    fail(file, "has a header of " + std::to_string(header_size) + " bytes, more than the " +
                   std::to_string(kMaxSafetensorsHeader) + " any model's header needs");
  }
  const std::string_view header_text(reinterpret_cast<const char*>(bytes.data() + 8),
                                     static_cast<std::size_t>(header_size));
  nlohmann::json header;
  try {
    header = nubo_host::parse_json(header_text);
  } catch (const nubo_host::JsonError& e) {
    fail(file, std::string("has a header that is ") + e.what());
  }
  if (!header.is_object()) fail(file, "has a header that is not a JSON object");
  // The optional "__metadata__" entry is checked for form, and then skipped like any other key
  // that is not a tensor.
  if (const auto metadata = header.find("__metadata__"); metadata != header.end()) {
    // The format's metadata is a flat map of strings to strings.
    bool flat = metadata->is_object();
    for (auto it = metadata->begin(); flat && it != metadata->end(); ++it) flat = it->is_string();
    if (!flat) fail(file, "has a \"__metadata__\" entry that is not a map of strings to strings");
  }
  // Tensor offsets count from the first byte after the header, not from the start of the file.
  const std::span<const std::byte> data = bytes.subspan(8 + header_size);
  std::vector<NamedWeight> out;
  // header.size() includes "__metadata__" when it is present, so at most one reserved place goes
  // unused.
  out.reserve(header.size());
  for (const auto& [name, entry] : header.items()) {
    if (name == "__metadata__") continue;
    const std::string where = "tensor " + shown(name);
    if (!entry.is_object()) fail(file, where + " is not described by an object");
    const auto dtype = entry.find("dtype");
    const auto shape = entry.find("shape");
    const auto offsets = entry.find("data_offsets");
    if (dtype == entry.end() || !dtype->is_string()) fail(file, where + " has no \"dtype\"");
    // get_ref is reached only after is_string has held, since it throws for a value of any other
    // type.
    const std::optional<StorageType> type = safetensors_type(dtype->get_ref<const std::string&>());
    if (!type) fail(file, where + " has the unsupported dtype " + shown(dtype->get<std::string>()));
    if (shape == entry.end() || !shape->is_array()) fail(file, where + " has no \"shape\" list");
    WeightTensor t;
    t.type = *type;
    for (const auto& d : *shape) {
      // Only a JSON number held as unsigned counts as a size: a negative, fractional or text entry
      // is refused here.
      if (!d.is_number_unsigned()) fail(file, where + " has a shape entry that is not a size");
      const auto v = d.get<std::uint64_t>();
      // Each dimension is capped before the cast, so it keeps its value as int64; checked_product
      // then caps the product of all of them.
      if (v > static_cast<std::uint64_t>(kMaxElements))
        fail(file, where + " has a shape too large");
      t.shape.push_back(static_cast<std::int64_t>(v));
    }
    const std::optional<std::int64_t> numel = checked_product(t.shape);
    if (!numel) fail(file, where + " has a shape too large");
    if (offsets == entry.end() || !offsets->is_array() || offsets->size() != 2 ||
        !(*offsets)[0].is_number_unsigned() || !(*offsets)[1].is_number_unsigned()) {
      fail(file, where + " has no \"data_offsets\" pair");
    }
    const auto begin = (*offsets)[0].get<std::uint64_t>();
    const auto end = (*offsets)[1].get<std::uint64_t>();
    // Testing begin > end first means the end - begin below cannot wrap.
    if (begin > end || end > data.size()) {
      fail(file, where + " lies at bytes [" + std::to_string(begin) + ", " + std::to_string(end) +
                     ") outside the " + std::to_string(data.size()) + " bytes of tensor data");
    }
    // numel is at most 2^48 and an element at most 8 bytes, so this product fits in 64 bits; for
    // example, an F16 tensor of shape {3, 4} needs exactly 24 bytes.
    const auto expected = static_cast<std::uint64_t>(*numel) * element_size(t.type);
    if (end - begin != expected) {
      fail(file, where + " has " + std::to_string(end - begin) +
                     " bytes where its dtype and shape "
                     "need " +
                     std::to_string(expected));
    }
    // safetensors packs each tensor in row-major order, so its strides follow from its shape
    // alone.
    t.strides = contiguous_strides(t.shape);
    // The span points into the caller's bytes and is valid only as long as they are.
    t.storage = data.subspan(begin, end - begin);
    out.emplace_back(name, std::move(t));
  }
  return out;
}

// Returns each tensor name paired with the name of its shard, copied out of the JSON in the order
// its object iterates.
std::vector<std::pair<std::string, std::string>> parse_safetensors_index(std::string_view text,
                                                                         const std::string& file) {
  nlohmann::json index;
  try {
    index = nubo_host::parse_json(text);
  } catch (const nubo_host::JsonError& e) {
    throw LoadError(file + " is " + e.what());
  }
  if (!index.is_object()) throw LoadError(file + " is not a JSON object");
  const auto map = index.find("weight_map");
  // An empty weight_map is refused as well, since it would name no shard to load.
  if (map == index.end() || !map->is_object() || map->empty()) {
    throw LoadError(file + " has no \"weight_map\" object naming the shard of each tensor");
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, shard] : map->items()) {
    if (!shard.is_string())
      throw LoadError(file + ": the shard of " + shown(name) + " is not a name");
    const auto& s = shard.get_ref<const std::string&>();
    // Shards are files beside the index: a name that climbs out of the folder or into another
    // one is refused, so a hostile index cannot make the loader read any other file.
    const bool plain = !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
                       s.find('\\') == std::string::npos && s.find('\0') == std::string::npos &&
                       s.size() > 12 && s.ends_with(".safetensors");
    // s.size() > 12 demands at least one character before the 12 of ".safetensors", so that suffix
    // alone is refused.
    if (!plain) {
      throw LoadError(file + ": the shard " + shown(s) + " of " + shown(name) +
                      " is not a .safetensors file name beside the index");
    }
    out.emplace_back(name, s);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The zip archive of torch.save: entries stored uncompressed under one top folder.

namespace {

// One stored entry: its full name in the archive and its bytes inside the mapped file.
struct ZipEntry {
  std::string name;
  std::span<const std::byte> data;
};

// Reads a zip's central directory from bytes in memory and returns the spans of stored entries,
// inflating nothing. Every fixed-width read goes through at(), which fails for any position past
// the end. file_ is held by reference, so the reader must not outlive the name it was given.
class ZipReader {
 public:
  ZipReader(std::span<const std::byte> bytes, const std::string& file) : b_(bytes), file_(file) {}

  std::vector<ZipEntry> entries() {
    // 22 bytes is the smallest end record, one with an empty comment.
    constexpr std::size_t kEocd = 22;
    if (b_.size() < kEocd) fail(file_, "is too short to be a zip archive");
    // The end record sits within the last 64 KiB (its comment's largest size) plus its own size.
    std::size_t eocd = std::string::npos;
    // The search starts at the last place a whole record fits and goes back at most 65535 bytes,
    // the longest comment; in a 100-byte file it looks at positions 78 down to 0.
    const std::size_t lowest = b_.size() > kEocd + 0xFFFF ? b_.size() - kEocd - 0xFFFF : 0;
    for (std::size_t p = b_.size() - kEocd + 1; p-- > lowest;) {
      // The end record's signature, read little-endian; the last match is taken, since the search
      // runs backwards.
      if (u32(p) == 0x06054b50) {
        eocd = p;
        break;
      }
    }
    if (eocd == std::string::npos) fail(file_, "is not a zip archive (no end record)");
    // Entry count, directory size and directory offset at their fixed places in the end record; a
    // field filled with all ones means the real value is in the zip64 end record.
    std::uint64_t count = u16(eocd + 10);
    std::uint64_t dir_size = u32(eocd + 12);
    std::uint64_t dir_offset = u32(eocd + 16);
    if (count == 0xFFFF || dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF) {
      // The zip64 locator is the 20 bytes just before the end record, and gives the zip64 record's
      // offset at its byte 8.
      if (eocd < 20 || u32(eocd - 20) != 0x07064b50) {
        fail(file_, "has a zip64 end record without its locator");
      }
      const std::uint64_t record = u64(eocd - 20 + 8);
      // The zip64 record must lie wholly in the file, with its last field, at byte 48, ending by
      // byte 56.
      if (record > b_.size() || b_.size() - record < 56 || u32(record) != 0x06064b50) {
        fail(file_, "has a zip64 locator that points outside the file");
      }
      count = u64(record + 32);
      dir_size = u64(record + 40);
      dir_offset = u64(record + 48);
    }
    // Checked by subtraction, so an offset and a size that add past 2^64 cannot wrap to a small
    // value.
    if (dir_offset > b_.size() || dir_size > b_.size() - dir_offset) {
      fail(file_, "has a central directory outside the file");
    }
    // Each directory record takes at least 46 bytes, which bounds the count a file can claim.
    if (count > dir_size / 46) fail(file_, "claims more entries than its directory can hold");
    std::vector<ZipEntry> out;
    // count is at most dir_size / 46, and dir_size at most the file's size, so this reservation
    // stays proportional to the file.
    out.reserve(count);
    std::size_t p = dir_offset;
    const std::size_t dir_end = dir_offset + dir_size;
    for (std::uint64_t i = 0; i < count; ++i) {
      // p stays within [dir_offset, dir_end], because each step advances only by a record whose
      // whole length was checked to fit, so dir_end - p cannot wrap.
      if (dir_end - p < 46 || u32(p) != 0x02014b50) fail(file_, "has a damaged central directory");
      // Fields of a directory record at fixed offsets: flags at 8, method at 10, sizes at 20 and
      // 24, name, extra and comment lengths at 28 to 32, and the local header's offset at 42.
      const std::uint16_t flags = u16(p + 8);
      const std::uint16_t method = u16(p + 10);
      std::uint64_t csize = u32(p + 20);
      std::uint64_t usize = u32(p + 24);
      const std::size_t name_len = u16(p + 28);
      const std::size_t extra_len = u16(p + 30);
      const std::size_t comment_len = u16(p + 32);
      std::uint64_t local = u32(p + 42);
      if (dir_end - p - 46 < name_len + extra_len + comment_len) {
        fail(file_, "has a damaged central directory");
      }
      // The name is copied as raw bytes and may hold any byte, which is why messages show it
      // through shown().
      std::string name(reinterpret_cast<const char*>(b_.data() + p + 46), name_len);
      // Sizes and offsets too large for 32 bits are in the zip64 extra field, in this order.
      std::size_t e = p + 46 + name_len;
      const std::size_t extra_end = e + extra_len;
      // Walks the extra field's blocks of id, length and data; a block whose length would run past
      // the field ends the walk instead of failing.
      while (extra_end - e >= 4) {
        const std::uint16_t id = u16(e);
        const std::size_t len = u16(e + 2);
        if (extra_end - e - 4 < len) break;
        // Block 0x0001 is the zip64 extra field of the zip format.
        if (id == 0x0001) {
          std::size_t q = e + 4;
          // Only the fields set to all ones in the record are present, and each takes 8 more bytes
          // inside this block, or the entry is refused.
          auto take = [&](std::uint64_t& field) {
            if (field != 0xFFFFFFFF) return;
            if (e + 4 + len - q < 8) fail(file_, "has a damaged zip64 field for " + shown(name));
            field = u64(q);
            q += 8;
          };
          take(usize);
          take(csize);
          take(local);
        }
        e += 4 + len;
      }
      if ((flags & 1) != 0) fail(file_, "has the encrypted entry " + shown(name));
      // Only method 0, stored, with equal sizes is accepted, so an entry's bytes can be used just
      // as they lie in the file.
      if (method != 0 || csize != usize) {
        fail(file_, "has the compressed entry " + shown(name) +
                        "; torch.save stores its entries uncompressed");
      }
      // The local header must be a whole 30 bytes inside the file and begin with its signature.
      if (local > b_.size() || b_.size() - local < 30 || u32(local) != 0x04034b50) {
        fail(file_, "has an entry " + shown(name) + " whose local header is missing");
      }
      // The data follows the local header's own name and extra lengths, which may differ from the
      // directory's; for example, a 20-byte name and no extra field put the data at local + 50.
      const std::uint64_t data = local + 30 + u16(local + 26) + u16(local + 28);
      if (data > b_.size() || usize > b_.size() - data) {
        fail(file_, "has an entry " + shown(name) + " that runs past the end of the file");
      }
      out.push_back({std::move(name), b_.subspan(data, usize)});
      // The next record follows this one's name, extra field and comment, whose total length was
      // checked above.
      p += 46 + name_len + extra_len + comment_len;
    }
    return out;
  }

 private:
  std::uint64_t u16(std::size_t p) const { return at(p, 2); }
  std::uint64_t u32(std::size_t p) const { return at(p, 4); }
  std::uint64_t u64(std::size_t p) const { return at(p, 8); }
  // Every fixed-width read is bounded here: a position at or near the end fails as a truncated
  // archive instead of reading past the bytes.
  std::uint64_t at(std::size_t p, std::size_t n) const {
    if (p > b_.size() || b_.size() - p < n) fail(file_, "is a truncated zip archive");
    return read_le(b_.data() + p, n);
  }

  std::span<const std::byte> b_;
  const std::string& file_;
};

// ---------------------------------------------------------------------------------------------
// The pickled state dict.

struct PValue;
// Values live in the unpickler's arena and point at each other: a hostile file may nest or
// link them in any shape, and nothing recurses over them or frees them one by one.
using PRef = PValue*;

// One value of the pickle machine, kept small: a state dict makes about ten of them per tensor.
struct PValue {
  // Only the kinds a state dict's pickle produces; kFloat keeps no value, since floats are read
  // but never used.
  enum class Kind : std::uint8_t {
    kNone,
    kBool,
    kInt,
    kFloat,
    kString,
    kTuple,
    kList,
    kDict,
    kGlobal,
    kStorage,
    kTensor
  };
  Kind kind = Kind::kNone;
  StorageType type = StorageType::kF32;  // storage: its element type
  std::int64_t integer = 0;              // int, bool; storage: its elements; tensor: its offset
  std::string_view text;    // string and storage key: bytes of the pickle; global: its name
  std::vector<PRef> items;  // tuple, list; dict as key, value, ...; tensor: storage, size, stride
};

// Maps a torch storage class, by its full dotted name, to its element type; any other name yields
// nothing.
std::optional<StorageType> storage_class(std::string_view global) {
  static const std::pair<std::string_view, StorageType> kClasses[] = {
      {"torch.FloatStorage", StorageType::kF32},     {"torch.HalfStorage", StorageType::kF16},
      {"torch.BFloat16Storage", StorageType::kBF16}, {"torch.DoubleStorage", StorageType::kF64},
      {"torch.LongStorage", StorageType::kI64},      {"torch.IntStorage", StorageType::kI32},
      {"torch.ShortStorage", StorageType::kI16},     {"torch.CharStorage", StorageType::kI8},
      {"torch.ByteStorage", StorageType::kU8},       {"torch.BoolStorage", StorageType::kBool}};
  for (const auto& [n, t] : kClasses) {
    if (n == global) return t;
  }
  return std::nullopt;
}

// Returns the name of an allowed global as a string of static storage, or nothing.
std::optional<std::string_view> allowed_global(std::string_view name) {
  static const std::string_view kAllowed[] = {"collections.OrderedDict",
                                              "torch._utils._rebuild_tensor_v2",
                                              "torch._utils._rebuild_parameter",
                                              "torch.FloatStorage",
                                              "torch.HalfStorage",
                                              "torch.BFloat16Storage",
                                              "torch.DoubleStorage",
                                              "torch.LongStorage",
                                              "torch.IntStorage",
                                              "torch.ShortStorage",
                                              "torch.CharStorage",
                                              "torch.ByteStorage",
                                              "torch.BoolStorage"};
  for (std::string_view n : kAllowed) {
    // The table's own view is returned, not `name`, so a global's text outlives the temporary
    // string it was matched from.
    if (n == name) return n;
  }
  return std::nullopt;
}

// Runs the pickle instructions a saved state dict uses, and nothing else, within bounds that a
// state dict never comes near: a pickle of at most kMaxPickle bytes, a stack of kMaxStack values
// and kMaxMarks open groups, and at most kHeldPerByte bytes held per byte of pickle (values,
// their lists, the stack and the memo) above a floor of kHeldFloor. Past any of them the file is
// refused before the memory is taken. A state dict's pickle is about 130 bytes per tensor, for
// which the machine holds about 8 or 9 bytes per byte.
class StateDictUnpickler {
 public:
  static constexpr std::size_t kMaxPickle = std::size_t{16} << 20;
  static constexpr std::size_t kMaxStack = std::size_t{1} << 14;
  static constexpr std::size_t kMaxMarks = 256;
  static constexpr std::size_t kHeldPerByte = 16;
  static constexpr std::size_t kHeldFloor = std::size_t{1} << 20;

  // The budget is fixed when the machine is made: for a 100,000-byte pickle it is 1,048,576 + 16 ×
  // 100,000 = 2,648,576 bytes.
  StateDictUnpickler(std::span<const std::byte> bytes, std::string file)
      : b_(bytes), file_(std::move(file)), budget_(kHeldFloor + kHeldPerByte * bytes.size()) {}

  PRef run() {
    // torch.save writes about 125 bytes of pickle per tensor: 16 MiB is over 100,000 tensors.
    if (b_.size() > kMaxPickle) bad("is larger than any saved state dict");
    // Each turn reads one instruction; running out of bytes fails in take(), so the loop ends only
    // at STOP or by failing.
    while (true) {
      const auto op = static_cast<std::uint8_t>(byte());
      switch (op) {
        case 0x80:  // PROTO
          // Protocols up to 5 are accepted; the number changes nothing in how the instructions
          // below are read.
          if (static_cast<std::uint8_t>(byte()) > 5) bad("uses an unknown pickle protocol");
          break;
        case 0x95:  // FRAME: a length hint only
          // The whole pickle is already in memory, so the frame's 8-byte length is skipped.
          take(8);
          break;
        case '.': {  // STOP
          PRef top = pop();
          // The result must be the only value left, with every group closed.
          if (!stack_.empty() || !marks_.empty()) bad("ends with values left over");
          return top;
        }
        case '(':
          // A mark records the stack depth where a group begins; the values above it belong to
          // that group.
          if (marks_.size() >= kMaxMarks) bad("opens more groups than a state dict does");
          grow(marks_, 1);
          marks_.push_back(stack_.size());
          break;
        case ')':
          // Every empty tuple is the one shared value, so this instruction takes no arena space.
          push(&empty_tuple_);
          break;
        case 't': {
          PRef t = make(PValue::Kind::kTuple);
          pop_mark_into(t->items);
          push(t);
          break;
        }
        case 0x85:
        case 0x86:
        case 0x87: {  // TUPLE1, TUPLE2, TUPLE3
          // 0x85 to 0x87 give tuples of 1 to 3 values, popped in reverse so that the one pushed
          // first lands first.
          const std::size_t n = op - 0x84U;
          PRef t = make(PValue::Kind::kTuple);
          grow(t->items, n);
          t->items.resize(n);
          for (std::size_t i = n; i-- > 0;) t->items[i] = pop();
          push(t);
          break;
        }
        case ']':
          push(make(PValue::Kind::kList));
          break;
        case '}':
          push(make(PValue::Kind::kDict));
          break;
        case 'a': {
          PRef v = pop();
          // The value comes off the stack first, so the list must lie directly below it.
          PRef list = list_top();
          grow(list->items, 1);
          list->items.push_back(v);
          break;
        }
        case 'e':
          append_mark_to(PValue::Kind::kList, "appends to something other than a list");
          break;
        case 's': {
          PRef value = pop();
          PRef key = pop();
          // The value is on top, the key below it, and the dict below both.
          PRef dict = dict_top();
          grow(dict->items, 2);
          dict->items.push_back(key);
          dict->items.push_back(value);
          break;
        }
        case 'u':
          append_mark_to(PValue::Kind::kDict, "sets an item of something other than a dictionary");
          break;
        case 'N':
          push(&none_);
          break;
        case 0x88:
          push(&true_);
          break;
        case 0x89:
          push(&false_);
          break;
        case 'K':
          // K and M read unsigned integers of 1 and 2 bytes; J reads a signed one of 4 bytes,
          // hence the cast through int32.
          push_int(static_cast<std::int64_t>(read_le(take(1), 1)));
          break;
        case 'M':
          push_int(static_cast<std::int64_t>(read_le(take(2), 2)));
          break;
        case 'J':
          push_int(static_cast<std::int32_t>(static_cast<std::uint32_t>(read_le(take(4), 4))));
          break;
        case 0x8a: {  // LONG1: a little-endian two's-complement integer of n bytes
          const auto n = static_cast<std::size_t>(read_le(take(1), 1));
          if (n > 8) bad("holds an integer too large for a tensor size");
          const std::byte* p = take(n);
          std::uint64_t v = read_le(p, n);
          // Sign-extends a short negative: n = 2 with bytes 0xff 0xff reads as 0xffff, whose top
          // bit is set, so the upper bytes fill with ones and the value is -1. n = 0 gives 0, and
          // n = 8 needs no extension.
          if (n > 0 && n < 8 && (static_cast<std::uint8_t>(p[n - 1]) & 0x80) != 0) {
            v |= ~std::uint64_t{0} << (8 * n);
          }
          push_int(static_cast<std::int64_t>(v));
          break;
        }
        case 'G':
          take(8);
          // The 8 bytes of a float are skipped, since no part of a state dict this reader keeps
          // depends on one.
          push(make(PValue::Kind::kFloat));
          break;
        case 'X':  // BINUNICODE
          // The 4-byte length may name up to 4 GiB; push_string checks it against the bytes that
          // remain.
          push_string(read_le(take(4), 4));
          break;
        case 0x8c:  // SHORT_BINUNICODE
          push_string(read_le(take(1), 1));
          break;
        case 'c': {  // GLOBAL "module\nname\n"
          const std::string_view module = line();
          const std::string_view name = line();
          // The module and name are two lines ending in newlines, joined with a dot and checked
          // against the allowed globals before any value is made.
          push_global(std::string(module) + "." + std::string(name));
          break;
        }
        case 0x93: {  // STACK_GLOBAL
          PRef name = pop();
          PRef module = pop();
          if (name->kind != PValue::Kind::kString || module->kind != PValue::Kind::kString) {
            bad("names a global by something other than text");
          }
          // 400 bytes bounds the temporary name built below; no allowed global comes near that
          // length.
          if (module->text.size() + name->text.size() > 400) bad("names a global that is too long");
          push_global(std::string(module->text) + "." + std::string(name->text));
          break;
        }
        case 'q':
          // BINPUT and LONG_BINPUT store the top of the stack under an index they give, and
          // MEMOIZE under the next free one.
          remember(static_cast<std::size_t>(read_le(take(1), 1)));
          break;
        case 'r':
          remember(static_cast<std::size_t>(read_le(take(4), 4)));
          break;
        case 0x94:  // MEMOIZE
          remember(memo_.size());
          break;
        case 'h':
          // BINGET and LONG_BINGET push a stored value again; the same value may then be reached
          // from several places.
          push(memo(static_cast<std::size_t>(read_le(take(1), 1))));
          break;
        case 'j':
          push(memo(static_cast<std::size_t>(read_le(take(4), 4))));
          break;
        case 'Q': {  // BINPERSID
          PRef id = pop();
          // A persistent id names a storage record inside the zip; storage() checks its form and
          // makes a value for it, without touching the storage's bytes.
          push(storage(*id));
          break;
        }
        case 'R': {  // REDUCE
          PRef args = pop();
          PRef callable = pop();
          // Only the calls reduce() knows are carried out; any other callable is refused there.
          push(reduce(*callable, *args));
          break;
        }
        case 'b': {  // BUILD: an ordered dict's attributes (its `_metadata`) are not needed
          pop();
          // The state itself is dropped, and the target stays on the stack unchanged.
          const PRef& target = top();
          if (target->kind != PValue::Kind::kDict && target->kind != PValue::Kind::kTensor) {
            bad("sets the state of something other than a dictionary or tensor");
          }
          break;
        }
        default:
          bad("uses the pickle instruction 0x" + hex(op) +
              ", which a saved state dict never needs");
      }
    }
  }

  // Returns the sizes of a tuple of integers that reduce() accepted as a tensor's size or stride.
  static std::vector<std::int64_t> sizes(const PValue& tuple) {
    // check_sizes has accepted every item as an int or bool, so each item's `integer` holds its
    // size.
    std::vector<std::int64_t> out;
    out.reserve(tuple.items.size());
    for (const PRef item : tuple.items) out.push_back(item->integer);
    return out;
  }

 private:
  [[noreturn]] void bad(const std::string& what) const {
    fail(file_, "holds a state dict that " + what);
  }
  static std::string hex(std::uint8_t v) {
    const char* digits = "0123456789abcdef";
    // Two lowercase hex digits, so 0x4f gives "4f".
    return {digits[v >> 4], digits[v & 15]};
  }

  static PValue constant(PValue::Kind kind, std::int64_t integer) {
    PValue v;
    v.kind = kind;
    v.integer = integer;
    return v;
  }

  // Counts `bytes` more as held, refusing the file when that passes its budget.
  void hold(std::size_t bytes) {
    // Compared as budget_ - held_ so the sum cannot overflow; held_ never passes budget_.
    if (bytes > budget_ - held_) bad("needs more memory than a saved state dict of its size");
    held_ += bytes;
  }
  // Returns what the allocator takes for `bytes`: its header, rounded up to 16 bytes.
  static std::size_t allocated(std::size_t bytes) {
    // A 24-byte request counts as (24 + 8 + 15) / 16 × 16 = 32 bytes, and a request of 0 counts as
    // nothing.
    return bytes == 0 ? 0 : (bytes + 8 + 15) / 16 * 16;
  }
  // Makes room for `more` elements in `v`, counting the new buffer before it is allocated and
  // while the old one is still there.
  template <class V>
  void grow(V& v, std::size_t more) {
    // Growth at least doubles, as vectors do: a vector of 8 pointers at capacity 8 that needs 1
    // more asks for 16, counting 144 bytes held before the old 80 are let go.
    if (v.capacity() - v.size() >= more) return;
    const std::size_t element = sizeof(typename V::value_type);
    const std::size_t capacity = std::max(v.size() + more, 2 * v.capacity());
    const std::size_t before = allocated(v.capacity() * element);
    hold(allocated(capacity * element));
    v.reserve(capacity);
    held_ -= before;
  }

  std::byte byte() { return *take(1); }
  const std::byte* take(std::size_t n) {
    // Compared as b_.size() - pos_ so a huge n cannot wrap; pos_ never passes b_.size().
    if (b_.size() - pos_ < n) bad("is cut short");
    const std::byte* p = b_.data() + pos_;
    pos_ += n;
    return p;
  }
  std::string_view line() {
    const std::size_t start = pos_;
    // The newline is read but left out of the returned view; a line longer than about 200 bytes is
    // refused.
    while (static_cast<char>(byte()) != '\n') {
      if (pos_ - start > 200) bad("names a global that is too long");
    }
    return {reinterpret_cast<const char*>(b_.data() + start), pos_ - start - 1};
  }

  PRef make(PValue::Kind kind) {
    // The arena's blocks hold whole values; a value's share of a block's header is small.
    hold(sizeof(PValue) + 8);
    // A deque never moves its elements as it grows, so every PRef into values_ stays valid while
    // the machine runs.
    PRef v = &values_.emplace_back();
    v->kind = kind;
    return v;
  }
  void push(PRef v) {
    // Every push is bounded in count here and in memory by grow().
    if (stack_.size() >= kMaxStack) bad("holds more values at once than a state dict does");
    grow(stack_, 1);
    stack_.push_back(v);
  }
  void push_int(std::int64_t i) {
    // Sizes, strides and offsets are mostly small: those share one value each.
    if (i >= 0 && i < static_cast<std::int64_t>(small_ints_.size())) {
      auto& shared = small_ints_[static_cast<std::size_t>(i)];
      if (shared == nullptr) {
        shared = make(PValue::Kind::kInt);
        shared->integer = i;
      }
      push(shared);
      return;
    }
    PRef v = make(PValue::Kind::kInt);
    v->integer = i;
    push(v);
  }
  void push_string(std::uint64_t size) {
    // The length comes from the file, so it is checked against the bytes left; the text is a view
    // into the pickle, not a copy.
    if (size > b_.size() - pos_) bad("holds a string longer than the file");
    const std::byte* p = take(static_cast<std::size_t>(size));
    PRef v = make(PValue::Kind::kString);
    v->text = std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(size));
    push(v);
  }
  void push_global(const std::string& name) {
    const std::optional<std::string_view> known = allowed_global(name);
    // Only globals on the allowed list become values; any other name fails here, before anything
    // is called.
    if (!known) bad("calls " + shown(name) + ", which a saved state dict never needs");
    PRef v = make(PValue::Kind::kGlobal);
    v->text = *known;
    push(v);
  }
  PRef pop() {
    // A value below the last mark belongs to an enclosing level, so an instruction inside the
    // group may not pop it.
    if (stack_.empty() || (!marks_.empty() && stack_.size() == marks_.back())) {
      bad("takes a value from an empty stack");
    }
    PRef v = stack_.back();
    stack_.pop_back();
    return v;
  }
  const PRef& top() const {
    if (stack_.empty()) bad("takes a value from an empty stack");
    return stack_.back();
  }
  // Moves the values above the last mark into `out` and closes the mark.
  void pop_mark_into(std::vector<PRef>& out) {
    if (marks_.empty()) bad("closes a group it never opened");
    const std::size_t at = marks_.back();
    marks_.pop_back();
    // The values moved are counted before `out` grows; the stack then shrinks back to the mark.
    grow(out, stack_.size() - at);
    out.insert(out.end(), stack_.begin() + static_cast<std::ptrdiff_t>(at), stack_.end());
    stack_.resize(at);
  }
  // APPENDS and SETITEMS: the values above the last mark go into the list or dict below it.
  void append_mark_to(PValue::Kind kind, const char* wrong_kind) {
    if (marks_.empty()) bad("closes a group it never opened");
    const std::size_t at = marks_.back();
    // The target lies just below the mark; at == 0 means the mark is at the bottom, with nothing
    // under it.
    if (at == 0 || stack_[at - 1]->kind != kind) bad(wrong_kind);
    // SETITEMS takes keys and values in pairs, so an odd count above the mark leaves a key without
    // a value.
    if (kind == PValue::Kind::kDict && (stack_.size() - at) % 2 != 0) {
      bad("sets a dictionary item without a value");
    }
    // The values above the mark move into the target, which itself stays on the stack.
    pop_mark_into(stack_[at - 1]->items);
  }
  PRef list_top() const {
    const PRef& t = top();
    if (t->kind != PValue::Kind::kList) bad("appends to something other than a list");
    return t;
  }
  PRef dict_top() const {
    const PRef& t = top();
    if (t->kind != PValue::Kind::kDict) bad("sets an item of something other than a dictionary");
    return t;
  }
  // The memo is dense: torch.save numbers what it stores 0, 1, 2, ... in order.
  void remember(std::size_t index) {
    // An index equal to the memo's size appends, and a smaller one replaces; a larger one would
    // leave a gap, so it is refused.
    if (index > memo_.size()) bad("stores a value under an index torch.save never uses");
    if (index == memo_.size()) {
      grow(memo_, 1);
      memo_.push_back(top());
    } else {
      memo_[index] = top();
    }
  }
  PRef memo(std::size_t index) const {
    if (index >= memo_.size()) bad("refers to a value it never stored");
    return memo_[index];
  }

  static std::optional<std::int64_t> int_of(const PValue& v) {
    // Booleans count as integers, as they do in Python.
    if (v.kind == PValue::Kind::kInt || v.kind == PValue::Kind::kBool) return v.integer;
    return std::nullopt;
  }
  void check_sizes(const PValue& v, const char* what) const {
    if (v.kind != PValue::Kind::kTuple)
      bad(std::string("gives a tensor ") + what + " that is not a tuple");
    for (const PRef item : v.items) {
      const auto i = int_of(*item);
      // Each entry must be a whole number from 0 to kMaxElements, so later products and casts
      // start from checked values.
      if (!i || *i < 0 || *i > kMaxElements) {
        bad(std::string("gives a tensor ") + what + " that is not a list of sizes");
      }
    }
  }

  // ('storage', <storage class>, key, location, numel)
  PRef storage(const PValue& id) {
    // Every item's kind is checked before any is read, so the text and integer used below are the
    // ones those kinds carry.
    if (id.kind != PValue::Kind::kTuple || id.items.size() != 5 ||
        id.items[0]->kind != PValue::Kind::kString || id.items[0]->text != "storage" ||
        id.items[1]->kind != PValue::Kind::kGlobal || id.items[2]->kind != PValue::Kind::kString ||
        id.items[3]->kind != PValue::Kind::kString || !int_of(*id.items[4])) {
      bad("refers to a storage in a form torch.save does not write");
    }
    const auto type = storage_class(id.items[1]->text);
    if (!type) bad("refers to a storage of the class " + shown(id.items[1]->text));
    const std::int64_t numel = *int_of(*id.items[4]);
    if (numel < 0 || numel > kMaxElements) bad("gives a storage an impossible size");
    PRef v = make(PValue::Kind::kStorage);
    v->type = *type;
    // The key names the archive entry data/<key>, which parse_torch_zip later finds and matches
    // against numel.
    v->text = id.items[2]->text;
    v->integer = numel;
    return v;
  }

  PRef reduce(const PValue& callable, const PValue& args) {
    if (callable.kind != PValue::Kind::kGlobal || args.kind != PValue::Kind::kTuple) {
      bad("calls something other than a known global");
    }
    if (callable.text == "collections.OrderedDict") {
      // OrderedDict() is called with no arguments and gives an empty dict, which later SETITEMS
      // fill.
      if (!args.items.empty()) bad("builds an ordered dictionary from arguments");
      return make(PValue::Kind::kDict);
    }
    if (callable.text == "torch._utils._rebuild_parameter") {
      if (args.items.size() < 1 || args.items[0]->kind != PValue::Kind::kTensor) {
        bad("rebuilds a parameter from something other than a tensor");
      }
      // A parameter stands for the tensor inside it; the other arguments, such as requires_grad,
      // are ignored.
      return args.items[0];
    }
    if (callable.text == "torch._utils._rebuild_tensor_v2") {
      // (storage, storage_offset, size, stride, requires_grad, backward_hooks[, metadata])
      if (args.items.size() < 4 || args.items[0]->kind != PValue::Kind::kStorage ||
          !int_of(*args.items[1])) {
        bad("rebuilds a tensor from arguments torch.save does not write");
      }
      check_sizes(*args.items[2], "size");
      check_sizes(*args.items[3], "stride");
      // view_fits indexes strides by shape, so their counts must match.
      if (args.items[2]->items.size() != args.items[3]->items.size()) {
        bad("gives a tensor as many strides as sizes");
      }
      PRef v = make(PValue::Kind::kTensor);
      grow(v->items, 3);
      v->items = {args.items[0], args.items[2], args.items[3]};
      // The storage offset, in elements, is kept unchecked here and bounded later by view_fits.
      v->integer = *int_of(*args.items[1]);
      return v;
    }
    // A known global used as the callable of REDUCE in any other way is refused.
    bad("calls " + shown(callable.text) + " in a way a saved state dict never does");
  }

  std::span<const std::byte> b_;
  std::string file_;
  std::size_t pos_ = 0;
  std::size_t budget_;
  std::size_t held_ = 0;
  std::vector<PRef> stack_;
  std::vector<std::size_t> marks_;
  std::vector<PRef> memo_;
  // The arena owning every value the machine makes; everything run() returns lives only as long as
  // the unpickler.
  std::deque<PValue> values_;
  // Values that are never changed once made, shared by every instruction that makes them.
  PValue none_ = constant(PValue::Kind::kNone, 0);
  PValue true_ = constant(PValue::Kind::kBool, 1);
  PValue false_ = constant(PValue::Kind::kBool, 0);
  PValue empty_tuple_ = constant(PValue::Kind::kTuple, 0);
  // Empty slots until push_int first makes the value for that integer.
  std::array<PRef, 256> small_ints_{};
};

// Checks that `t` addresses only elements inside its storage, and no more elements than the
// storage holds (so a stride of 0 cannot make a small file stand for a huge tensor).
bool view_fits(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides,
               std::int64_t offset, std::int64_t storage_numel) {
  // A negative offset never addresses storage.
  if (offset < 0) return false;
  const std::optional<std::int64_t> numel = checked_product(shape);
  if (!numel) return false;
  // An empty tensor addresses nothing, so only its offset must lie within the storage or at its
  // end.
  if (*numel == 0) return offset <= storage_numel;
  if (*numel > storage_numel) return false;
  // A tensor of no dimensions is one element at the offset.
  if (offset >= storage_numel) return false;
  std::int64_t last = offset;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (strides[i] < 0 || strides[i] > kMaxElements) return false;
    // The furthest element is the offset plus each (size - 1) × stride; shape {2, 3} with strides
    // {3, 1} at offset 0 reaches 3 and then 5, fitting a storage of 6 elements but not one of 5.
    last += (shape[i] - 1) * strides[i];
    if (last >= storage_numel) return false;
  }
  return true;
}

}  // namespace

std::vector<NamedWeight> parse_torch_zip(std::span<const std::byte> bytes,
                                         const std::string& file) {
  // The entries' spans point into `bytes`, as do the weights returned, which are views of the
  // file, not copies.
  std::vector<ZipEntry> entries = ZipReader(bytes, file).entries();
  if (entries.empty()) fail(file, "is an empty zip archive");
  // Every entry sits under one top folder, whose name torch.save takes from the file's name.
  const std::string& first = entries.front().name;
  const std::size_t slash = first.find('/');
  if (slash == std::string::npos) fail(file, "is not an archive torch.save writes (no top folder)");
  // "archive/data.pkl" gives the prefix "archive/", and entries are then keyed by the rest of
  // their names.
  const std::string prefix = first.substr(0, slash + 1);
  // A transparent comparator lets lookups by literal or string_view skip building a std::string
  // key.
  std::map<std::string, std::span<const std::byte>, std::less<>> by_name;
  for (const ZipEntry& e : entries) {
    if (!e.name.starts_with(prefix)) fail(file, "holds entries under more than one top folder");
    if (!by_name.emplace(e.name.substr(prefix.size()), e.data).second) {
      fail(file, "holds the entry " + shown(e.name) + " twice");
    }
  }
  // A missing byteorder entry is taken as little-endian; only an entry reading exactly "little" is
  // accepted.
  if (auto order = by_name.find("byteorder"); order != by_name.end()) {
    const std::string_view text(reinterpret_cast<const char*>(order->second.data()),
                                order->second.size());
    if (text != "little") fail(file, "was written on a big-endian machine");
  }
  const auto pickle = by_name.find("data.pkl");
  if (pickle == by_name.end()) fail(file, "has no data.pkl: it is not a saved state dict");
  StateDictUnpickler unpickler(pickle->second, file);
  // root and everything reached from it live in the unpickler's arena, so they are used only
  // within this function; names are copied into strings before returning.
  const PValue* root = unpickler.run();
  if (root->kind != PValue::Kind::kDict) fail(file, "holds something other than a state dict");

  std::vector<NamedWeight> out;
  std::unordered_set<std::string_view> names;
  // Dict items alternate key and value; any pair other than a text key with a tensor value is
  // skipped, not refused.
  for (std::size_t i = 0; i + 1 < root->items.size(); i += 2) {
    const PValue& key = *root->items[i];
    const PValue& value = *root->items[i + 1];
    if (key.kind != PValue::Kind::kString || value.kind != PValue::Kind::kTensor) continue;
    const PValue& storage_ref = *value.items[0];
    const std::string where = "tensor " + shown(key.text);
    // The views in `names` point into the pickle bytes, which outlive this loop.
    if (!names.insert(key.text).second) fail(file, "names " + where + " twice");
    const auto storage = by_name.find("data/" + std::string(storage_ref.text));
    if (storage == by_name.end()) {
      fail(file, where + " refers to the storage " + shown(storage_ref.text) + ", which it lacks");
    }
    const auto size = element_size(storage_ref.type);
    // The storage's element count is at most 2^48 and an element at most 8 bytes, so this fits in
    // 64 bits.
    const auto expected = static_cast<std::uint64_t>(storage_ref.integer) * size;
    if (storage->second.size() != expected) {
      fail(file, where + " refers to a storage of " + std::to_string(storage_ref.integer) +
                     " elements held in " + std::to_string(storage->second.size()) + " bytes");
    }
    std::vector<std::int64_t> shape = StateDictUnpickler::sizes(*value.items[1]);
    std::vector<std::int64_t> strides = StateDictUnpickler::sizes(*value.items[2]);
    // The storage's bytes were matched to its element count above, so a view that fits counts
    // elements the entry really holds.
    if (!view_fits(shape, strides, value.integer, storage_ref.integer)) {
      fail(file, where + " addresses elements outside its storage");
    }
    out.emplace_back(std::string(key.text), WeightTensor{.type = storage_ref.type,
                                                         .shape = std::move(shape),
                                                         .strides = std::move(strides),
                                                         .offset = value.integer,
                                                         .storage = storage->second});
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

struct WeightFiles::Mapping {
  // One open weight file and its read-only mapping, shared through shared_ptr by WeightFiles; the
  // path is kept for messages.
  std::string path;
  int fd = -1;  // kept open: tensors are read from the file, not through the mapping
  void* address = nullptr;
  std::size_t size = 0;

  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    // An empty file was never mapped, so only a real address is unmapped.
    if (address != nullptr) ::munmap(address, size);
    if (fd >= 0) ::close(fd);
  }
  std::span<const std::byte> bytes() const {
    return {static_cast<const std::byte*>(address), size};
  }
  // Tells whether a storage span begins inside this mapping; an empty file has no address and
  // holds nothing.
  bool holds(const std::byte* p) const {
    const auto* begin = static_cast<const std::byte*>(address);
    return address != nullptr && p >= begin && p < begin + size;
  }

  static std::shared_ptr<const Mapping> open(const std::filesystem::path& path) {
    auto mapping = std::make_shared<Mapping>();
    mapping->path = path.string();
    mapping->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (mapping->fd < 0) throw LoadError("cannot read the weight file " + mapping->path);
    struct stat st {};
    const bool ok = ::fstat(mapping->fd, &st) == 0 && S_ISREG(st.st_mode);
    // An empty file is not mapped, since mmap refuses a length of 0, and gives an empty span.
    if (ok && st.st_size > 0) {
      void* address = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE,
                             mapping->fd, 0);
      if (address != MAP_FAILED) {
        mapping->address = address;
        mapping->size = static_cast<std::size_t>(st.st_size);
      }
    }
    // Failing fstat, a file that is not regular, or a failed mmap all end the load; the destructor
    // closes the descriptor.
    if (!ok || (st.st_size > 0 && mapping->address == nullptr)) {
      throw LoadError("cannot read the weight file " + mapping->path);
    }
    return mapping;
  }

  // Reads `dest.size()` bytes at `offset` of the file into `dest`.
  void read(std::size_t offset, std::span<std::byte> dest) const {
    // pread may return fewer bytes than asked, so it is called until the span is filled; an
    // interrupted call is retried, and end of file or an error fails the load.
    std::size_t done = 0;
    while (done < dest.size()) {
      const ssize_t n =
          ::pread(fd, dest.data() + done, dest.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw LoadError("cannot read the weight file " + path);
      done += static_cast<std::size_t>(n);
    }
  }
};

std::optional<WeightFiles> WeightFiles::read(const std::filesystem::path& dir) {
  std::error_code ec;
  // Errors are kept in ec and read as the file being absent.
  auto exists = [&](const char* name) { return std::filesystem::is_regular_file(dir / name, ec); };
  WeightFiles out;
  // Maps one file, parses it with `parse`, and records it only then, so a failing file adds
  // nothing to `out`.
  auto add = [&](const std::filesystem::path& path, auto parse) {
    const std::string name = path.string();
    auto mapping = Mapping::open(path);
    std::vector<NamedWeight> tensors;
    try {
      tensors = parse(mapping->bytes(), name);
    } catch (const LoadError&) {
      throw;
    } catch (const std::exception&) {
      // A reader fault on a hostile file must still surface as a load failure of that file.
      throw LoadError("the weight file " + name + " cannot be read");
    }
    out.files_.push_back(name);
    out.mappings_.push_back(std::move(mapping));
    for (auto& t : tensors) {
      out.tensors_.push_back(std::move(t));
      // tensor_file_ runs parallel to tensors_, giving each tensor the index of its file in
      // files_.
      out.tensor_file_.push_back(out.files_.size() - 1);
    }
  };
  std::vector<std::pair<std::string, std::string>> index_map;
  std::string index_file;
  // A single model.safetensors wins over an index, and either wins over pytorch_model.bin; no
  // weight file at all yields nothing instead of an error.
  if (exists("model.safetensors")) {
    add(dir / "model.safetensors", parse_safetensors);
  } else if (exists("model.safetensors.index.json")) {
    const std::filesystem::path index = dir / "model.safetensors.index.json";
    index_file = index.string();
    // This mapping is dropped at the end of the branch, which is allowed because index_map holds
    // copies of the names.
    auto mapping = Mapping::open(index);
    const auto bytes = mapping->bytes();
    index_map = parse_safetensors_index(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), index_file);
    // The index goes first in files_, so file_of's fallback names it.
    out.files_.push_back(index_file);
    // Each shard once, in the order the index first names it.
    std::vector<std::string_view> shards;
    // Views into index_map, which outlives both loops.
    std::unordered_set<std::string_view> seen_shards;
    for (const auto& [name, shard] : index_map) {
      if (seen_shards.insert(shard).second) shards.push_back(shard);
    }
    for (const std::string_view shard : shards) {
      // A shard given as a symbolic link (as hub caches lay folders out) is followed.
      if (!std::filesystem::is_regular_file(dir / shard, ec)) {
        throw LoadError(index_file + " names the shard " + shown(shard) +
                        ", which the folder lacks");
      }
      add(dir / shard, parse_safetensors);
    }
  } else if (exists("pytorch_model.bin")) {
    add(dir / "pytorch_model.bin", parse_torch_zip);
  } else {
    return std::nullopt;
  }
  // by_name_ holds tensor indices sorted by name; the stable sort keeps equal names in load order
  // for the duplicate check below.
  out.by_name_.resize(out.tensors_.size());
  for (std::size_t i = 0; i < out.by_name_.size(); ++i) out.by_name_[i] = i;
  std::stable_sort(out.by_name_.begin(), out.by_name_.end(), [&](std::size_t a, std::size_t b) {
    return out.tensors_[a].first < out.tensors_[b].first;
  });
  // After sorting, equal names sit side by side, so comparing neighbours finds every duplicate.
  for (std::size_t i = 1; i < out.by_name_.size(); ++i) {
    const std::string& name = out.tensors_[out.by_name_[i]].first;
    if (name == out.tensors_[out.by_name_[i - 1]].first) {
      throw LoadError("the weights of " + dir.string() + " hold the tensor " + shown(name) +
                      " twice");
    }
  }
  for (const auto& [name, shard] : index_map) {
    const WeightTensor* t = out.find(name);
    // The path is built from dir and shard just as add() named the shard, so the two strings match
    // exactly when the tensor came from that shard.
    if (t == nullptr || out.file_of(name) != (dir / shard).string()) {
      throw LoadError(index_file + " puts the tensor " + shown(name) + " in " + shown(shard) +
                      ", which does not hold it");
    }
  }
  return out;
}

// Binary search over the sorted indices; an absent name yields nothing.
std::optional<std::size_t> WeightFiles::index_of(std::string_view name) const noexcept {
  const auto it =
      std::lower_bound(by_name_.begin(), by_name_.end(), name,
                       [&](std::size_t i, std::string_view n) { return tensors_[i].first < n; });
  if (it == by_name_.end() || tensors_[*it].first != name) return std::nullopt;
  return *it;
}

const WeightTensor* WeightFiles::find(std::string_view name) const noexcept {
  const std::optional<std::size_t> i = index_of(name);
  return i ? &tensors_[*i].second : nullptr;
}

const std::string& WeightFiles::file_of(std::string_view name) const noexcept {
  const std::optional<std::size_t> i = index_of(name);
  // For an unknown name, the first file listed is returned.
  return i ? files_[tensor_file_[*i]] : files_.front();
}

void WeightFiles::read_storage(const WeightTensor& tensor, std::size_t begin,
                               std::span<std::byte> dest) const {
  // Checked by subtraction, so begin + dest.size() cannot wrap.
  if (begin > tensor.storage.size() || dest.size() > tensor.storage.size() - begin) {
    throw std::out_of_range("a read past the storage of a weight tensor");
  }
  // Storage inside a mapping is read from the file with pread through the open descriptor, using
  // its offset within the mapping.
  for (const auto& mapping : mappings_) {
    if (mapping->holds(tensor.storage.data())) {
      const auto offset = static_cast<std::size_t>(tensor.storage.data() -
                                                   static_cast<const std::byte*>(mapping->address));
      mapping->read(offset + begin, dest);
      return;
    }
  }
  // Storage outside every mapping is copied directly from memory.
  if (!dest.empty()) std::memcpy(dest.data(), tensor.storage.data() + begin, dest.size());
}

}  // namespace nubo_transformers
