#pragma once
// The engine cache directory: $HOME/Library/Caches/<executable file name>.
#include <filesystem>
#include <optional>

namespace quavora::engine {

// None without HOME (or with an empty one), or when the executable's file name is unknown.
std::optional<std::filesystem::path> engine_cache_directory();

// The same from explicit inputs: `home` may be null, `executable` is the running program's path.
std::optional<std::filesystem::path> engine_cache_directory(const char* home,
                                                            const std::optional<std::filesystem::path>& executable);

}  // namespace quavora::engine
