#pragma once
// Threads for work that may block (route handlers, stream conversion), kept off the I/O threads.
// A thread is started when a job finds none idle, up to a maximum; beyond it jobs wait their turn.
// A thread left idle for `idle_keep` ends and hands the memory its jobs freed back to the system,
// so a burst of work leaves no threads or memory behind.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "quavora/common/named_thread.hpp"

namespace quavora::engine::http {

class BlockingPool {
 public:
  BlockingPool(std::size_t max_threads, std::string thread_name,
               std::chrono::milliseconds idle_keep = std::chrono::seconds(10));
  // Drops the jobs that have not started and waits for those that have.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void post(std::move_only_function<void()> job);
  // Threads running now, idle ones included.
  std::size_t thread_count() const;

 private:
  void work(std::list<NamedThread>::iterator self);

  const std::size_t max_threads_;
  const std::string thread_name_;
  const std::chrono::milliseconds idle_keep_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> jobs_;
  std::list<NamedThread> threads_;
  std::vector<NamedThread> retired_;  // ended for idleness, joined by the next post or the destructor
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace quavora::engine::http
