#pragma once
// Model packages: the descriptor model-package.json and the lane files it lists. Each large model
// file is split byte-wise into 2, 4 or 8 lanes (lane k holds bytes k, k + L, k + 2L, ...), each
// lane compressed on its own with zstd. The decoder verifies the lanes, rebuilds every file under
// a temporary name, verifies it, moves it into place and deletes the lanes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quavora::engine {

inline constexpr std::uint32_t kModelPackageFormat = 6;
inline constexpr std::string_view kModelPackageDescriptor = "model-package.json";

struct Lane {
  std::uint64_t index = 0;
  std::string file;        // a single name in the model root
  std::uint64_t size = 0;  // of the lane file (compressed)
  std::string sha256;      // of the lane file
};

struct EncodedFile {
  std::string file;  // the entry's key again
  std::string encoding;
  std::string sha256;  // of the rebuilt file
  std::uint64_t uncompressed_size = 0;
  std::uint64_t lane_count = 0;
  std::vector<Lane> lanes;  // in any order
};

// The entries in the order the descriptor first names them; a repeated key keeps its last value.
using EncodedFiles = std::vector<std::pair<std::string, EncodedFile>>;

struct ModelPackage {
  std::uint32_t format_version = 0;
  EncodedFiles encoded_files;
};

struct DecodeResult {
  std::vector<std::string> decoded_files;  // keys, in processing order
  std::uint64_t removed_transport_files = 0;
};

// Reads descriptor bytes. Errors are the JSON reader's message and position, e.g.
// "missing field `sha256` at line 4 column 5".
std::expected<ModelPackage, std::string> read_model_package(std::string_view bytes);

// Not empty, no backslash, no NUL, and every component a plain name: repeated and trailing
// slashes are ignored and "." inside the path is skipped, but a leading "/" or "." and any ".."
// make the path unsafe.
bool is_safe_relative_path(std::string_view path);

// Where `output` is rebuilt before it is moved into place: its extension replaced by
// "pt.<process id>.tmp" (weight.bin -> weight.pt.4711.tmp).
std::filesystem::path temporary_output_path(const std::filesystem::path& output);

// Rebuilds one file from its lane files (given in index order) into `output`, streaming: memory
// stays bounded whatever the file size. Verifies the result's SHA-256; `output` is left as
// written on failure.
std::expected<void, std::string> rebuild_encoded_file(std::span<const std::filesystem::path> lanes,
                                                      const EncodedFile& file, const std::filesystem::path& output);

// Decodes every entry of the package in `model_root`, in descriptor order; the first failure
// ends the run (entries finished before it stay decoded, their lanes deleted).
std::expected<DecodeResult, std::string> decode_model_package(const std::filesystem::path& model_root);

// {"decodedFiles":[...],"removedTransportFiles":N} without blanks, or the failure passed on.
std::expected<std::string, std::string> write_decode_summary(const std::expected<DecodeResult, std::string>& result);

// The body of `decode-model`: the summary line (without its line feed) or the failure text.
std::expected<std::string, std::string> run_decode_model(const std::filesystem::path& model_root);

}  // namespace quavora::engine
