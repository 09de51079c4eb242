#include "package.hpp"

#include <algorithm>
#include <vector>

#include "model_package/package_writer.hpp"

namespace quavora::tools {

std::expected<void, std::string> package_models(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != decltype(it)(); it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path());
  if (ec) return std::unexpected(ec.message());
  std::ranges::sort(files);

  engine::PackageWriter writer(root);
  for (const auto& file : files) {
    if (auto added = writer.add_file(file.lexically_relative(root).generic_string(), file); !added)
      return std::unexpected(added.error());
  }
  if (auto written = writer.finish(); !written) return std::unexpected(written.error());
  for (const auto& file : files) std::filesystem::remove(file, ec);
  return {};
}

}  // namespace quavora::tools
