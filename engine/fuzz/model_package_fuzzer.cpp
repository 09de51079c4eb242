// The model package descriptor, and the path checks the decoder runs on what it names. A
// descriptor that reads is written again by the package writer and must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <tuple>

#include "model_package/model_package.hpp"
#include "model_package/package_writer.hpp"

namespace {

using namespace quavora::engine;

auto fields(const Lane& lane) { return std::tie(lane.index, lane.file, lane.size, lane.sha256); }

bool same(const EncodedFile& a, const EncodedFile& b) {
  if (std::tie(a.file, a.encoding, a.sha256, a.uncompressed_size, a.lane_count) !=
          std::tie(b.file, b.encoding, b.sha256, b.uncompressed_size, b.lane_count) ||
      a.lanes.size() != b.lanes.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.lanes.size(); ++i) {
    if (fields(a.lanes[i]) != fields(b.lanes[i])) return false;
  }
  return true;
}

bool same(const ModelPackage& a, const ModelPackage& b) {
  if (a.format_version != b.format_version || a.encoded_files.size() != b.encoded_files.size()) return false;
  for (std::size_t i = 0; i < a.encoded_files.size(); ++i) {
    if (a.encoded_files[i].first != b.encoded_files[i].first) return false;
    if (!same(a.encoded_files[i].second, b.encoded_files[i].second)) return false;
  }
  return true;
}

void check_path(std::string_view path) {
  if (is_safe_relative_path(path)) temporary_output_path(std::filesystem::path("root") / path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_path(text);
  const auto package = read_model_package(text);
  if (!package) {
    if (package.error().empty()) std::abort();
    return 0;
  }
  for (const auto& [key, entry] : package->encoded_files) {
    check_path(key);
    check_path(entry.file);
    for (const Lane& lane : entry.lanes) check_path(lane.file);
  }
  const auto again = read_model_package(descriptor_text(*package));
  if (!again || !same(*package, *again)) std::abort();
  return 0;
}
