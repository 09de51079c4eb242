#include "core/app_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/app_handle.hpp"
#include "core/paths.hpp"
#include "core/redact.hpp"
#include "quavora/common/os_error.hpp"
#include "quavora/common/time.hpp"

namespace quavora::app {
namespace {

std::int64_t whole_milliseconds(double timestamp) {
  if (!std::isfinite(timestamp)) return 0;
  const double rounded = std::round(timestamp);  // halves away from zero
  if (rounded >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

bool accepted(const LogEntry& entry) {
  const bool level = entry.level == "info" || entry.level == "warning" || entry.level == "error";
  const bool source = entry.source == "bridge" || entry.source == "electron" || entry.source == "quavora";
  return level && source;
}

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

}  // namespace

std::expected<std::filesystem::path, std::string> log_file_path(const AppPaths& paths) {
  if (!paths.log_dir) return std::unexpected(paths.log_dir.error());
  return *paths.log_dir / "quavora-live.log";
}

void log_backend_event(AppHandle& app, std::string_view level, std::string_view message) {
  const LogEntry entry{.timestamp = std::max(0.0, now_unix_seconds() * 1000.0),
                       .level = std::string(level),
                       .source = "quavora",
                       .message = std::string(message)};
  (void)append_log_entries(app, std::span(&entry, 1));
}

std::string log_line(const LogEntry& entry) {
  std::string level = entry.level;
  for (char& c : level) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string line = "[" + std::to_string(whole_milliseconds(entry.timestamp)) + "] " + level + " (" +
                     entry.source + ") ";
  for (const char c : redact_email_addresses(entry.message)) {
    if (c == '\r') continue;
    line += c;
    if (c == '\n') line += "    ";
  }
  line += '\n';
  return line;
}

std::expected<void, std::string> append_log_entries(AppHandle& app, std::span<const LogEntry> entries) {
  const auto path = log_file_path(app.paths());
  if (!path) return std::unexpected(path.error());
  return append_log_file(*path, entries);
}

std::expected<void, std::string> append_log_file(const std::filesystem::path& file, std::span<const LogEntry> entries) {
  if (auto made = ensure_private_dir(file.parent_path(), FolderLink::followed); !made) {
    return std::unexpected(write_failure_text(file.parent_path(), made.error()));
  }
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(write_failure_text(file, os_error_text(errno)));
  // A log that an earlier version left readable to others is narrowed too.
  std::expected<void, std::string> result;
  if (::fchmod(fd, 0600) != 0) result = std::unexpected(os_error_text(errno));
  for (const auto& entry : entries) {
    if (!result) break;
    if (!accepted(entry)) continue;
    result = write_all(fd, log_line(entry));
  }
  ::close(fd);
  if (!result) return std::unexpected(write_failure_text(file, result.error()));
  return result;
}

}  // namespace quavora::app
