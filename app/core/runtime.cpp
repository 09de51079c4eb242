#include "core/runtime.hpp"

#include <utility>
#include <vector>

namespace quavora::app {

Runtime::Runtime(RuntimeLimits limits) : limits_(limits) {
  for (std::size_t i = 0; i < limits_.async_workers; ++i) {
    auto thread = NamedThread::spawn("quavora-async", [this] { run_async_worker(); });
    if (thread) async_threads_.push_back(std::move(*thread));
  }
}

Runtime::~Runtime() {
  std::deque<Task> dropped;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    dropped.swap(async_.queue);
    for (auto& task : blocking_.queue) dropped.push_back(std::move(task));
    blocking_.queue.clear();
  }
  async_.wake.notify_all();
  blocking_.wake.notify_all();
  dropped.clear();  // outside the lock: a dropped task may answer its call
  for (auto& thread : async_threads_) thread.join();
  std::list<BlockingThread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(blocking_threads_);
  }
  for (auto& entry : threads) entry.thread.join();
}

bool Runtime::spawn(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || async_threads_.empty()) return false;
    async_.queue.push_back(std::move(task));
  }
  async_.wake.notify_one();
  return true;
}

bool Runtime::spawn_blocking(Task task) {
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  reap_finished_locked(lock);
  blocking_.queue.push_back(std::move(task));
  if (blocking_.idle >= blocking_.queue.size() || live_blocking_ >= limits_.max_blocking_threads) {
    lock.unlock();
    blocking_.wake.notify_one();
    return true;
  }
  auto self = blocking_threads_.emplace(blocking_threads_.end());
  ++live_blocking_;
  auto thread = NamedThread::spawn("quavora-blocking", [this, self] { run_blocking_worker(self); });
  if (!thread) {
    blocking_threads_.erase(self);
    --live_blocking_;
    // No new thread: the task waits for a busy one, unless there is none at all.
    if (live_blocking_ == 0) {
      blocking_.queue.pop_back();
      return false;
    }
    return true;
  }
  self->thread = std::move(*thread);
  return true;
}

std::size_t Runtime::blocking_threads() const {
  std::lock_guard lock(mutex_);
  return live_blocking_;
}

void Runtime::run_async_worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    async_.wake.wait(lock, [this] { return stopping_ || !async_.queue.empty(); });
    if (async_.queue.empty()) return;
    Task task = std::move(async_.queue.front());
    async_.queue.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
}

void Runtime::run_blocking_worker(std::list<BlockingThread>::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++blocking_.idle;
    const bool woken = blocking_.wake.wait_for(lock, limits_.blocking_keep_alive,
                                               [this] { return stopping_ || !blocking_.queue.empty(); });
    --blocking_.idle;
    if (!woken || blocking_.queue.empty()) break;
    Task task = std::move(blocking_.queue.front());
    blocking_.queue.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
  --live_blocking_;
  self->finished = true;
}

void Runtime::reap_finished_locked(std::unique_lock<std::mutex>& lock) {
  std::vector<NamedThread> done;
  for (auto it = blocking_threads_.begin(); it != blocking_threads_.end();) {
    if (it->finished) {
      done.push_back(std::move(it->thread));
      it = blocking_threads_.erase(it);
    } else {
      ++it;
    }
  }
  if (done.empty()) return;
  lock.unlock();
  for (auto& thread : done) thread.join();
  lock.lock();
}

}  // namespace quavora::app
