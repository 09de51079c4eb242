#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quavora {

// A file written to its final name + ".tmp" and flushed to disk, not yet in place: commit()
// renames it over the final name; a staged file dropped uncommitted (or whose commit fails) is
// removed. The slow part, the flush, is done by write(), so the rename can run under a lock
// that the flush should not hold. Errors are the system's text.
class StagedFile {
 public:
  static std::expected<StagedFile, std::string> write(const std::filesystem::path& path, std::string_view bytes);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  std::expected<void, std::string> commit();

 private:
  StagedFile(std::filesystem::path path, std::filesystem::path tmp);
  std::filesystem::path path_;
  std::filesystem::path tmp_;  // empty once committed or moved from
};

// Writes `bytes` to `path` + ".tmp", flushes it to disk and renames it over `path`, so
// readers see either the old or the new file, never half of one. The temporary file is
// removed on failure. The error is the system's text.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes);

}  // namespace quavora
