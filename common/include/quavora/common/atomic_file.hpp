#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quavora {

// Writes `bytes` to `path` + ".tmp", flushes it to disk and renames it over `path`, so
// readers see either the old or the new file, never half of one. The temporary file is
// removed on failure. The error is the system's text.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes);

}  // namespace quavora
