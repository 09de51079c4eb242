#pragma once
// Builds model packages, the inverse of the decoder: each file is split into its lanes, every
// lane compressed with zstd into its own lane file, and the descriptor written last. Streams, so
// packages of any size can be made with bounded memory (tests, fixtures, benchmarks).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "model_package/model_package.hpp"

namespace quavora::engine {

struct LaneOptions {
  std::uint64_t lane_count = 4;
  int level = 3;                  // zstd level
  std::uint64_t frame_bytes = 0;  // lane bytes per zstd frame; 0: one frame per lane
  std::string encoding = "byte-shuffle-zstd-v1";
};

// Gives the next bytes of a file into `out`: how many it wrote, 0 at the end.
using ByteSource = std::function<std::expected<std::size_t, std::string>(std::span<unsigned char> out)>;

class PackageWriter {
 public:
  explicit PackageWriter(std::filesystem::path model_root);

  // Encodes a file as entry `key` (its path in the model root). Lane files are named
  // "lane-<entry number>-<lane index>.zst".
  std::expected<void, std::string> add(std::string key, const ByteSource& source, const LaneOptions& options = {});
  std::expected<void, std::string> add_bytes(std::string key, std::string_view bytes, const LaneOptions& options = {});
  std::expected<void, std::string> add_file(std::string key, const std::filesystem::path& source,
                                            const LaneOptions& options = {});

  // What finish() writes; callers may change it first.
  ModelPackage& package() { return package_; }
  const std::filesystem::path& root() const { return root_; }

  // Writes model-package.json.
  std::expected<void, std::string> finish() const;

 private:
  std::filesystem::path root_;
  ModelPackage package_{.format_version = kModelPackageFormat};
};

// The descriptor's text: members in declaration order, indented by two blanks.
std::string descriptor_text(const ModelPackage& package);

// Lowercase hexadecimal SHA-256 of some bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace quavora::engine
