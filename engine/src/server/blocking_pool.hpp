#pragma once
// Threads for work that may block (route handlers, stream conversion), kept off the I/O threads.
// A thread is started when a job finds none idle, up to a maximum; beyond it jobs wait their turn.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "quavora/common/named_thread.hpp"

namespace quavora::engine::http {

class BlockingPool {
 public:
  BlockingPool(std::size_t max_threads, std::string thread_name);
  // Drops the jobs that have not started and waits for those that have.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void post(std::move_only_function<void()> job);

 private:
  void work();

  const std::size_t max_threads_;
  const std::string thread_name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> jobs_;
  std::vector<NamedThread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace quavora::engine::http
