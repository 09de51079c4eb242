#include "quavora/hal/dispatch.hpp"

#include <pthread.h>

#include <algorithm>

namespace quavora::hal {

SerialDispatchQueue::SerialDispatchQueue() : worker_([this] { run(); }) {}

SerialDispatchQueue::~SerialDispatchQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void SerialDispatchQueue::async(Task task) { after(std::chrono::nanoseconds{0}, std::move(task)); }

void SerialDispatchQueue::after(std::chrono::nanoseconds delay, Task task) {
  {
    std::lock_guard lock(mutex_);
    entries_.push_back({std::chrono::steady_clock::now() + delay, next_order_++, std::move(task)});
  }
  wake_.notify_all();
}

void SerialDispatchQueue::run() {
  pthread_setname_np(pthread_self(), "hal-dispatch");
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    auto first = std::min_element(entries_.begin(), entries_.end(), [](auto& a, auto& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (first == entries_.end()) {
      wake_.wait(lock);
      continue;
    }
    if (first->due > std::chrono::steady_clock::now()) {
      wake_.wait_until(lock, first->due);
      continue;
    }
    Task task = std::move(first->task);
    entries_.erase(first);
    lock.unlock();
    task();
    lock.lock();
  }
}

void ManualDispatchQueue::async(Task task) { after(std::chrono::nanoseconds{0}, std::move(task)); }

void ManualDispatchQueue::after(std::chrono::nanoseconds delay, Task task) {
  std::lock_guard lock(mutex_);
  entries_.push_back({delay, std::move(task)});
}

std::vector<std::chrono::nanoseconds> ManualDispatchQueue::pending_delays() const {
  std::lock_guard lock(mutex_);
  std::vector<std::chrono::nanoseconds> delays;
  for (const auto& entry : entries_) delays.push_back(entry.delay);
  return delays;
}

std::size_t ManualDispatchQueue::run_all() {
  std::size_t ran = 0;
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (entries_.empty()) return ran;
      task = std::move(entries_.front().task);
      entries_.erase(entries_.begin());
    }
    task();
    ++ran;
  }
}

}  // namespace quavora::hal
