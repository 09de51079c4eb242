#include "quavora/common/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quavora {
namespace {

std::string errno_text() { return std::strerror(errno); }

std::expected<void, std::string> write_and_sync(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return std::unexpected(errno_text());
  return {};
}

}  // namespace

StagedFile::StagedFile(std::filesystem::path path, std::filesystem::path tmp)
    : path_(std::move(path)), tmp_(std::move(tmp)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)), tmp_(std::exchange(other.tmp_, {})) {}

StagedFile::~StagedFile() {
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

std::expected<StagedFile, std::string> StagedFile::write(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(errno_text());
  StagedFile staged(path, std::move(tmp));  // removes the temporary file on failure
  auto written = write_and_sync(fd, bytes);
  if (::close(fd) != 0 && written) written = std::unexpected(errno_text());
  if (!written) return std::unexpected(written.error());
  return staged;
}

std::expected<void, std::string> StagedFile::commit() {
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) return std::unexpected(errno_text());
  tmp_.clear();
  return {};
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes) {
  auto staged = StagedFile::write(path, bytes);
  if (!staged) return std::unexpected(staged.error());
  return staged->commit();
}

}  // namespace quavora
