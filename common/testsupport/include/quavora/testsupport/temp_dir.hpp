#pragma once
// A fresh temporary directory for a test, removed with the object.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace quavora::testsupport {

// Removes `root` and everything below it, never throwing. A web view's helper processes may
// still write below it for a moment after its window has gone, so a removal that meets a file
// coming or going tries again, for up to 5 s.
inline void remove_tree(const std::filesystem::path& root) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::error_code error;
    std::filesystem::remove_all(root, error);
    if (!error && !std::filesystem::exists(root, error)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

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
