#pragma once
// The application's task runtime: a small pool for asynchronous command tasks and a blocking
// pool that starts another thread whenever every one of its threads is busy, so a task that
// waits for minutes (an engine start, a browser sign-in) never starves the others.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>

#include "quavora/common/named_thread.hpp"

namespace quavora::app {

struct RuntimeLimits {
  std::size_t async_workers = 2;
  std::size_t max_blocking_threads = 512;
  // An idle blocking thread ends after this long without work.
  std::chrono::milliseconds blocking_keep_alive{10'000};
};

class Runtime {
 public:
  using Task = std::move_only_function<void()>;

  explicit Runtime(RuntimeLimits limits = {});
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops taking tasks, drops the queued ones and joins every thread once its task has ended.
  ~Runtime();

  // Queues a task for the asynchronous workers ("quavora-async"); false once stopping.
  bool spawn(Task task);
  // Runs a task on a blocking thread ("quavora-blocking"), starting one when none is idle and
  // the pool is below its maximum; false once stopping.
  bool spawn_blocking(Task task);

  // Threads of the blocking pool now alive.
  std::size_t blocking_threads() const;

 private:
  struct Pool {
    std::deque<Task> queue;
    std::condition_variable wake;
    std::size_t idle = 0;
  };
  struct BlockingThread {
    NamedThread thread;
    bool finished = false;
  };

  void run_async_worker();
  void run_blocking_worker(std::list<BlockingThread>::iterator self);
  void reap_finished_locked(std::unique_lock<std::mutex>& lock);

  const RuntimeLimits limits_;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  Pool async_;
  Pool blocking_;
  std::vector<NamedThread> async_threads_;
  std::list<BlockingThread> blocking_threads_;
  std::size_t live_blocking_ = 0;
};

}  // namespace quavora::app
