#pragma once
// A fresh temporary directory for a test, removed with the object.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace quavora::testsupport {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "quavora-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quavora::testsupport
