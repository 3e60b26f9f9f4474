// The weight-file readers on small files built here: what they accept, and the damaged or
// hostile files they refuse before trusting a size, an offset or a global.
#include "platform/transformers/weight_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/transformers/errors.hpp"
#include "testing/tiny_token_model.hpp"

namespace nubo_transformers {
namespace {

using ::testing::HasSubstr;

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
