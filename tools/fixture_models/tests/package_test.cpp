#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "model_package/model_package.hpp"
#include "package.hpp"
#include "quavora/tools/fixture_models.hpp"

namespace quavora::tools {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().lexically_relative(root).generic_string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

TEST(PackageModels, DecodingThePackageBringsBackTheModels) {
  const auto root = fs::temp_directory_path() / ("quavora-fixture-package-" + std::to_string(::getpid()));
  fs::remove_all(root);
  ASSERT_TRUE(write_fixture_models(root).has_value());
  const auto written = tree(root);
  ASSERT_TRUE(package_models(root).has_value());
  EXPECT_TRUE(fs::exists(root / "model-package.json"));
  EXPECT_FALSE(fs::exists(root / kStreamModelDirectory / "model.mil"));
  const auto decoded = engine::decode_model_package(root);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  auto after = tree(root);
  after.erase("model-package.json");
  EXPECT_EQ(after, written);
  fs::remove_all(root);
}

}  // namespace
}  // namespace quavora::tools
