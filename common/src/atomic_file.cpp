#include "quavora/common/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(errno_text());

  auto written = write_and_sync(fd, bytes);
  if (::close(fd) != 0 && written) written = std::unexpected(errno_text());
  if (written && ::rename(tmp.c_str(), path.c_str()) != 0) written = std::unexpected(errno_text());
  if (!written) ::unlink(tmp.c_str());
  return written;
}

}  // namespace quavora
