#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace quavora::tools {

// Encodes every file under `root` into a model package there (model-package.json and lane
// files) and removes the originals, so that decoding the package brings them back.
std::expected<void, std::string> package_models(const std::filesystem::path& root);

}  // namespace quavora::tools
