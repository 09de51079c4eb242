#include "core/backend_events.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/app_handle.hpp"

namespace quavora::app {

std::expected<void, std::string> emit_backend_event(AppHandle& app, const nlohmann::ordered_json& payload) {
  return app.emit("native-backend-event", payload);
}

std::expected<void, std::string> emit_backend_event(AppHandle& app, std::string_view event,
                                                    nlohmann::ordered_json payload) {
  nlohmann::ordered_json envelope = nlohmann::ordered_json::object();
  envelope["event"] = event;
  envelope["payload"] = std::move(payload);
  return emit_backend_event(app, envelope);
}

PendingApiRequestsGuard lock_pending_api_requests() {
  static std::mutex mutex;
  static PendingApiRequests table;
  return {std::unique_lock(mutex), table};
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  if (::fchmod(fd, 0600) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(std::string(std::strerror(error)));
  }
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(std::string(std::strerror(error)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

namespace {

std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  bool first = true;
  for (const auto& part : path) {
    const std::string text = part.string();
    if (text.empty() || (text == "." && !first)) continue;
    parts.push_back(text);
    first = false;
  }
  return parts;
}

}  // namespace

bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a) == components(b);
}

}  // namespace quavora::app
