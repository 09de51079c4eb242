#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/paths.hpp"
#include "quavora/common/log.hpp"
#include "quavora/common/named_thread.hpp"
#include "quavora/common/strict_json.hpp"

namespace quavora::app::shell {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLockName = "quavora-live.lock";
constexpr std::string_view kSocketName = "quavora-live.sock";
constexpr std::string_view kTaken = "ok\n";
constexpr auto kRetryPause = std::chrono::milliseconds(20);

constexpr auto kLaunchShape = strict_json::shape<Launch>(
    "Launch", strict_json::required<&Launch::args, strict_json::List<strict_json::String>>("args"),
    strict_json::required<&Launch::cwd, strict_json::String>("cwd"));

std::string system_error(int error) { return std::strerror(error); }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{.tv_sec = static_cast<time_t>(timeout.count() / 1000),
             .tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads until the peer ends its side; none on a time-out, an error or more than `max` bytes.
std::optional<std::string> receive_all(int fd, std::size_t max) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got == 0) return text;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (text.size() + static_cast<std::size_t>(got) > max) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

std::expected<sockaddr_un, std::string> address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return std::unexpected("The socket path is too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

class Server final : public InstanceLock {
 public:
  Server(Fd lock, Fd listener, fs::path socket, OnLaunch on_launch, SingleInstanceLimits limits, Fd wake_read,
         Fd wake_write)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        socket_(std::move(socket)),
        on_launch_(std::move(on_launch)),
        limits_(limits),
        wake_read_(std::move(wake_read)),
        wake_write_(std::move(wake_write)) {}

  std::expected<void, std::string> start() {
    auto thread = NamedThread::spawn("quavora-instance", [this] { serve(); });
    if (!thread) return std::unexpected(thread.error());
    thread_ = std::move(*thread);
    return {};
  }

  ~Server() override {
    const char stop = 1;
    (void)!::write(wake_write_.get(), &stop, 1);
    if (thread_.joinable()) thread_.join();
    ::unlink(socket_.c_str());
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{.fd = listener_.get(), .events = POLLIN}, {.fd = wake_read_.get(), .events = POLLIN}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        log::line("The single-instance listener stopped: " + system_error(errno));
        return;
      }
      if (fds[1].revents != 0) return;
      Fd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (peer) handle(peer.get());
    }
  }

  void handle(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || cred.uid != ::geteuid()) return;
    set_timeouts(fd, limits_.peer_timeout);
    const auto text = receive_all(fd, limits_.max_message_bytes);
    if (!text) return;
    auto launch = strict_json::read(*text, kLaunchShape);
    if (!launch) return;
    (void)send_all(fd, kTaken);
    on_launch_(std::move(*launch));
  }

  Fd lock_;
  Fd listener_;
  fs::path socket_;
  OnLaunch on_launch_;
  SingleInstanceLimits limits_;
  Fd wake_read_;
  Fd wake_write_;
  NamedThread thread_;
};

std::expected<std::unique_ptr<InstanceLock>, std::string> listen_as_first(Fd lock, const fs::path& socket,
                                                                        OnLaunch on_launch,
                                                                        SingleInstanceLimits limits) {
  const auto address = address_of(socket);
  if (!address) return std::unexpected(address.error());
  ::unlink(socket.c_str());  // left by an instance that ended without removing it
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return std::unexpected("Could not create the instance socket: " + system_error(errno));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(listener.get(), 8) != 0) {
    return std::unexpected("Could not listen on " + socket.string() + ": " + system_error(errno));
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return std::unexpected("Could not create a pipe: " + system_error(errno));
  auto server = std::make_unique<Server>(std::move(lock), std::move(listener), socket, std::move(on_launch), limits,
                                         Fd(wake[0]), Fd(wake[1]));
  if (auto started = server->start(); !started) return std::unexpected(started.error());
  return server;
}

enum class Handed { yes, no_listener, failed };

Handed hand_over(const fs::path& socket, const std::string& message, SingleInstanceLimits limits) {
  const auto address = address_of(socket);
  if (!address) return Handed::failed;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Handed::failed;
  set_timeouts(fd.get(), limits.peer_timeout);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return errno == ENOENT || errno == ECONNREFUSED ? Handed::no_listener : Handed::failed;
  }
  if (!send_all(fd.get(), message) || ::shutdown(fd.get(), SHUT_WR) != 0) return Handed::failed;
  return receive_all(fd.get(), kTaken.size()) == kTaken ? Handed::yes : Handed::failed;
}

}  // namespace

std::expected<std::unique_ptr<InstanceLock>, std::string> claim_instance(const fs::path& dir, const Launch& launch,
                                                                       OnLaunch on_launch,
                                                                       SingleInstanceLimits limits) {
  if (auto made = ensure_private_dir(dir); !made) {
    return std::unexpected("Could not prepare " + dir.string() + ": " + made.error());
  }
  const fs::path lock_path = dir / kLockName;
  const fs::path socket = dir / kSocketName;
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return std::unexpected("Could not open " + lock_path.string() + ": " + system_error(errno));

  const std::string message = nlohmann::json{{"args", launch.args}, {"cwd", launch.cwd}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  const auto deadline = std::chrono::steady_clock::now() + limits.connect_wait;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      return listen_as_first(std::move(lock), socket, std::move(on_launch), limits);
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return std::unexpected("Could not lock " + lock_path.string() + ": " + system_error(errno));
    }
    switch (hand_over(socket, message, limits)) {
      case Handed::yes:
        return nullptr;
      case Handed::failed:
        return std::unexpected(std::string("Another Quavora Live is running but did not take this launch."));
      case Handed::no_listener:
        break;  // the running instance is still starting, or just ended
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(std::string("Another Quavora Live is starting but does not answer."));
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace quavora::app::shell
