#include "models/cache_dir.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace quavora::engine {

std::optional<std::filesystem::path> engine_cache_directory() {
  std::error_code ec;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  return engine_cache_directory(std::getenv("HOME"),
                                ec ? std::nullopt : std::optional<std::filesystem::path>(std::move(executable)));
}

std::optional<std::filesystem::path> engine_cache_directory(const char* home,
                                                            const std::optional<std::filesystem::path>& executable) {
  // An empty HOME would put the cache below the working directory.
  if (home == nullptr || *home == '\0' || !executable) return std::nullopt;
  const auto name = executable->filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::filesystem::path(home) / "Library" / "Caches" / name;
}

}  // namespace quavora::engine
