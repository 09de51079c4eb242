#pragma once
// One running quavora-live per user. The first launch holds a lock file and listens on a Unix
// socket beside it, both in the user's private runtime folder; a later launch hands its
// arguments and working directory to it over the socket and ends.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quavora::app::shell {

struct SingleInstanceLimits {
  // How long a later launch keeps trying to reach a running instance that is still starting.
  std::chrono::milliseconds connect_wait{5'000};
  // How long a connection may take to deliver its launch (and to be answered).
  std::chrono::milliseconds peer_timeout{2'000};
  std::size_t max_message_bytes = 64 * 1024;
};

struct Launch {
  std::vector<std::string> args;
  std::string cwd;
};

// The running instance: holds the lock and hands each later launch to the callback, on its
// own thread ("quavora-instance"). Ending it stops the thread and removes the socket.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

using OnLaunch = std::function<void(Launch)>;

// Claims the instance in `dir` (created private to the user). Gives the lock when no other
// instance runs; null when this launch was handed to the running instance, which has taken it;
// an error when neither worked within the limits.
std::expected<std::unique_ptr<InstanceLock>, std::string> claim_instance(const std::filesystem::path& dir,
                                                                       const Launch& launch, OnLaunch on_launch,
                                                                       SingleInstanceLimits limits = {});

}  // namespace quavora::app::shell
