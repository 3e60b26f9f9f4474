/*
 * Builds the archive torch.save writes without libtorch. Pickler appends pickle protocol 2 opcodes
 * to a string and numbers each memoized value in order. torch_save_pickle uses it to describe an
 * OrderedDict whose tensors point at storage key i. write_torch_save stores that pickle, one raw
 * entry per tensor and a version entry in an uncompressed zip with a central directory. Storage
 * key i and entry archive/data/i both come from the tensor's index.
 */
#include "testing/torch_save.hpp"

#include <stdexcept>

namespace nubo_testing {

namespace {

// Returns the low n bytes of v, least significant first: le(258, 2) gives 0x02 0x01.
std::string le(std::uint64_t v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

class Pickler {
 public:
  std::string out = std::string("\x80\x02", 2);

  // Stores the value just written under the next memo index.
  std::size_t put() {
    const std::size_t index = next_++;
    out += index < 256 ? "q" + le(index, 1) : "r" + le(index, 4);
    return index;
  }
  void get(std::size_t index) { out += index < 256 ? "h" + le(index, 1) : "j" + le(index, 4); }
  // Picks the shortest form: one byte for 0 to 255, two bytes up to 65535, four signed bytes
  // within int32, otherwise an 8-byte long. Example: 300 becomes "M" 0x2C 0x01, and -1 becomes "J"
  // with four 0xFF bytes.
  void integer(std::int64_t v) {
    if (v >= 0 && v < 256) {
      out += "K" + le(static_cast<std::uint64_t>(v), 1);
    } else if (v >= 0 && v < 65536) {
      out += "M" + le(static_cast<std::uint64_t>(v), 2);
    } else if (v >= INT32_MIN && v <= INT32_MAX) {
      out += "J" + le(static_cast<std::uint64_t>(v), 4);
    } else {
      out += "\x8a\x08" + le(static_cast<std::uint64_t>(v), 8);
    }
  }
  void string(std::string_view s) {
    out += "X" + le(s.size(), 4);
    out += s;
  }
  // A string or global written once and fetched from the memo after that.
  void shared(std::size_t& index, const std::string& first_form) {
    // The caller's index stays kNone until the first write. Later calls emit only a memo fetch.
    if (index != kNone) {
      get(index);
      return;
    }
    out += first_form;
    index = put();
  }
  void sizes(const std::vector<std::int64_t>& values) {
    // The empty tuple is written without being memoized. One to three values use the short tuple
    // opcodes, and more use a mark with a closing tuple.
    if (values.empty()) {
      out += ")";
      return;
    }
    if (values.size() > 3) out += "(";
    for (std::int64_t v : values) integer(v);
    out += values.size() == 1   ? "\x85"
           : values.size() == 2 ? "\x86"
           : values.size() == 3 ? "\x87"
                                : "t";
    put();
  }

  static constexpr std::size_t kNone = ~std::size_t{0};

 private:
  std::size_t next_ = 0;
};

}  // namespace

std::string torch_save_pickle(const std::vector<SavedTensor>& tensors) {
  Pickler p;
  p.out += "ccollections\nOrderedDict\n";
  const std::size_t ordered_dict = p.put();
  p.out += ")R";
  p.put();
  std::size_t rebuild = Pickler::kNone, storage = Pickler::kNone, floats = Pickler::kNone,
              cpu = Pickler::kNone;
  // Items go in batches of 1,000, so 2,500 tensors make batches of 1,000, 1,000 and 500. A
  // one-item batch uses a single set-item and larger ones a mark with set-items. An empty list
  // leaves the OrderedDict empty.
  for (std::size_t first = 0; first < tensors.size(); first += 1000) {
    const std::size_t last = std::min(tensors.size(), first + 1000);
    if (last - first > 1) p.out += "(";
    for (std::size_t i = first; i < last; ++i) {
      const SavedTensor& t = tensors[i];
      std::int64_t numel = 1;
      for (std::int64_t d : t.shape) numel *= d;
      // An empty shape gives numel 1, a scalar needing 4 bytes.
      if (static_cast<std::uint64_t>(numel) * 4 != t.bytes.size()) {
        throw std::invalid_argument("a saved tensor's bytes do not match its shape");
      }
      std::vector<std::int64_t> strides(t.shape.size(), 1);
      // Row-major strides: shape {2, 3} gives {3, 1}.
      for (std::size_t d = t.shape.size(); d-- > 1;) strides[d - 1] = strides[d] * t.shape[d];
      p.string(t.name);
      p.put();
      p.shared(rebuild, "ctorch._utils\n_rebuild_tensor_v2\n");
      // The persistent id is the tuple ("storage", FloatStorage, key i, "cpu", numel) consumed by
      // "Q". Storage offset 0, sizes, strides, False and an empty OrderedDict from the memoized
      // class follow, and "R" calls the rebuild function on them.
      p.out += "((";
      p.shared(storage, "X" + std::string("\x07\x00\x00\x00", 4) + "storage");
      p.shared(floats, "ctorch\nFloatStorage\n");
      p.string(std::to_string(i));
      p.put();
      p.shared(cpu, "X" + std::string("\x03\x00\x00\x00", 4) + "cpu");
      p.integer(numel);
      p.out += "t";
      p.put();
      p.out += "Q";
      p.integer(0);
      p.sizes(t.shape);
      p.sizes(strides);
      p.out += "\x89";
      p.get(ordered_dict);
      p.out += ")R";
      p.put();
      p.out += "t";
      p.put();
      p.out += "R";
      p.put();
    }
    p.out += last - first > 1 ? "u" : "s";
  }
  p.out += ".";
  return p.out;
}

void write_torch_save(std::ostream& out, const std::vector<SavedTensor>& tensors) {
  std::uint64_t offset = 0;
  std::string directory;
  std::size_t count = 0;
  auto entry = [&](const std::string& name, std::string_view data) {
    // The data of each entry starts on a multiple of 64 bytes: the local header's extra field
    // pads it, as torch.save's writer does.
    const std::uint64_t unpadded = offset + 30 + name.size() + 4;
    // The first entry "archive/data.pkl" has 0 + 30 + 16 + 4 = 50 bytes before its data, so 14 pad
    // bytes start it at 64.
    const std::uint64_t padding = (64 - unpadded % 64) % 64;
    const std::string extra = le(0x4654, 2) + le(padding, 2) + std::string(padding, 'Z');
    // The sizes and offsets are 4-byte fields, so larger values are refused.
    if (offset > 0xFFFFFFFFU || data.size() > 0xFFFFFFFFU) {
      throw std::invalid_argument("a saved archive too large for a plain zip");
    }
    const std::string header = le(0x04034b50, 4) + le(20, 2) + le(0, 2) + le(0, 2) + le(0, 4) +
                               le(0, 4) + le(data.size(), 4) + le(data.size(), 4) +
                               le(name.size(), 2) + le(extra.size(), 2) + name + extra;
    out << header;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // The central directory record repeats the sizes and points back at this entry's local header
    // through `offset`.
    directory += le(0x02014b50, 4) + le(20, 2) + le(20, 2) + le(0, 2) + le(0, 2) + le(0, 4) +
                 le(0, 4) + le(data.size(), 4) + le(data.size(), 4) + le(name.size(), 2) +
                 le(0, 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(offset, 4) + name;
    offset += header.size() + data.size();
    ++count;
  };
  entry("archive/data.pkl", torch_save_pickle(tensors));
  for (std::size_t i = 0; i < tensors.size(); ++i) {
    entry("archive/data/" + std::to_string(i), tensors[i].bytes);
  }
  entry("archive/version", "3\n");
  out << directory;
  // The end record gives the entry count and directory size, and puts the directory start at
  // `offset`, right after the last entry.
  out << le(0x06054b50, 4) << le(0, 2) << le(0, 2) << le(count, 2) << le(count, 2)
      << le(directory.size(), 4) << le(offset, 4) << le(0, 2);
  if (!out) throw std::runtime_error("cannot write the saved archive");
}

}  // namespace nubo_testing
