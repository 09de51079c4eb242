#pragma once
// The queue that runs a plug-in's deferred blocks: now, or after a delay.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quavora::hal {

using Task = std::move_only_function<void()>;

class DispatchQueue {
 public:
  virtual ~DispatchQueue() = default;
  virtual void async(Task task) = 0;
  virtual void after(std::chrono::nanoseconds delay, Task task) = 0;
};

// One worker thread running tasks in order of their due time (submission order among equals).
// The destructor drops the tasks not yet due and joins the worker, so nothing runs after it.
class SerialDispatchQueue final : public DispatchQueue {
 public:
  SerialDispatchQueue();
  ~SerialDispatchQueue() override;
  SerialDispatchQueue(const SerialDispatchQueue&) = delete;
  SerialDispatchQueue& operator=(const SerialDispatchQueue&) = delete;

  void async(Task task) override;
  void after(std::chrono::nanoseconds delay, Task task) override;

 private:
  struct Entry {
    std::chrono::steady_clock::time_point due;
    std::uint64_t order;
    Task task;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Entry> entries_;
  std::uint64_t next_order_ = 0;
  bool stopping_ = false;
  std::thread worker_;
};

// Records tasks with their delays; a test runs them when it chooses.
class ManualDispatchQueue final : public DispatchQueue {
 public:
  void async(Task task) override;
  void after(std::chrono::nanoseconds delay, Task task) override;

  // Delays of the pending tasks in submission order.
  std::vector<std::chrono::nanoseconds> pending_delays() const;
  // Runs every pending task (and any they submit) in submission order; answers how many ran.
  std::size_t run_all();

 private:
  struct Entry {
    std::chrono::nanoseconds delay;
    Task task;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace quavora::hal
