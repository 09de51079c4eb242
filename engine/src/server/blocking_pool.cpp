#include "server/blocking_pool.hpp"

#include <exception>

#include "quavora/common/log.hpp"

namespace quavora::engine::http {

BlockingPool::BlockingPool(std::size_t max_threads, std::string thread_name)
    : max_threads_(std::max<std::size_t>(max_threads, 1)), thread_name_(std::move(thread_name)) {}

BlockingPool::~BlockingPool() {
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_all();
  dropped.clear();  // outside the lock: a job's captures may take it again
  for (auto& thread : threads_) thread.join();
}

void BlockingPool::post(std::move_only_function<void()> job) {
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size() || threads_.size() >= max_threads_) {
    lock.unlock();
    wake_.notify_one();
    return;
  }
  auto thread = NamedThread::spawn(thread_name_, [this] { work(); });
  if (thread) {
    threads_.push_back(std::move(*thread));
  } else if (threads_.empty()) {
    // Nobody could ever run the job: run it here rather than lose it.
    auto orphan = std::move(jobs_.back());
    jobs_.pop_back();
    lock.unlock();
    log::line("could not start a worker thread: " + thread.error());
    orphan();
  }
}

void BlockingPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (stopping_) return;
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
