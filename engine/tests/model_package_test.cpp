#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "quavora/testsupport/temp_dir.hpp"
#include "model_package/model_package.hpp"
#include "model_package/package_writer.hpp"

namespace quavora::engine::model_package_test {
namespace {

namespace fs = std::filesystem;

struct TempDir : testsupport::TempDir {
  TempDir() : testsupport::TempDir("model-package") {}
};

constexpr std::uint64_t kMiB = 1024 * 1024;


// Bytes with some structure, so zstd has something to do.
std::string sample(std::uint64_t size, std::uint32_t seed = 1) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::uint64_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(i % 3 == 0 ? x & 0x0f : x >> 24);
  }
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every zstd frame of a lane file decompressed, independently of the decoder.
std::string unzstd(const std::string& compressed, std::size_t* frames = nullptr) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  std::string out, block(64 * 1024, '\0');
  std::string_view rest = compressed;
  for (std::size_t n = 1; !rest.empty(); ++n) {
    const std::size_t frame = ZSTD_findFrameCompressedSize(rest.data(), rest.size());
    if (ZSTD_isError(frame)) {
      ADD_FAILURE() << ZSTD_getErrorName(frame);
      return out;
    }
    ZSTD_inBuffer in{rest.data(), frame, 0};
    for (std::size_t left = 1; left != 0;) {
      ZSTD_outBuffer part{block.data(), block.size(), 0};
      left = ZSTD_decompressStream(context.get(), &part, &in);
      if (ZSTD_isError(left)) {
        ADD_FAILURE() << ZSTD_getErrorName(left);
        return out;
      }
      out.append(block.data(), part.pos);
    }
    rest.remove_prefix(frame);
    if (frames) *frames = n;
  }
  return out;
}

// Relative paths of everything under `root`, sorted.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

class ModelPackageTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path(); }
  ModelPackage& package() { return writer_.package(); }
  EncodedFile& entry(std::size_t i = 0) { return package().encoded_files[i].second; }
  std::string lane_file(std::size_t entry, std::size_t k) const {
    return "lane-" + std::to_string(entry) + "-" + std::to_string(k) + ".zst";
  }

  void add(const std::string& key, std::string_view bytes, const LaneOptions& options = {}) {
    const auto added = writer_.add_bytes(key, bytes, options);
    ASSERT_TRUE(added) << added.error();
  }
  void commit() {
    const auto written = writer_.finish();
    ASSERT_TRUE(written) << written.error();
  }
  // The package of one entry, model/weights.bin of 1000 bytes in four lanes.
  std::string standard() {
    const std::string bytes = sample(1000);
    add("model/weights.bin", bytes);
    return bytes;
  }

 private:
  TempDir dir_;
  PackageWriter writer_{dir_.path()};
};

// ---- Round trips -------------------------------------------------------------------------------

struct RoundTrip {
  std::uint64_t size;
  std::uint64_t lanes;
  std::uint64_t frame_bytes;  // 0: one frame per lane
};

class RoundTripTest : public ModelPackageTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(RoundTripTest, RebuildsTheFileAndRemovesTheLanes) {
  const auto [size, lanes, frame_bytes] = GetParam();
  const std::string bytes = sample(size, static_cast<std::uint32_t>(size));
  add("models/weights.bin", bytes, {.lane_count = lanes, .level = 1, .frame_bytes = frame_bytes});
  commit();
  if (frame_bytes > 0 && size / lanes > frame_bytes) {
    std::size_t frames = 0;
    unzstd(read_file(root() / lane_file(0, 0)), &frames);
    ASSERT_GT(frames, 1u) << "the lane should hold several frames";
  }

