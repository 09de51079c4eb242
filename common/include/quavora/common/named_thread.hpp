#pragma once
// Threads with a name and a 2 MiB stack. The kernel keeps at most 15 bytes of a thread's
// name, so the full names of running threads are kept in a registry of our own.
#include <pthread.h>

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace quavora {

inline constexpr std::size_t kNamedThreadStackBytes = 2 * 1024 * 1024;

class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(NamedThread&& other) noexcept;
  NamedThread& operator=(NamedThread&& other) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  // Joins a thread that was neither joined nor detached.
  ~NamedThread();

  // Starts `body` on a new thread; the error is the system's text.
  static std::expected<NamedThread, std::string> spawn(std::string name,
                                                       std::move_only_function<void()> body);

  bool joinable() const { return joinable_; }
  const std::string& name() const { return name_; }
  void join();
  void detach();

 private:
  pthread_t handle_{};
  bool joinable_ = false;
  std::string name_;
};

// Full names of the named threads that are running now (one entry per thread).
std::vector<std::string> running_thread_names();

// Full name of the calling thread; empty when it was not started as a NamedThread.
const std::string& current_thread_name();

}  // namespace quavora
