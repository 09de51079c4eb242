#pragma once

// Bounded multi-producer multi-consumer channels.
//
// make_channel(n) returns a Sender/Receiver pair sharing a queue of at most n
// items. Handles are copyable; the channel is disconnected for receivers once
// every Sender is gone (after queued items are drained) and for senders once
// every Receiver is gone. Select waits on several receivers at once.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quavora {

enum class SendError { full, disconnected, timeout };
enum class RecvError { empty, disconnected, timeout };

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity);
class Select;

namespace detail {

// One blocked Select call. Channels set the flag whenever a receive on them
// may have stopped blocking.
struct SelectWaiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool signaled = false;

  void notify() {
    std::lock_guard lock(mutex);
    signaled = true;
    cv.notify_one();
  }
};

// Type-independent part of a channel: handle counts, item count and the
// select waiters. Everything is guarded by mutex_.
class ChannelState {
 public:
  bool recv_ready() const {
    std::lock_guard lock(mutex_);
    return count_ > 0 || senders_ == 0;
  }

  void add_waiter(SelectWaiter* waiter) {
    std::lock_guard lock(mutex_);
    waiters_.push_back(waiter);
  }

  void remove_waiter(SelectWaiter* waiter) {
    std::lock_guard lock(mutex_);
    if (auto it = std::find(waiters_.begin(), waiters_.end(), waiter); it != waiters_.end()) {
      waiters_.erase(it);
    }
  }

 protected:
  // Called with mutex_ held, so a waiter cannot unregister and go away while
  // it is being notified.
  void notify_waiters_locked() {
    for (SelectWaiter* waiter : waiters_) waiter->notify();
  }

  mutable std::mutex mutex_;
  std::size_t count_ = 0;
  std::size_t senders_ = 1;
  std::size_t receivers_ = 1;
  std::vector<SelectWaiter*> waiters_;
};

template <class T>
class Channel final : public ChannelState {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Channel(std::size_t capacity) : capacity_(capacity), slots_(capacity) {}

  std::size_t capacity() const { return capacity_; }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

  enum class Wait { block, none, until, no_lock_wait };

  std::expected<void, SendError> send(T&& value, Wait wait, Clock::time_point deadline = {}) {
    std::unique_lock lock(mutex_, std::defer_lock);
    if (wait != Wait::no_lock_wait) {
      lock.lock();
    } else if (!lock.try_lock()) {
      return std::unexpected(SendError::full);
    }
    const auto can_proceed = [this] { return count_ < capacity_ || receivers_ == 0; };
    if (wait == Wait::block) {
      not_full_.wait(lock, can_proceed);
    } else if (wait != Wait::until ? !can_proceed()
                                   : !not_full_.wait_until(lock, deadline, can_proceed)) {
      return std::unexpected(wait == Wait::until ? SendError::timeout : SendError::full);
    }
    if (receivers_ == 0) return std::unexpected(SendError::disconnected);
    slots_[(head_ + count_) % capacity_].emplace(std::move(value));
    ++count_;
    notify_waiters_locked();
    lock.unlock();
    not_empty_.notify_one();
    return {};
  }

  std::expected<T, RecvError> recv(Wait wait, Clock::time_point deadline = {}) {
    std::unique_lock lock(mutex_);
    const auto can_proceed = [this] { return count_ > 0 || senders_ == 0; };
    if (wait == Wait::block) {
      not_empty_.wait(lock, can_proceed);
    } else if (wait == Wait::none ? !can_proceed()
                                  : !not_empty_.wait_until(lock, deadline, can_proceed)) {
      return std::unexpected(wait == Wait::none ? RecvError::empty : RecvError::timeout);
    }
    if (count_ == 0) return std::unexpected(RecvError::disconnected);
    std::optional<T>& slot = slots_[head_];
    std::expected<T, RecvError> result(std::move(*slot));
    slot.reset();
    head_ = (head_ + 1) % capacity_;
    --count_;
    lock.unlock();
    not_full_.notify_one();
    return result;
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  void add_receiver() {
    std::lock_guard lock(mutex_);
    ++receivers_;
  }

  void drop_sender() {
    {
      std::lock_guard lock(mutex_);
      if (--senders_ > 0) return;
      notify_waiters_locked();
    }
    not_empty_.notify_all();
  }

  // Queued items can no longer be received, so they are destroyed here
  // (outside the lock, as their destructors may do anything).
  void drop_receiver() {
    std::vector<std::optional<T>> discarded;
    {
      std::lock_guard lock(mutex_);
      if (--receivers_ > 0) return;
      discarded.swap(slots_);
      count_ = 0;
    }
    not_full_.notify_all();
  }

 private:
  const std::size_t capacity_;
  std::vector<std::optional<T>> slots_;  // ring buffer of capacity_ slots
  std::size_t head_ = 0;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
};

template <class Rep, class Period>
std::chrono::steady_clock::time_point deadline_after(std::chrono::duration<Rep, Period> timeout) {
  return std::chrono::steady_clock::now() +
         std::chrono::ceil<std::chrono::steady_clock::duration>(timeout);
}

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : core_(other.core_) {
    if (core_) core_->add_sender();
  }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { reset(); }

  void reset() {
    if (core_) {
      core_->drop_sender();
      core_.reset();
    }
  }

  // Blocks while the channel is full.
  std::expected<void, SendError> send(T value) {
    if (!core_) return std::unexpected(SendError::disconnected);
    return core_->send(std::move(value), Wait::block);
  }

