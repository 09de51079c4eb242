#include "server/blocking_pool.hpp"

#include <malloc.h>

#include <exception>

#include "quavora/common/log.hpp"

namespace quavora::engine::http {

BlockingPool::BlockingPool(std::size_t max_threads, std::string thread_name, std::chrono::milliseconds idle_keep)
    : max_threads_(std::max<std::size_t>(max_threads, 1)), thread_name_(std::move(thread_name)), idle_keep_(idle_keep) {}

BlockingPool::~BlockingPool() {
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_all();
  dropped.clear();  // outside the lock: a job's captures may take it again
  // Once stopping, no thread leaves either list.
  for (auto& thread : threads_) thread.join();
  for (auto& thread : retired_) thread.join();
}

void BlockingPool::post(std::move_only_function<void()> job) {
  std::vector<NamedThread> ended;  // joined once the lock is released
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  ended.swap(retired_);
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size() || threads_.size() >= max_threads_) {
    lock.unlock();
    wake_.notify_one();
    return;
  }
  // The new thread finds its own entry when it ends; it cannot end before the entry is filled,
  // since that takes the lock held here.
  const auto entry = threads_.emplace(threads_.end());
  auto thread = NamedThread::spawn(thread_name_, [this, entry] { work(entry); });
  if (thread) {
    *entry = std::move(*thread);
    return;
  }
  threads_.erase(entry);
  if (threads_.empty()) {
    // Nobody could ever run the job: run it here rather than lose it.
    auto orphan = std::move(jobs_.back());
    jobs_.pop_back();
    lock.unlock();
    log::line("could not start a worker thread: " + thread.error());
    orphan();
  }
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void BlockingPool::work(std::list<NamedThread>::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woken = wake_.wait_for(lock, idle_keep_, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (stopping_) return;
    if (!woken) {
      // The memory the jobs freed goes back to the system; the thread ends unless work came.
      // Under a sanitizer its own allocator serves the jobs: glibc's heap holds nothing to give
      // back, and its first use by several retiring threads at once races in its own set-up.
      lock.unlock();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
      ::malloc_trim(0);
#endif
      lock.lock();
      if (stopping_) return;
      if (jobs_.empty()) {
        retired_.push_back(std::move(*self));
        threads_.erase(self);
        return;
      }
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      log::line(std::string("a worker job failed: ") + e.what());
    }
    job = nullptr;  // its captures go before the lock is taken again
    lock.lock();
  }
}

}  // namespace quavora::engine::http