  const auto result = decode_model_package(root());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->decoded_files, std::vector<std::string>{"models/weights.bin"});
  EXPECT_EQ(result->removed_transport_files, lanes);
  EXPECT_TRUE(read_file(root() / "models/weights.bin") == bytes);
  EXPECT_EQ(listing(root()), (std::vector<std::string>{"model-package.json", "models", "models/weights.bin"}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTripTest,
                         ::testing::Values(RoundTrip{0, 2, 0}, RoundTrip{1, 4, 0}, RoundTrip{1, 8, 0},
                                           RoundTrip{10, 4, 0}, RoundTrip{1003, 2, 0}, RoundTrip{4099, 8, 100},
                                           // Exactly one pass, and passes whose last one is short in some lanes only.
                                           RoundTrip{4 * kMiB, 2, 0}, RoundTrip{5 * kMiB + 3, 8, 0},
                                           RoundTrip{9 * kMiB + 5, 4, 300'000}),
                         [](const auto& info) {
                           return "Size" + std::to_string(info.param.size) + "Lanes" +
                                  std::to_string(info.param.lanes) + "Frame" + std::to_string(info.param.frame_bytes);
                         });

TEST_F(ModelPackageTest, LaneKHoldsTheBytesAtKPlusMultiplesOfTheLaneCount) {
  add("w.bin", "0123456789", {.lane_count = 4});
  const std::string want[] = {"048", "159", "26", "37"};
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(unzstd(read_file(root() / lane_file(0, k))), want[k]) << k;
  commit();
  ASSERT_TRUE(decode_model_package(root()));
  EXPECT_EQ(read_file(root() / "w.bin"), "0123456789");
}

TEST_F(ModelPackageTest, DecodesEveryEntryInDescriptorOrderWithAnyLaneOrderAndBothEncodings) {
  const std::string z = sample(300, 1), a = sample(301, 2), m = sample(0, 3);
  add("z/last.bin", z, {.lane_count = 2});
  add("a/./first.bin", a, {.lane_count = 8, .encoding = "byte-shuffle-zstd-v2"});
  add("m.bin", m);
  auto& lanes = entry(0).lanes;
  std::swap(lanes[0], lanes[1]);
  auto& four = entry(2).lanes;  // listed 2, 0, 3, 1
  std::vector<Lane> permuted{four[2], four[0], four[3], four[1]};
  four = permuted;
  commit();

  const auto result = decode_model_package(root());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->decoded_files, (std::vector<std::string>{"z/last.bin", "a/./first.bin", "m.bin"}));
  EXPECT_EQ(result->removed_transport_files, 14u);
  EXPECT_TRUE(read_file(root() / "z/last.bin") == z);
  EXPECT_TRUE(read_file(root() / "a/first.bin") == a);
  EXPECT_TRUE(fs::exists(root() / "m.bin"));
  EXPECT_EQ(fs::file_size(root() / "m.bin"), 0u);
  EXPECT_EQ(listing(root()),
            (std::vector<std::string>{"a", "a/first.bin", "m.bin", "model-package.json", "z", "z/last.bin"}));
}

TEST_F(ModelPackageTest, AFileAlreadyInPlaceIsNotWrittenAgainButItsLanesGo) {
  const std::string bytes = standard();
  commit();
  fs::create_directories(root() / "model");
  write_file(root() / "model/weights.bin", bytes);
  struct stat before {};
  ASSERT_EQ(::stat((root() / "model/weights.bin").c_str(), &before), 0);

  const auto result = decode_model_package(root());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->decoded_files, std::vector<std::string>{"model/weights.bin"});
  EXPECT_EQ(result->removed_transport_files, 4u);
  struct stat after {};
  ASSERT_EQ(::stat((root() / "model/weights.bin").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_FALSE(fs::exists(root() / lane_file(0, 0)));
}

TEST_F(ModelPackageTest, AStaleOrDifferentOutputIsReplaced) {
  const std::string bytes = sample(1000);
  const fs::path output = root() / "model/weights.bin";
  fs::create_directories(output.parent_path());
  for (const std::string& stale : {bytes.substr(0, 999), std::string(bytes.size(), 'x')}) {
    write_file(output, stale);
    write_file(temporary_output_path(output), "leftover");      // ours: replaced
    write_file(root() / "model/weights.pt.1.tmp", "not ours");  // another process's: left alone
    PackageWriter writer(root());
    ASSERT_TRUE(writer.add_bytes("model/weights.bin", bytes));
    ASSERT_TRUE(writer.finish());

    const auto result = decode_model_package(root());
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(read_file(output) == bytes);
    EXPECT_FALSE(fs::exists(temporary_output_path(output)));
    EXPECT_EQ(read_file(root() / "model/weights.pt.1.tmp"), "not ours");
  }
}

TEST_F(ModelPackageTest, TemporaryNameReplacesTheExtension) {
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(temporary_output_path("/m/weight.bin"), fs::path("/m/weight.pt." + pid + ".tmp"));
  EXPECT_EQ(temporary_output_path("/m/a.tar.gz"), fs::path("/m/a.tar.pt." + pid + ".tmp"));
  EXPECT_EQ(temporary_output_path("/m/weights"), fs::path("/m/weights.pt." + pid + ".tmp"));
  EXPECT_EQ(temporary_output_path("/m/.hidden"), fs::path("/m/.hidden.pt." + pid + ".tmp"));
}

TEST_F(ModelPackageTest, ASecondRunFindsItsFirstLaneGone) {
  standard();
  commit();
  ASSERT_TRUE(decode_model_package(root()));
  EXPECT_EQ(decode_model_package(root()), std::unexpected(std::string("No such file or directory")));
}

TEST_F(ModelPackageTest, FilesFinishedBeforeAFailureStayDecoded) {
  const std::string good = sample(500);
  add("good.bin", good);
  add("bad.bin", sample(500, 9));
  entry(1).lanes[2].sha256 = std::string(64, '0');
  commit();

  EXPECT_EQ(decode_model_package(root()),
            std::unexpected("Encoded model lane " + lane_file(1, 2) + " failed verification."));
  EXPECT_TRUE(read_file(root() / "good.bin") == good);
  EXPECT_EQ(listing(root()), (std::vector<std::string>{"good.bin", lane_file(1, 0), lane_file(1, 1), lane_file(1, 2),
                                                       lane_file(1, 3), "model-package.json"}));
}

// ---- Descriptor ----------------------------------------------------------------------------------

TEST(ModelPackageDescriptor, ReadsObjectsOrArraysIgnoringUnknownMembers) {
  const auto package = read_model_package(R"({
    "formatVersion": 6, "comment": {"any": [1, "thing"]},
    "encodedFiles": {
      "b": {"lanes": [{"sha256": "s1", "size": 7, "file": "l1", "index": 1, "x": 0}, [0, "l0", 8, "s0"]],
            "laneCount": 2, "uncompressedSize": 15, "sha256": "s", "encoding": "e", "file": "b"},
      "a": ["a", "e2", "t", 0, 4, []]
    }})");
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(package->format_version, 6u);
  ASSERT_EQ(package->encoded_files.size(), 2u);
  const auto& [bkey, b] = package->encoded_files[0];
  EXPECT_EQ(bkey, "b");
  EXPECT_EQ(std::tie(b.file, b.encoding, b.sha256, b.uncompressed_size, b.lane_count),
            std::make_tuple("b", "e", "s", 15u, 2u));
  ASSERT_EQ(b.lanes.size(), 2u);
  EXPECT_EQ(std::tie(b.lanes[0].index, b.lanes[0].file, b.lanes[0].size, b.lanes[0].sha256),
            std::make_tuple(1u, "l1", 7u, "s1"));
  EXPECT_EQ(std::tie(b.lanes[1].index, b.lanes[1].file, b.lanes[1].size, b.lanes[1].sha256),
            std::make_tuple(0u, "l0", 8u, "s0"));
  EXPECT_EQ(package->encoded_files[1].first, "a");
  EXPECT_EQ(package->encoded_files[1].second.lane_count, 4u);
}

TEST(ModelPackageDescriptor, ARepeatedKeyKeepsItsFirstPlaceAndLastValue) {
  const auto package = read_model_package(
      R"({"formatVersion":6,"encodedFiles":{"x":["1","e","s",1,2,[]],"y":["y","e","s",1,2,[]],"x":["2","e","s",1,2,[]]}})");
  ASSERT_TRUE(package) << package.error();
  ASSERT_EQ(package->encoded_files.size(), 2u);
  EXPECT_EQ(package->encoded_files[0].first, "x");
  EXPECT_EQ(package->encoded_files[0].second.file, "2");
  EXPECT_EQ(package->encoded_files[1].first, "y");
}

// Texts and positions of the strict reader for these records: a u32 version, a map of entries,
// lists of lanes, u64 sizes.
TEST(ModelPackageDescriptor, FailuresCarryTheReadersTextAndPosition) {
  const std::string lane = R"({"index":0,"file":"f","size":1,"sha256":"s"})";
  const auto entry = [](std::string_view lanes) {
    return R"({"file":"k","encoding":"e","sha256":"s","uncompressedSize":1,"laneCount":2,"lanes":)" +
           std::string(lanes) + "}";
  };
  const auto package = [](std::string_view entry, std::string_view version = "6") {
    return R"({"formatVersion":)" + std::string(version) + R"(,"encodedFiles":{"k":)" + std::string(entry) + "}}";
  };
  const std::string full = package(entry("[" + lane + "]"));
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[6]", "invalid length 1, expected struct ModelPackage with 2 elements at line 1 column 3"},
      {R"({"encodedFiles":{}})", "missing field `formatVersion` at line 1 column 19"},
      {R"({"encodedFiles":{},"formatVersion":6,"formatVersion":6})",
       "duplicate field `formatVersion` at line 1 column 52"},
      {R"({"formatVersion":6,"encodedFiles":{}} x)", "trailing characters at line 1 column 39"},
      {package(entry("[]"), "4294967296"), "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
      {package(entry("[]"), "-6"), "invalid value: integer `-6`, expected u32 at line 1 column 19"},
      {package(entry("[]"), R"("6")"), R"(invalid type: string "6", expected u32 at line 1 column 20)"},
      {R"({"formatVersion":6,"encodedFiles":[]})", "invalid type: sequence, expected a map at line 1 column 34"},
      {R"({"formatVersion":6,"encodedFiles":null})", "invalid type: null, expected a map at line 1 column 38"},
      {R"({"formatVersion":6,"encodedFiles":{"k":5}})",
       "invalid type: integer `5`, expected struct EncodedFile at line 1 column 40"},
      {R"({"formatVersion":6,"encodedFiles":{"k\q":[]}})", "invalid escape at line 1 column 39"},
      {R"({"formatVersion":6,"encodedFiles":{"k":)", "EOF while parsing a value at line 1 column 39"},
      // An overwritten entry is still read; a data failure comes before a later syntax failure.
      {R"({"formatVersion":6,"encodedFiles":{"k":{"file":1},"k":)" + entry("[]") + "}}",
       "invalid type: integer `1`, expected a string at line 1 column 48"},
      {R"({"formatVersion":6,"encodedFiles":{"a":{"file":1} "b":[]}})",
       "invalid type: integer `1`, expected a string at line 1 column 48"},
      {"{\n  \"formatVersion\": 6,\n  \"encodedFiles\": {\n    \"k\": {\n      \"file\": \"k\",\n"
       "      \"encoding\": \"e\"\n    }\n  }\n}",
       "missing field `sha256` at line 7 column 5"},
      {full.substr(0, 120), "EOF while parsing a string at line 1 column 120"},
      {package(entry("{}")), "invalid type: map, expected a sequence at line 1 column 122"},
      {package(entry(R"("ab\"c")")), R"(invalid type: string "ab\"c", expected a sequence at line 1 column 129)"},
      {package(entry(R"([{"index":0,"file":"f","size":"1","sha256":"s"}])")),
       R"(invalid type: string "1", expected u64 at line 1 column 155)"},
      {package(entry(R"([{"index":0,"file":"f","size":1,"size":2,"sha256":"s"}])")),
       "duplicate field `size` at line 1 column 160"},
      {package(entry(R"([[0,"f",1]])")), "invalid length 3, expected struct Lane with 4 elements at line 1 column 132"},
      {package(entry("[" + lane + ",]")), "trailing comma at line 1 column 169"},
      {package(entry("[" + lane + " " + lane + "]")), "expected `,` or `]` at line 1 column 169"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_model_package(c.text), std::unexpected(c.error)) << c.text;
  }
  EXPECT_TRUE(read_model_package(full));
}

TEST(ModelPackagePaths, SafeRelativePaths) {
  for (const std::string_view safe :
       std::initializer_list<std::string_view>{"a", "a/b", "a/./b", "a//b", "a/b/", "a/.", "...", ".a", "a.."}) {
    EXPECT_TRUE(is_safe_relative_path(safe)) << safe;
  }
  for (const std::string_view unsafe : std::initializer_list<std::string_view>{
           "", "/abs/x", "/", "./x", ".", "..", "../x", "a/../b", "a/..", "a\\b", std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(is_safe_relative_path(unsafe)) << unsafe;
  }
}

// ---- Decoder failures ----------------------------------------------------------------------------

struct Broken {
  std::string name;
  std::function<void(ModelPackage&, const fs::path& root)> damage;
  std::string error;
};

class BrokenPackageTest : public ModelPackageTest, public ::testing::WithParamInterface<Broken> {};

// The failing entry keeps its lanes, nothing is written, no temporary file is left.
TEST_P(BrokenPackageTest, FailsWithItsTextAndLeavesTheLanes) {
  standard();
  GetParam().damage(package(), root());
  commit();
  fs::create_directories(root() / "model");  // made before rebuilding, and not taken back
  const auto before = listing(root());

  EXPECT_EQ(decode_model_package(root()), std::unexpected(GetParam().error));
  EXPECT_EQ(listing(root()), before);
}

EncodedFile& only(ModelPackage& p) { return p.encoded_files[0].second; }

// The entry under another key, its file named the same.
void rekey(ModelPackage& p, const std::string& key) { p.encoded_files[0].first = only(p).file = key; }

// Rewrites lane k's file and its size and digest in the descriptor.
void replace_lane(ModelPackage& p, const fs::path& root, std::size_t k,
                  const std::function<std::string(std::string)>& edit) {
  Lane& lane = only(p).lanes[k];
  const std::string bytes = edit(read_file(root / lane.file));
  write_file(root / lane.file, bytes);
  lane.size = bytes.size();
  lane.sha256 = sha256_hex(bytes);
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BrokenPackageTest,
    ::testing::Values(
        Broken{"FormatVersion", [](ModelPackage& p, auto&) { p.format_version = 5; },
               "Model package format 5 cannot be decoded by format 6."},
        Broken{"NoFiles", [](ModelPackage& p, auto&) { p.encoded_files.clear(); },
               "Model package has no encoded native graphs."},
        Broken{"KeyUp", [](ModelPackage& p, auto&) { rekey(p, "../x"); },
               "Unsafe model-package path: ../x"},
        Broken{"KeyAbsolute",
               [](ModelPackage& p, auto&) { rekey(p, "/abs/x"); },
               "Unsafe model-package path: /abs/x"},
        Broken{"KeyDot", [](ModelPackage& p, auto&) { rekey(p, "./x"); },
               "Unsafe model-package path: ./x"},
        Broken{"KeyBackslash",
               [](ModelPackage& p, auto&) { rekey(p, "m\\w"); },
               "Unsafe model-package path: m\\w"},
        Broken{"KeyNotFile", [](ModelPackage& p, auto&) { only(p).file = "model//weights.bin"; },
               "Encoded graph descriptor mismatch for model/weights.bin."},
        Broken{"Encoding", [](ModelPackage& p, auto&) { only(p).encoding = "byte-shuffle-zstd-v3"; },
               "Unsupported model encoding: byte-shuffle-zstd-v3"},
        Broken{"LaneCount3", [](ModelPackage& p, auto&) { only(p).lane_count = 3; },
               "Encoded model lane count is invalid."},
        Broken{"LaneCount16", [](ModelPackage& p, auto&) { only(p).lane_count = 16; },
               "Encoded model lane count is invalid."},
        Broken{"ThreeLanesListed", [](ModelPackage& p, auto&) { only(p).lanes.pop_back(); },
               "Encoded model lane count is invalid."},
        Broken{"DigestText", [](ModelPackage& p, auto&) { only(p).sha256.back() = 'g'; },
               "Model-package SHA-256 descriptor is invalid."},
        Broken{"DigestLength", [](ModelPackage& p, auto&) { only(p).sha256.pop_back(); },
               "Model-package SHA-256 descriptor is invalid."},
        Broken{"LaneIndices", [](ModelPackage& p, auto&) { only(p).lanes[2].index = 1; },
               "Encoded model lane order is invalid."},
        Broken{"LaneInDirectory", [](ModelPackage& p, auto&) { only(p).lanes[1].file = "sub/l"; },
               "Unsafe model-package path: sub/l"},
        Broken{"LaneDotDot", [](ModelPackage& p, auto&) { only(p).lanes[1].file = ".."; },
               "Unsafe model-package path: .."},
        Broken{"LaneEmptyName", [](ModelPackage& p, auto&) { only(p).lanes[1].file = ""; },
               "Unsafe model-package path: "},
        Broken{"LaneDigestText", [](ModelPackage& p, auto&) { only(p).lanes[3].sha256 = "abc"; },
               "Model-package SHA-256 descriptor is invalid."},
        Broken{"LaneDigestCapitals",
               [](ModelPackage& p, auto&) {
                 auto& lane = only(p).lanes[1];
                 lane.sha256 = upper(lane.sha256);
               },
               "Encoded model lane lane-0-1.zst failed verification."},
        Broken{"LaneSize", [](ModelPackage& p, auto&) { ++only(p).lanes[0].size; },
               "Encoded model lane lane-0-0.zst failed verification."},
        Broken{"LaneContent",
               [](ModelPackage& p, const fs::path& root) {
                 const auto path = root / only(p).lanes[2].file;
                 std::string bytes = read_file(path);
                 bytes.back() ^= 1;
                 write_file(path, bytes);
               },
               "Encoded model lane lane-0-2.zst failed verification."},
        Broken{"LaneMissing",
               [](ModelPackage& p, const fs::path& root) { fs::remove(root / only(p).lanes[3].file); },
               "No such file or directory"},
        Broken{"LaneEndsEarly", [](ModelPackage& p, auto&) { only(p).uncompressed_size += 4; },
               "failed to fill whole buffer"},
        Broken{"LaneEndsInsideAFrame",
               [](ModelPackage& p, const fs::path& root) {
                 replace_lane(p, root, 1, [](std::string bytes) { return bytes.substr(0, bytes.size() - 5); });
               },
               "incomplete frame"},
        Broken{"LaneFileEmpty",
               [](ModelPackage& p, const fs::path& root) {
                 replace_lane(p, root, 0, [](std::string) { return std::string(); });
               },
               "incomplete frame"},
        Broken{"LaneNotZstd",
               [](ModelPackage& p, const fs::path& root) {
                 replace_lane(p, root, 2, [](std::string bytes) { return "junk" + bytes.substr(4); });
               },
               "Unknown frame descriptor"},
        Broken{"FileDigest", [](ModelPackage& p, auto&) { only(p).sha256 = std::string(64, 'a'); },
               "Reconstructed native graph failed SHA-256 verification."},
        Broken{"FileDigestCapitals",
               [](ModelPackage& p, auto&) {
                 auto& file = only(p);
                 file.sha256 = upper(file.sha256);
               },
               "Reconstructed native graph failed SHA-256 verification."},
        // Also unsafe: an output over one of the package's lanes, a NUL in a path.
        Broken{"OutputIsOwnLane",
               [](ModelPackage& p, auto&) { rekey(p, "lane-0-2.zst"); },
               "Unsafe model-package path: lane-0-2.zst"},
        Broken{"OutputIsOwnLaneWithSlash",
               [](ModelPackage& p, auto&) { rekey(p, "lane-0-2.zst/"); },
               "Unsafe model-package path: lane-0-2.zst/"},
        Broken{"KeyWithNul",
               [](ModelPackage& p, auto&) {
                 rekey(p, std::string("w\0x", 3));
               },
               std::string("Unsafe model-package path: w\0x", 30)}),
    [](const auto& info) { return info.param.name; });

TEST_F(ModelPackageTest, AnOutputOverAnotherEntrysLaneIsRefused) {
  add("lane-1-1.zst", sample(100, 2));
  add("a.bin", sample(100));
  commit();
  const auto before = listing(root());
  EXPECT_EQ(decode_model_package(root()), std::unexpected(std::string("Unsafe model-package path: lane-1-1.zst")));
  EXPECT_EQ(listing(root()), before);
}

TEST_F(ModelPackageTest, AParentDirectoryThatIsALinkIsRefused) {
  TempDir outside;
  fs::create_directory_symlink(outside.path(), root() / "model");
  standard();
  commit();
  EXPECT_EQ(decode_model_package(root()), std::unexpected(std::string("Unsafe model-package path: model/weights.bin")));
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_TRUE(fs::exists(root() / lane_file(0, 0)));
}

TEST_F(ModelPackageTest, AnEmptyFileStillHasItsLanesVerified) {
  add("empty.bin", "");
  entry().lanes[1].sha256 = std::string(64, '0');
  commit();
  EXPECT_EQ(decode_model_package(root()),
            std::unexpected("Encoded model lane " + lane_file(0, 1) + " failed verification."));
}

TEST_F(ModelPackageTest, DescriptorFailures) {
  EXPECT_EQ(decode_model_package(root()), std::unexpected(std::string("No such file or directory")));
  write_file(root() / "model-package.json", "{\"formatVersion\": 6,");
  EXPECT_EQ(decode_model_package(root()),
            std::unexpected(std::string("EOF while parsing a value at line 1 column 20")));
  fs::remove(root() / "model-package.json");
  fs::create_directory(root() / "model-package.json");
  EXPECT_EQ(decode_model_package(root()), std::unexpected(std::string("Is a directory")));
}

// ---- Summary -------------------------------------------------------------------------------------

TEST(DecodeSummary, IsOneCompactObjectInFixedMemberOrder) {
  EXPECT_EQ(write_decode_summary(DecodeResult{}), R"({"decodedFiles":[],"removedTransportFiles":0})");
  EXPECT_EQ(write_decode_summary(DecodeResult{{"b/x.bin", "a \"q\"\\\n\x01é"}, 12}),
            R"({"decodedFiles":["b/x.bin","a \"q\"\\\n\u0001é"],"removedTransportFiles":12})");
  EXPECT_EQ(write_decode_summary(std::unexpected(std::string("Encoded model lane order is invalid."))),
            std::unexpected(std::string("Encoded model lane order is invalid.")));
}

TEST_F(ModelPackageTest, RunDecodeModelGivesTheSummaryLine) {
  add("w/one.bin", sample(10), {.lane_count = 2});
  add("two.bin", sample(20), {.lane_count = 8});
  commit();
  EXPECT_EQ(run_decode_model(root()), R"({"decodedFiles":["w/one.bin","two.bin"],"removedTransportFiles":10})");
  EXPECT_EQ(run_decode_model(root()), std::unexpected(std::string("No such file or directory")));
}

}  // namespace
}  // namespace quavora::engine::model_package_test