  std::expected<void, SendError> try_send(T value) {
    if (!core_) return std::unexpected(SendError::disconnected);
    return core_->send(std::move(value), Wait::none);
  }

  // Never waits, not even for the channel's lock: a busy lock counts as full. For audio threads.
  std::expected<void, SendError> try_send_now(T value) {
    if (!core_) return std::unexpected(SendError::disconnected);
    return core_->send(std::move(value), Wait::no_lock_wait);
  }

  std::expected<void, SendError> send_until(T value,
                                            std::chrono::steady_clock::time_point deadline) {
    if (!core_) return std::unexpected(SendError::disconnected);
    return core_->send(std::move(value), Wait::until, deadline);
  }

  template <class Rep, class Period>
  std::expected<void, SendError> send_for(T value, std::chrono::duration<Rep, Period> timeout) {
    return send_until(std::move(value), detail::deadline_after(timeout));
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);

  using Wait = typename detail::Channel<T>::Wait;

  explicit Sender(std::shared_ptr<detail::Channel<T>> core) : core_(std::move(core)) {}

  std::shared_ptr<detail::Channel<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver& other) : core_(other.core_) {
    if (core_) core_->add_receiver();
  }
  Receiver(Receiver&& other) noexcept : core_(std::move(other.core_)) {}
  Receiver& operator=(Receiver other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Receiver() { reset(); }

  void reset() {
    if (core_) {
      core_->drop_receiver();
      core_.reset();
    }
  }

  // Blocks while the channel is empty and some sender is alive.
  std::expected<T, RecvError> recv() {
    if (!core_) return std::unexpected(RecvError::disconnected);
    return core_->recv(Wait::block);
  }

  std::expected<T, RecvError> try_recv() {
    if (!core_) return std::unexpected(RecvError::disconnected);
    return core_->recv(Wait::none);
  }

  std::expected<T, RecvError> recv_until(std::chrono::steady_clock::time_point deadline) {
    if (!core_) return std::unexpected(RecvError::disconnected);
    return core_->recv(Wait::until, deadline);
  }

  template <class Rep, class Period>
  std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    return recv_until(detail::deadline_after(timeout));
  }

  std::size_t size() const { return core_ ? core_->size() : 0; }
  std::size_t capacity() const { return core_ ? core_->capacity() : 0; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
  friend class Select;

  using Wait = typename detail::Channel<T>::Wait;

  explicit Receiver(std::shared_ptr<detail::Channel<T>> core) : core_(std::move(core)) {}

  std::shared_ptr<detail::Channel<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  if (capacity == 0) throw std::invalid_argument("make_channel: capacity must be at least 1");
  auto core = std::make_shared<detail::Channel<T>>(capacity);
  return {Sender<T>(core), Receiver<T>(core)};
}

// Waits until one of several receivers is ready, i.e. a receive on it would
// not block because it holds an item or is disconnected. Among ready
// receivers one is chosen uniformly at random. The caller then receives from
// it with try_recv(), which may still fail if another consumer got there
// first. Holding a Select does not count as holding a Receiver.
class Select {
 public:
  template <class T>
  std::size_t add(const Receiver<T>& receiver) {
    entries_.push_back(receiver.core_);  // null for an empty handle: always ready
    return entries_.size() - 1;
  }

  std::size_t ready() {
    if (entries_.empty()) throw std::logic_error("Select::ready: no receivers added");
    return *wait(std::nullopt);
  }

  std::optional<std::size_t> ready_until(std::chrono::steady_clock::time_point deadline) {
    return wait(deadline);
  }

  std::optional<std::size_t> try_ready() const {
    thread_local std::minstd_rand rng(std::random_device{}());
    // Reservoir sampling: the k-th ready entry replaces the pick with
    // probability 1/k, which makes the final pick uniform.
    std::optional<std::size_t> pick;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i] && !entries_[i]->recv_ready()) continue;
      ++seen;
      if (std::uniform_int_distribution<std::size_t>(0, seen - 1)(rng) == 0) pick = i;
    }
    return pick;
  }

 private:
  // Keeps a waiter registered with every channel for the duration of a wait.
  class Registration {
   public:
    Registration(const std::vector<std::shared_ptr<detail::ChannelState>>& entries,
                 detail::SelectWaiter& waiter)
        : entries_(entries), waiter_(waiter) {
      for (const auto& entry : entries_) {
        if (entry) entry->add_waiter(&waiter_);
        ++registered_;
      }
    }
    ~Registration() {
      for (std::size_t i = 0; i < registered_; ++i) {
        if (entries_[i]) entries_[i]->remove_waiter(&waiter_);
      }
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    const std::vector<std::shared_ptr<detail::ChannelState>>& entries_;
    detail::SelectWaiter& waiter_;
    std::size_t registered_ = 0;
  };

  std::optional<std::size_t> wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (auto index = try_ready()) return index;
    detail::SelectWaiter waiter;
    Registration registration(entries_, waiter);
    for (;;) {
      // Any change after registration sets the flag, so nothing is missed
      // between this scan and the wait below.
      if (auto index = try_ready()) return index;
      std::unique_lock lock(waiter.mutex);
      const auto signaled = [&waiter] { return waiter.signaled; };
      if (!deadline) {
        waiter.cv.wait(lock, signaled);
      } else if (!waiter.cv.wait_until(lock, *deadline, signaled)) {
        return std::nullopt;
      }
      waiter.signaled = false;
    }
  }

  std::vector<std::shared_ptr<detail::ChannelState>> entries_;
};

}  // namespace quavora
