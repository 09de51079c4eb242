// Rebuilding a file from its lane files. The input is the file itself plus how to package it: the
// lanes are cut and compressed here (in one frame or several), and may then be cut short, have
// bytes flipped or carry a size that does not fit. Whatever the rebuild accepts must be the file.
#include <fuzzer/FuzzedDataProvider.h>
#include <zstd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "model_package/model_package.hpp"
#include "model_package/package_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quavora::engine;

// One directory per fuzzing process, removed when it ends normally.
struct WorkDir {
  fs::path path;
  WorkDir() {
    std::string name = (fs::temp_directory_path() / "quavora-lanes-fuzz-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    path = name;
  }
  ~WorkDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& work_dir() {
  static const WorkDir dir;
  return dir.path;
}

std::string compress(const std::string& bytes, std::size_t frame_bytes) {
  std::string out;
  std::size_t at = 0;
  do {
    const std::size_t take = frame_bytes == 0 ? bytes.size() : std::min(frame_bytes, bytes.size() - at);
    std::string frame(ZSTD_compressBound(take), '\0');
    const std::size_t n = ZSTD_compress(frame.data(), frame.size(), bytes.data() + at, take, 1);
    if (ZSTD_isError(n)) std::abort();
    out.append(frame, 0, n);
    at += take;
  } while (at < bytes.size());
  return out;
}

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::size_t lane_count = in.ConsumeIntegralInRange<std::size_t>(1, 8);
  const std::size_t frame_bytes = in.ConsumeIntegralInRange<std::size_t>(0, 64);
  const int size_change = in.ConsumeIntegralInRange<int>(-3, 3);
  const bool right_digest = in.ConsumeBool();
  struct Damage {
    std::size_t lane, at, keep;
    std::uint8_t flip;
  };
  std::vector<Damage> damage(in.ConsumeIntegralInRange<std::size_t>(0, 3));
  for (Damage& d : damage) {
    d.lane = in.ConsumeIntegralInRange<std::size_t>(0, lane_count - 1);
    d.at = in.ConsumeIntegral<std::uint16_t>();
    d.keep = in.ConsumeIntegral<std::uint16_t>();  // bytes left when the lane is cut at `at`
    d.flip = in.ConsumeIntegral<std::uint8_t>();
  }
  const std::string file = in.ConsumeRemainingBytesAsString();

  std::vector<std::string> lanes(lane_count);
  for (std::size_t i = 0; i < file.size(); ++i) lanes[i % lane_count] += file[i];
  std::vector<fs::path> paths;
  for (std::size_t k = 0; k < lane_count; ++k) {
    std::string bytes = compress(lanes[k], frame_bytes);
    for (const Damage& d : damage) {
      if (d.lane != k || bytes.empty()) continue;
      const std::size_t at = d.at % bytes.size();
      if (d.flip != 0) {
        bytes[at] = static_cast<char>(bytes[at] ^ d.flip);
      } else {
        bytes.resize(std::min(bytes.size(), at + d.keep % 4));
      }
    }
    paths.push_back(work_dir() / ("lane-" + std::to_string(k)));
    write(paths.back(), bytes);
  }

  const std::size_t rebuilt_size =
      size_change < 0 ? file.size() - std::min<std::size_t>(file.size(), static_cast<std::size_t>(-size_change))
                      : file.size() + static_cast<std::size_t>(size_change);
  const std::string expected = file.substr(0, rebuilt_size);
  EncodedFile entry{.file = "model.bin",
                    .encoding = "byte-shuffle-zstd-v1",
                    .sha256 = right_digest ? sha256_hex(expected) : std::string(64, '0'),
                    .uncompressed_size = rebuilt_size,
                    .lane_count = lane_count};
  const fs::path output = work_dir() / "model.bin";
  const auto rebuilt = rebuild_encoded_file(paths, entry, output);
  if (rebuilt) {
    if (!right_digest || rebuilt_size > file.size() || read(output) != expected) std::abort();
  } else if (damage.empty() && right_digest && rebuilt_size <= file.size()) {
    std::abort();  // an intact package that does not rebuild
  } else if (rebuilt.error().empty()) {
    std::abort();
  }
  return 0;
}
