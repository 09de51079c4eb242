#include "desktop/settings_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "core/paths.hpp"
#include "desktop/protected_values.hpp"
#include "quavora/common/os_error.hpp"
#include "quavora/common/utf8.hpp"

namespace quavora::app {
namespace fs = std::filesystem;

namespace {

constexpr int kTemporaryNameAttempts = 65'536;

std::unexpected<std::string> system_error(int error) { return std::unexpected(std::string(std::strerror(error))); }

std::unexpected<std::string> write_failure(const fs::path& path, int error) {
  return std::unexpected(write_failure_text(path, os_error_text(error)));
}

bool is_name_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// ".tmp" and six characters from A-Z, a-z, 0-9.
std::string temporary_name() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name += kAlphabet[pick(generator)];
  return name;
}

// Fills the open temporary file, synchronises it and moves it onto `target`; the error names
// `target` and the cause.
std::expected<void, std::string> finish_write(int fd, const fs::path& temporary, const fs::path& target,
                                              std::string_view value) {
  if (::fchmod(fd, 0600) != 0) return write_failure(target, errno);
  while (!value.empty()) {
    const ssize_t written = ::write(fd, value.data(), value.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return write_failure(target, errno);
    }
    value.remove_prefix(static_cast<std::size_t>(written));
  }
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return write_failure(target, errno);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) return write_failure(target, errno);
  return {};
}

}  // namespace

std::expected<fs::path, std::string> store_dir(const AppPaths& paths) {
  auto root = user_data_dir(paths);
  if (!root) return std::unexpected(root.error());
  return *root / "store";
}

std::string store_file_name(std::string_view key) {
  std::string name;
  name.reserve(key.size() + 5);
  for (const char c : key) {
    // UTF-8 continuation bytes belong to the character already replaced.
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    name += is_name_character(c) ? c : '_';
  }
  return name + ".json";
}

std::expected<fs::path, std::string> store_key_path(const AppPaths& paths, std::string_view key) {
  auto dir = store_dir(paths);
  if (!dir) return dir;
  if (key.empty() || key.size() > kMaxStoreKeyBytes) return std::unexpected(std::string(kInvalidStoreKey));
  return *dir / store_file_name(key);
}

std::expected<void, std::string> write_store_value(const AppPaths& paths, std::string_view key,
                                                   std::string_view value) {
  const auto target = store_key_path(paths, key);
  if (!target) return std::unexpected(target.error());
  const fs::path dir = target->parent_path();
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return std::unexpected(write_failure_text(dir, os_error_text(error)));
  // The folder is the user's alone (0700), also when it comes back mid-run.
  if (auto made = ensure_private_dir(dir, FolderLink::followed); !made) {
    return std::unexpected(write_failure_text(dir, made.error()));
  }

  fs::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && fd < 0; ++attempt) {
    temporary = dir / temporary_name();
    fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return write_failure(*target, errno);
  }
  if (fd < 0) return std::unexpected(write_failure_text(*target, "too many temporary files exist"));

  auto written = finish_write(fd, temporary, *target, value);
  if (::close(fd) != 0 && written) written = write_failure(*target, errno);
  if (!written) ::unlink(temporary.c_str());
  return written;
}

std::expected<std::optional<std::string>, std::string> read_file_bytes(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return system_error(errno);
  }
  std::string bytes;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return system_error(error);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

std::expected<std::optional<std::string>, std::string> read_text_file(const fs::path& file) {
  auto text = read_file_bytes(file);
  if (text && *text && !is_valid_utf8(**text)) return std::unexpected(std::string(kNotUtf8Text));
  return text;
}

std::expected<std::optional<std::string>, std::string> read_store_value(const AppPaths& paths,
                                                                        std::string_view key) {
  const auto file = store_key_path(paths, key);
  if (!file) return std::unexpected(file.error());
  auto text = read_text_file(*file);
  if (!text || !*text || !is_protected_value(**text)) return text;
  auto opened = open_protected_value(paths, **text);
  if (!opened) return std::unexpected(opened.error());
  return std::move(*opened);
}

}  // namespace quavora::app
