#include "engine_control/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <memory>

#include "quavora/common/os_error.hpp"

namespace quavora::app {
namespace {

constexpr std::size_t kCopyBlockBytes = 64 * 1024;

}  // namespace

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

std::expected<void, std::string> read_file_blocks(const std::filesystem::path& path, std::size_t block_bytes,
                                                  const std::function<void(std::string_view)>& take) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  const auto block = std::make_unique<char[]>(block_bytes);
  for (;;) {
    const ssize_t got = ::read(fd, block.get(), block_bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(os_error_text(error));
    }
    if (got == 0) break;
    take(std::string_view(block.get(), static_cast<std::size_t>(got)));
  }
  ::close(fd);
  return {};
}

std::expected<std::string, std::string> read_file_text(const std::filesystem::path& path) {
  std::string text;
  auto read = read_file_blocks(path, 64 * 1024, [&](std::string_view block) { text += block; });
  if (!read) return std::unexpected(read.error());
  return text;
}

std::expected<void, std::string> write_then_rename(const std::filesystem::path& temporary,
                                                   const std::filesystem::path& target, std::string_view bytes) {
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(write_failure_text(target, os_error_text(errno)));
  auto written = ::fchmod(fd, 0600) == 0 ? write_all(fd, bytes) : std::unexpected(os_error_text(errno));
  if (::close(fd) != 0 && written) written = std::unexpected(os_error_text(errno));
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = std::unexpected(os_error_text(errno));
  if (written) return {};
  ::unlink(temporary.c_str());
  return std::unexpected(write_failure_text(target, written.error()));
}

std::expected<void, std::string> copy_to_private_file(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(os_error_text(errno));
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return std::unexpected(os_error_text(error));
  }
  std::expected<void, std::string> copied;
  if (::fchmod(out, 0600) != 0) copied = std::unexpected(os_error_text(errno));
  const auto block = std::make_unique<char[]>(kCopyBlockBytes);
  while (copied) {
    const ssize_t got = ::read(in, block.get(), kCopyBlockBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) copied = std::unexpected(os_error_text(errno));
    if (got <= 0) break;
    copied = write_all(out, std::string_view(block.get(), static_cast<std::size_t>(got)));
  }
  ::close(in);
  if (::close(out) != 0 && copied) copied = std::unexpected(os_error_text(errno));
  if (!copied) ::unlink(to.c_str());
  return copied;
}

std::expected<void, std::string> create_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(write_failure_text(folder, os_error_text(error)));
  return {};
}

bool is_nonempty_file(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  const auto size = std::filesystem::file_size(path, error);
  return !error && size > 0;
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}


}  // namespace quavora::app
