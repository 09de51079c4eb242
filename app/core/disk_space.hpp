#pragma once
// Free space of the volume that holds a path. Header-only: the record that holds the probe is
// created by the application core.
#include <sys/statvfs.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace quavora::app {

// Free bytes for unprivileged use on the volume that holds `path` (or its nearest existing
// ancestor); none when nothing on the way can be asked.
inline std::optional<std::uint64_t> available_disk_space(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path probe = std::filesystem::absolute(path.empty() ? std::filesystem::path(".") : path, error);
  if (error) return std::nullopt;
  for (;;) {
    struct statvfs info {};
    if (::statvfs(probe.c_str(), &info) == 0) {
      return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
    }
    if (!probe.has_relative_path()) return std::nullopt;
    probe = probe.parent_path();
  }
}


using DiskSpaceProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

}  // namespace quavora::app
