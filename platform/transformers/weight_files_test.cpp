// The weight-file readers on small files built here: what they accept, and the damaged or
// hostile files they refuse before trusting a size, an offset or a global.
#include "platform/transformers/weight_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/transformers/errors.hpp"
#include "testing/peak_memory.hpp"
#include "testing/tiny_token_model.hpp"
#include "testing/torch_save.hpp"

namespace nubo_transformers {
namespace {

using ::testing::HasSubstr;

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

std::span<const std::byte> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

std::string le(std::uint64_t v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::string safetensors(const std::string& header, const std::string& data) {
  return le(header.size(), 8) + header + data;
}

std::string floats(std::initializer_list<float> values) {
  std::string out;
  for (float v : values) {
    char b[4];
    std::memcpy(b, &v, 4);
    out.append(b, 4);
  }
  return out;
}

TEST(SafetensorsTest, ReadsTensorsAndRefusesWhatTheBytesDoNotHold) {
  const std::string data = floats({1, 2, 3, 4, 5, 6});
  const auto good = parse_safetensors(bytes_of(safetensors(R"({"__metadata__": {"format": "pt"},
          "w": {"dtype": "F32", "shape": [2, 3], "data_offsets": [0, 24]}})",
                                                           data)),
                                      "m.safetensors");
  ASSERT_EQ(good.size(), 1u);
  EXPECT_EQ(good[0].first, "w");
  EXPECT_EQ(good[0].second.shape, (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(good[0].second.strides, (std::vector<std::int64_t>{3, 1}));
  float last = 0;
  std::memcpy(&last, good[0].second.storage.data() + 20, 4);
  EXPECT_EQ(last, 6.0F);

  struct Case {
    const char* name;
    std::string file;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"too short", "abc", "too short"},
      {"header longer than the file", le(1000, 8) + "{}", "claims a header of 1000 bytes"},
      {"header not JSON", safetensors("{nope", ""), "not valid JSON"},
      {"header not an object", safetensors("[1]", ""), "not a JSON object"},
      {"offsets past the data",
       safetensors(R"({"w": {"dtype": "F32", "shape": [2], "data_offsets": [0, 8]}})", "1234"),
       "outside the 4 bytes"},
      {"size that does not match the shape",
       safetensors(R"({"w": {"dtype": "F32", "shape": [2], "data_offsets": [0, 4]}})", "1234"),
       "need 8"},
      {"huge claimed shape",
       safetensors(R"({"w": {"dtype": "F32", "shape": [1099511627776, 1099511627776],
                             "data_offsets": [0, 4]}})",
                   "1234"),
       "shape too large"},
      {"negative size",
       safetensors(R"({"w": {"dtype": "F32", "shape": [-1], "data_offsets": [0, 4]}})", "1234"),
       "not a size"},
      {"unknown dtype",
       safetensors(R"({"w": {"dtype": "F8_E4M3", "shape": [1], "data_offsets": [0, 1]}})", "1"),
       "unsupported dtype"},
      {"inverted offsets",
       safetensors(R"({"w": {"dtype": "U8", "shape": [0], "data_offsets": [3, 1]}})", "1234"),
       "outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parse_safetensors(bytes_of(c.file), "m.safetensors");
      ADD_FAILURE() << "accepted";
    } catch (const LoadError& e) {
      EXPECT_THAT(e.what(), HasSubstr("m.safetensors"));
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

TEST(SafetensorsTest, IndexNamesOnlyShardsBesideIt) {
  EXPECT_EQ(parse_safetensors_index(R"({"weight_map": {"a": "model-1.safetensors"}})", "i.json"),
            (std::vector<std::pair<std::string, std::string>>{{"a", "model-1.safetensors"}}));
  for (const char* bad :
       {R"({"weight_map": {"a": "../model.safetensors"}})",
        R"({"weight_map": {"a": "/etc/passwd.safetensors"}})",
        R"({"weight_map": {"a": "sub/x.safetensors"}})", R"({"weight_map": {"a": "model.bin"}})",
        R"({"weight_map": {}})", R"({"weight_map": {"a": 3}})", "not json"}) {
    EXPECT_THROW(parse_safetensors_index(bad, "i.json"), LoadError) << bad;
  }
}

// A zip archive of stored entries, as torch.save writes one.
std::string zip(const std::vector<std::pair<std::string, std::string>>& entries,
                std::uint16_t method = 0) {
  std::string out, directory;
  for (const auto& [name, data] : entries) {
    const std::uint64_t offset = out.size();
    out += le(0x04034b50, 4) + le(20, 2) + le(0, 2) + le(method, 2) + le(0, 4) + le(0, 4) +
           le(data.size(), 4) + le(data.size(), 4) + le(name.size(), 2) + le(0, 2) + name + data;
    directory += le(0x02014b50, 4) + le(20, 2) + le(20, 2) + le(0, 2) + le(method, 2) + le(0, 4) +
                 le(0, 4) + le(data.size(), 4) + le(data.size(), 4) + le(name.size(), 2) +
                 le(0, 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(offset, 4) + name;
  }
  const std::uint64_t dir_offset = out.size();
  out += directory;
  out += le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(entries.size(), 2) + le(entries.size(), 2) +
         le(directory.size(), 4) + le(dir_offset, 4) + le(0, 2);
  return out;
}

std::string unicode(const std::string& s) { return "X" + le(s.size(), 4) + s; }

// The pickle torch.save writes for {"w": a float tensor of `size` with `stride`} over storage
// "0" of `numel` elements, starting `offset` elements into it; `rebuild` names the function that
// rebuilds the tensor.
std::string state_dict_pickle(const std::string& size, const std::string& stride, int numel = 6,
                              const std::string& rebuild = "torch._utils\n_rebuild_tensor_v2\n",
                              int offset = 0) {
  using namespace std::string_literals;
  return "\x80\x02"
         "ccollections\nOrderedDict\nq\x00)Rq\x01"s +
         unicode("w") + "c" + rebuild + "q\x02((" + unicode("storage") + "ctorch\nFloatStorage\n" +
         unicode("0") + unicode("cpu") + "K" + static_cast<char>(numel) + "tQK"s +
         static_cast<char>(offset) + size + stride +
         "\x89"
         "ccollections\nOrderedDict\n)RtRs."s;
}

const std::string kSize23 = std::string("K\x02K\x03\x86", 5);
const std::string kStride31 = std::string("K\x03K\x01\x86", 5);

TEST(TorchZipTest, ReadsASavedStateDictAndRefusesWhatItNeverHolds) {
  const std::string storage = floats({1, 2, 3, 4, 5, 6});
  const auto good =
      parse_torch_zip(bytes_of(zip({{"archive/data.pkl", state_dict_pickle(kSize23, kStride31)},
                                    {"archive/data/0", storage},
                                    {"archive/version", "3\n"}})),
                      "pytorch_model.bin");
  ASSERT_EQ(good.size(), 1u);
  EXPECT_EQ(good[0].first, "w");
  EXPECT_EQ(good[0].second.type, StorageType::kF32);
  EXPECT_EQ(good[0].second.shape, (std::vector<std::int64_t>{2, 3}));
  EXPECT_TRUE(good[0].second.is_contiguous());

  struct Case {
    const char* name;
    std::string file;
    const char* message;
  };
  const std::string zero_stride = std::string("J\x00\xca\x9a\x3b\x85", 6);  // size 10^9
  const std::string stride0 = std::string("K\x00\x85", 3);
  const std::vector<Case> cases = {
      {"a call of another global",
       zip({{"a/data.pkl", state_dict_pickle(kSize23, kStride31, 6, "os\nsystem\n")},
            {"a/data/0", storage}}),
       "\"os.system\""},
      {"a storage smaller than it says",
       zip({{"a/data.pkl", state_dict_pickle(kSize23, kStride31)}, {"a/data/0", "1234"}}),
       "held in 4 bytes"},
      {"a view past its storage",
       zip({{"a/data.pkl", state_dict_pickle(kSize23, kStride31, 4)},
            {"a/data/0", floats({1, 2, 3, 4})}}),
       "outside its storage"},
      {"a single value past its storage",
       zip({{"a/data.pkl",
             state_dict_pickle(")", ")", 1, "torch._utils\n_rebuild_tensor_v2\n", 30)},
            {"a/data/0", floats({1})}}),
       "outside its storage"},
      {"a huge tensor over a small storage",
       zip({{"a/data.pkl", state_dict_pickle(zero_stride, stride0)}, {"a/data/0", storage}}),
       "outside its storage"},
      {"a missing storage", zip({{"a/data.pkl", state_dict_pickle(kSize23, kStride31)}}),
       "which it lacks"},
      {"a cut pickle",
       zip({{"a/data.pkl", state_dict_pickle(kSize23, kStride31).substr(0, 40)},
            {"a/data/0", storage}}),
       "cut short"},
      {"no pickle", zip({{"a/data/0", storage}}), "no data.pkl"},
      {"a compressed entry", zip({{"a/data.pkl", "x"}}, 8), "compressed entry"},
      {"not a zip", std::string(100, 'x'), "not a zip archive"},
      {"an unknown instruction",
       zip({{"a/data.pkl", std::string("\x80\x02i", 3)}, {"a/data/0", storage}}),
       "instruction 0x69"},
      {"a stored value it never stored", zip({{"a/data.pkl", std::string("\x80\x02h\x07.", 5)}}),
       "never stored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parse_torch_zip(bytes_of(c.file), "pytorch_model.bin");
      ADD_FAILURE() << "accepted";
    } catch (const LoadError& e) {
      EXPECT_THAT(e.what(), HasSubstr("pytorch_model.bin"));
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
  // A truncated archive is refused, whatever the cut.
  const std::string whole = zip(
      {{"archive/data.pkl", state_dict_pickle(kSize23, kStride31)}, {"archive/data/0", storage}});
  for (std::size_t cut = 0; cut < whole.size(); cut += 7) {
    EXPECT_THROW(parse_torch_zip(bytes_of(whole.substr(0, cut)), "f"), LoadError) << cut;
  }
}

// Returns a header whose "__metadata__" holds a list of empty objects, `size` bytes in all.
std::string repeated_metadata(std::size_t size) {
  std::string out = R"({"__metadata__": {"a": [)";
  while (out.size() + 6 < size) out += "{},";
  return out + "{}]}}";
}

// What the headers' JSON may hold: nesting of at most 512 levels, a flat "__metadata__" map of
// strings, and a header of at most 8 MiB. A header past the limit is refused before it is parsed
// (95 MB of "[" took 5.9 GB before); one within it takes at most 48 bytes per byte of it.
TEST(SafetensorsTest, HeadersAreParsedWithinBounds) {
  const std::string tensor = R"("w": {"dtype": "U8", "shape": [1], "data_offsets": [0, 1]})";
  struct Case {
    const char* name;
    std::string header;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"nested metadata", R"({"__metadata__": {"format": {"pt": 1}}, )" + tensor + "}",
       "not a map of strings to strings"},
      {"metadata of a list", R"({"__metadata__": [{}, {}], )" + tensor + "}",
       "not a map of strings to strings"},
      {"metadata of numbers", R"({"__metadata__": {"step": 3}, )" + tensor + "}",
       "not a map of strings to strings"},
      {"deep nesting", R"({"x": )" + std::string(600, '[') + std::string(600, ']') + "}",
       "nested deeper than 512 levels"},
      {"a run of brackets", std::string(std::size_t{8} << 20, '['), "nested deeper than 512"},
      {"past the limit", std::string(95'000'000, '['), "more than the 8388608"},
      {"metadata past the limit", repeated_metadata(93'000'000), "more than the 8388608"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = safetensors(c.header, "x");
    std::string message;
    const auto growth = nubo_testing::peak_growth([&] {
      try {
        parse_safetensors(bytes_of(file), "m.safetensors");
      } catch (const LoadError& e) {
        message = e.what();
      }
    });
    EXPECT_THAT(message, HasSubstr("m.safetensors"));
    EXPECT_THAT(message, HasSubstr(c.message));
    if (growth) {
      EXPECT_LT(*growth, 16 * kMiB);
    }
  }
  // The dearest header the limit allows, two megabytes of empty objects, stays within the bound.
  std::string dear = R"({"__metadata__": {"format": "pt"}, "x": [)";
  while (dear.size() < (std::size_t{2} << 20)) dear += "{},";
  dear += "{}], " + tensor + "}";
  const std::string file = safetensors(dear, "x");
  const auto growth = nubo_testing::peak_growth(
      [&] { EXPECT_THROW(parse_safetensors(bytes_of(file), "m.safetensors"), LoadError); });
  if (growth) {
    EXPECT_LT(*growth, 48 * static_cast<std::int64_t>(dear.size()) + 8 * kMiB);
  }
  // A flat map of strings is what the format allows.
  EXPECT_EQ(
      parse_safetensors(bytes_of(safetensors(
                            R"({"__metadata__": {"format": "pt", "a": ""}, )" + tensor + "}", "x")),
                        "m.safetensors")
          .size(),
      1u);
}

// An index naming many shards is handled in time linear in its size: each shard is looked for
// once, and the first one missing is named. Building the list of shards in quadratic time, as
// before, took 10.8 s for 80,000 names and 39 s for 200,000 in the optimised build; for the
// million here it would run past the test time-out of 900 s.
TEST(SafetensorsTest, IndexOfManyShardsIsRefusedAtTheFirstMissingOne) {
  nubo_testing::TinyTokenModel folder;
  constexpr int kShards = 1'000'000;
  std::string index = R"({"weight_map": {"again": "model-0.safetensors")";
  for (int i = 0; i < kShards; ++i) {
    index += ", \"t" + std::to_string(i) + "\": \"model-" + std::to_string(i) + ".safetensors\"";
  }
  nubo_testing::write_file(folder.dir(), "model.safetensors.index.json", index + "}}");
  try {
    WeightFiles::read(folder.dir());
    ADD_FAILURE() << "read";
  } catch (const LoadError& e) {
    EXPECT_THAT(e.what(), HasSubstr("\"model-0.safetensors\", which the folder lacks"));
  }
  // With every shard there, each is read once and every tensor is found where the index says.
  nubo_testing::TinyTokenModel present;
  nlohmann::ordered_json small = nlohmann::ordered_json::object();
  for (int i = 0; i < 300; ++i) {
    const std::string shard = "model-" + std::to_string(i % 3) + ".safetensors";
    small["t" + std::to_string(i)] = shard;
  }
  for (int s = 0; s < 3; ++s) {
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    for (int i = s; i < 300; i += 3) {
      header["t" + std::to_string(i)] = {
          {"dtype", "U8"}, {"shape", {1}}, {"data_offsets", {i / 3, i / 3 + 1}}};
    }
    nubo_testing::write_file(present.dir(), "model-" + std::to_string(s) + ".safetensors",
                             safetensors(header.dump(), std::string(100, 'x')));
  }
  nubo_testing::write_file(present.dir(), "model.safetensors.index.json",
                           nlohmann::ordered_json{{"weight_map", small}}.dump());
  const auto weights = WeightFiles::read(present.dir());
  ASSERT_TRUE(weights.has_value());
  EXPECT_EQ(weights->files().size(), 4u);
  EXPECT_EQ(weights->tensors().size(), 300u);
  EXPECT_EQ(weights->file_of("t299"), (present.dir() / "model-2.safetensors").string());
}

// Hub caches lay a model folder out as symbolic links into a store of blobs: a shard (or a
// single weight file) given as a link is followed.
TEST(WeightFilesTest, ShardsGivenAsSymbolicLinksAreFollowed) {
  nubo_testing::TinyTokenModel folder;
  const auto blobs = folder.dir() / "blobs";
  const auto snapshot = folder.dir() / "snapshot";
  std::filesystem::create_directories(blobs);
  std::filesystem::create_directories(snapshot);
  nubo_testing::write_file(
      blobs, "1a2b",
      safetensors(R"({"a": {"dtype": "F32", "shape": [1], "data_offsets": [0, 4]}})", floats({7})));
  nubo_testing::write_file(blobs, "3c4d",
                           R"({"weight_map": {"a": "model-00001-of-00001.safetensors"}})");
  std::filesystem::create_symlink("../blobs/1a2b", snapshot / "model-00001-of-00001.safetensors");
  std::filesystem::create_symlink("../blobs/3c4d", snapshot / "model.safetensors.index.json");
  const auto weights = WeightFiles::read(snapshot);
  ASSERT_TRUE(weights.has_value());
  ASSERT_NE(weights->find("a"), nullptr);
  float value = 0;
  weights->read_storage(*weights->find("a"), 0, {reinterpret_cast<std::byte*>(&value), 4});
  EXPECT_EQ(value, 7.0F);
  // A link to something that is not a file is no shard.
  std::filesystem::remove(snapshot / "model-00001-of-00001.safetensors");
  std::filesystem::create_symlink("../blobs", snapshot / "model-00001-of-00001.safetensors");
  EXPECT_THROW(WeightFiles::read(snapshot), LoadError);
}

// Tensors are read from their files into memory of the caller's, and nothing past a storage is.
TEST(WeightFilesTest, ReadsStorageBytesFromTheFile) {
  nubo_testing::TinyTokenModel folder;
  nubo_testing::write_file(
      folder.dir(), "model.safetensors",
      safetensors(R"({"a": {"dtype": "F32", "shape": [2], "data_offsets": [0, 8]},
                      "b": {"dtype": "F32", "shape": [3], "data_offsets": [8, 20]}})",
                  floats({1, 2, 3, 4, 5})));
  const auto weights = WeightFiles::read(folder.dir());
  ASSERT_TRUE(weights.has_value());
  const WeightTensor& b = *weights->find("b");
  float got[2] = {};
  weights->read_storage(b, 4, {reinterpret_cast<std::byte*>(got), 8});
  EXPECT_EQ(got[0], 4.0F);
  EXPECT_EQ(got[1], 5.0F);
  EXPECT_THROW(weights->read_storage(b, 8, {reinterpret_cast<std::byte*>(got), 8}),
               std::out_of_range);
}

// A state dict as torch.save writes it, of many tensors, is read whole: the bounds below leave
// real state dicts far inside them.
TEST(TorchZipTest, ReadsWhatTorchSaveWritesForManyTensors) {
  constexpr int kTensors = 20'000;
  const std::string data = floats({1, 2, 3, 4, 5, 6});
  std::vector<nubo_testing::SavedTensor> tensors;
  for (int i = 0; i < kTensors; ++i) {
    tensors.push_back({"layer." + std::to_string(i) + ".weight",
                       i % 3 == 0   ? std::vector<std::int64_t>{2, 3}
                       : i % 3 == 1 ? std::vector<std::int64_t>{6}
                                    : std::vector<std::int64_t>{1, 2, 1, 3},
                       data});
  }
  std::ostringstream archive;
  nubo_testing::write_torch_save(archive, tensors);
  const std::string file = archive.str();
  std::vector<NamedWeight> read;
  const auto growth = nubo_testing::peak_growth(
      [&] { read = parse_torch_zip(bytes_of(file), "pytorch_model.bin"); });
  ASSERT_EQ(read.size(), static_cast<std::size_t>(kTensors));
  EXPECT_EQ(read.back().first, "layer.19999.weight");
  EXPECT_EQ(read[2].second.shape, (std::vector<std::int64_t>{1, 2, 1, 3}));
  EXPECT_EQ(read[2].second.strides, (std::vector<std::int64_t>{6, 3, 3, 1}));
  float last = 0;
  std::memcpy(&last, read.back().second.storage.data() + 20, 4);
  EXPECT_EQ(last, 6.0F);
  // The reader holds about 9 bytes per byte of such a pickle (above its floor of 1 MiB); with the
  // archive's directory and the tensors it gives, the whole read stays within 16.
  if (growth) {
    EXPECT_LT(*growth, 16 * static_cast<std::int64_t>(file.size()) + 4 * kMiB);
  }
}

// Pickles that make a value (or a stack entry, a group, a memo entry) for every byte or two are
// refused, or read, holding at most 16 bytes per byte of pickle above 1 MiB; none is expanded
// into a heap value per instruction (1 MB of "N" took 426 MB and 5.8 s before, 16 MB 4.5 GB).
TEST(TorchZipTest, HostilePicklesAreRefusedWithMemoryInProportion) {
  constexpr std::size_t kSize = std::size_t{4} << 20;
  auto repeated = [&](const std::string& head, const std::string& unit, const std::string& tail) {
    std::string out = "\x80\x02" + head;
    while (out.size() + unit.size() + tail.size() + 1 < kSize) out += unit;
    return out + tail + ".";
  };
  std::string grouped_tuples = "(";
  for (int i = 0; i < 16000; ++i) grouped_tuples += "N";
  grouped_tuples += "t";
  std::string grouped_items = "(";
  for (int i = 0; i < 8000; ++i) grouped_items += "NN";
  grouped_items += "u";
  struct Case {
    const char* name;
    std::string pickle;
  };
  const std::vector<Case> cases = {
      {"nones", repeated("", "N", "")},
      {"empty tuples", repeated("", ")", "")},
      {"empty lists", repeated("", "]", "")},
      {"empty dictionaries", repeated("", "}", "")},
      {"small integers", repeated("", "K\x07", "")},
      {"strings", repeated("", std::string("\x8c\x01x", 3), "")},
      {"groups", repeated("", "(", "")},
      {"lists appended to a list", repeated("]", "]a", "")},
      {"dictionaries set in a dictionary", repeated("}", "N}s", "")},
      {"items set in a dictionary", repeated("}", "NNs", "")},
      {"memo entries", repeated("N", "\x94", "")},
      {"tuples of a group", repeated("", grouped_tuples, "")},
      {"items of a group", repeated("}", grouped_items, "")},
      {"tuples of three", repeated("NNN", "\x87NN", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = zip({{"archive/data.pkl", c.pickle}});
    const auto growth = nubo_testing::peak_growth([&] {
      try {
        parse_torch_zip(bytes_of(file), "pytorch_model.bin");
      } catch (const LoadError& e) {
        EXPECT_THAT(e.what(), HasSubstr("pytorch_model.bin"));
      }
    });
    if (growth) {
      EXPECT_LT(*growth, 16 * static_cast<std::int64_t>(c.pickle.size()) + 4 * kMiB);
    }
  }
  // Sixteen megabytes of "N" (4.5 GB and 42 s before) are refused at the stack's bound.
  const std::string nones =
      zip({{"archive/data.pkl", "\x80\x02" + std::string(16'000'000, 'N') + "."}});
  std::string message;
  const auto growth = nubo_testing::peak_growth([&] {
    try {
      parse_torch_zip(bytes_of(nones), "pytorch_model.bin");
    } catch (const LoadError& e) {
      message = e.what();
    }
  });
  EXPECT_THAT(message, HasSubstr("more values at once than a state dict does"));
  if (growth) {
    EXPECT_LT(*growth, 4 * kMiB);
  }
  // A pickle larger than any state dict is refused before it is run.
  const std::string huge = zip({{"archive/data.pkl", std::string(17 << 20, 'N')}});
  try {
    parse_torch_zip(bytes_of(huge), "pytorch_model.bin");
    ADD_FAILURE() << "read";
  } catch (const LoadError& e) {
    EXPECT_THAT(e.what(), HasSubstr("larger than any saved state dict"));
  }
}

TEST(WeightFilesTest, ShardsAreReadBesideTheirIndex) {
  nubo_testing::TinyTokenModel folder;
  const auto dir = folder.dir();
  nubo_testing::write_file(
      dir, "model-1.safetensors",
      safetensors(R"({"a": {"dtype": "F32", "shape": [1], "data_offsets": [0, 4]}})", floats({7})));
  nubo_testing::write_file(
      dir, "model-2.safetensors",
      safetensors(R"({"b": {"dtype": "F16", "shape": [2], "data_offsets": [0, 4]}})", "abcd"));
  nubo_testing::write_file(
      dir, "model.safetensors.index.json",
      R"({"weight_map": {"a": "model-1.safetensors", "b": "model-2.safetensors"}})");
  const auto weights = WeightFiles::read(dir);
  ASSERT_TRUE(weights.has_value());
  ASSERT_NE(weights->find("b"), nullptr);
  EXPECT_EQ(weights->find("b")->type, StorageType::kF16);
  EXPECT_EQ(weights->file_of("b"), (dir / "model-2.safetensors").string());

  // The index puts a tensor in a shard that does not hold it.
  nubo_testing::write_file(
      dir, "model.safetensors.index.json",
      R"({"weight_map": {"a": "model-2.safetensors", "b": "model-2.safetensors"}})");
  EXPECT_THROW(WeightFiles::read(dir), LoadError);
  // The index names a shard the folder lacks.
  nubo_testing::write_file(dir, "model.safetensors.index.json",
                           R"({"weight_map": {"a": "model-9.safetensors"}})");
  try {
    WeightFiles::read(dir);
    ADD_FAILURE();
  } catch (const LoadError& e) {
    EXPECT_THAT(e.what(), HasSubstr("model-9.safetensors"));
  }
  // A folder without weight files has none.
  nubo_testing::TinyTokenModel plain;
  EXPECT_FALSE(WeightFiles::read(plain.dir()).has_value());
}

}  // namespace
}  // namespace nubo_transformers
