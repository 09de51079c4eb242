#pragma once

// Bounded multi-producer multi-consumer channels.
//
// make_channel(n) returns a Sender/Receiver pair sharing a queue of at most n
// items. Handles are copyable; the channel is disconnected for receivers once
// every Sender is gone (after queued items are drained) and for senders once
// every Receiver is gone. Select waits on several receivers at once.
//
// make_ring_channel(n) returns a RingSender/RingReceiver pair for one producer
// and one consumer: a lock-free ring whose sender never waits, never locks and
// never allocates, for audio threads. Select waits on its receiver too.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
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

// The thread waiting in a Select. notify() only sets a flag and wakes the
// thread (a futex), so it never blocks and never allocates.
class SelectWaiter {
 public:
  void notify();
  // Takes a notification, waiting for one until the deadline (none: without
  // end); false when the deadline passed first.
  bool wait(std::optional<std::chrono::steady_clock::time_point> deadline);

 private:
  std::atomic<std::uint32_t> signaled_{0};
};

// What a Select can wait on. A waiter is added before each wait and removed
// after it; in between, the source notifies it whenever a receive on it may
// have stopped blocking. Once remove_waiter returns, nothing touches it.
class Selectable {
 public:
  virtual ~Selectable() = default;
  virtual bool recv_ready() const = 0;
  virtual void add_waiter(SelectWaiter* waiter) = 0;
  virtual void remove_waiter(SelectWaiter* waiter) = 0;
};

// Type-independent part of a channel: handle counts, item count and the
// select waiters. Everything is guarded by mutex_.
class ChannelState : public Selectable {
 public:
  bool recv_ready() const override {
    std::lock_guard lock(mutex_);
    return count_ > 0 || senders_ == 0;
  }

  void add_waiter(SelectWaiter* waiter) override {
    std::lock_guard lock(mutex_);
    waiters_.push_back(waiter);
  }

  void remove_waiter(SelectWaiter* waiter) override {
    std::lock_guard lock(mutex_);
    if (auto it = std::find(waiters_.begin(), waiters_.end(), waiter); it != waiters_.end()) {
      waiters_.erase(it);
    }
  }

 protected:
  // Called with mutex_ held, so a waiter cannot unregister while it is being
  // notified.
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

  enum class Wait { block, none, until };

  std::expected<void, SendError> send(T&& value, Wait wait, Clock::time_point deadline = {}) {
    std::unique_lock lock(mutex_);
    const auto can_proceed = [this] { return count_ < capacity_ || receivers_ == 0; };
    if (wait == Wait::block) {
      not_full_.wait(lock, can_proceed);
    } else if (wait == Wait::none ? !can_proceed()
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

namespace detail {

// A single-producer single-consumer ring. The producer owns tail_, the
// consumer head_; a slot between them belongs to the consumer.
template <class T>
class Ring final : public Selectable {
 public:
  explicit Ring(std::size_t capacity) : slots_(capacity) {}

  std::size_t capacity() const { return slots_.size(); }

  // Producer side.
  std::expected<void, SendError> push(T&& value) {
    if (receiver_gone_.load(std::memory_order_acquire) || closed_.load(std::memory_order_relaxed)) {
      return std::unexpected(SendError::disconnected);
    }
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == slots_.size()) {
      return std::unexpected(SendError::full);
    }
    slots_[tail % slots_.size()].emplace(std::move(value));
    tail_.store(tail + 1, std::memory_order_release);
    wake();
    return {};
  }

  void close() {
    closed_.store(true, std::memory_order_release);
    wake();
  }

  // Consumer side.
  std::expected<T, RecvError> pop() {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) {
      // Everything sent before the close is visible once the close is.
      if (!closed_.load(std::memory_order_acquire)) return std::unexpected(RecvError::empty);
      if (head == tail_.load(std::memory_order_acquire)) return std::unexpected(RecvError::disconnected);
    }
    std::optional<T>& slot = slots_[head % slots_.size()];
    std::expected<T, RecvError> result(std::move(*slot));
    slot.reset();
    head_.store(head + 1, std::memory_order_release);
    return result;
  }

  std::size_t size() const {
    return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_relaxed);
  }

  void drop_receiver() { receiver_gone_.store(true, std::memory_order_release); }

  bool recv_ready() const override {
    return tail_.load(std::memory_order_acquire) != head_.load(std::memory_order_relaxed) ||
           closed_.load(std::memory_order_acquire);
  }

  // One waiter at most: the consumer's. Removing it waits out a producer that
  // may be notifying it (a few instructions), so the waiter can go away. The
  // wait sleeps: a consumer of higher priority that spun (yielding included)
  // could keep a producer it preempted on its CPU from ever finishing.
  void add_waiter(SelectWaiter* waiter) override { waiter_.store(waiter, std::memory_order_seq_cst); }
  void remove_waiter(SelectWaiter*) override {
    waiter_.store(nullptr, std::memory_order_seq_cst);
    for (std::uint32_t n; (n = notifying_.load(std::memory_order_seq_cst)) != 0;) {
      notifying_.wait(n, std::memory_order_seq_cst);
    }
  }

 private:
  // The notify makes a system call only when a thread may be waiting on it.
  void wake() {
    notifying_.fetch_add(1, std::memory_order_seq_cst);
    if (SelectWaiter* waiter = waiter_.load(std::memory_order_seq_cst)) waiter->notify();
    if (notifying_.fetch_sub(1, std::memory_order_release) == 1) notifying_.notify_all();
  }

  std::vector<std::optional<T>> slots_;
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
  std::atomic<bool> closed_{false};         // by the producer
  std::atomic<bool> receiver_gone_{false};  // by the consumer
  std::atomic<SelectWaiter*> waiter_{nullptr};
  std::atomic<std::uint32_t> notifying_{0};  // producers inside wake()
};

}  // namespace detail

template <class T>
class RingSender;
template <class T>
class RingReceiver;
template <class T>
std::pair<RingSender<T>, RingReceiver<T>> make_ring_channel(std::size_t capacity);

// The one producer's handle: move-only. Dropping it closes the ring.
template <class T>
class RingSender {
 public:
  RingSender() = default;
  RingSender(RingSender&& other) noexcept = default;
  RingSender& operator=(RingSender&& other) noexcept {
    if (this != &other) {
      reset();
      ring_ = std::move(other.ring_);
    }
    return *this;
  }
  ~RingSender() { reset(); }

  // Never waits: full when the ring holds its capacity, disconnected once
  // closed or once the receiver is gone.
  std::expected<void, SendError> try_send(T value) {
    if (!ring_) return std::unexpected(SendError::disconnected);
    return ring_->push(std::move(value));
  }

  // The receiver takes what was sent, then finds the ring disconnected.
  void close() {
    if (ring_) ring_->close();
  }

  void reset() {
    if (ring_) {
      ring_->close();
      ring_.reset();
    }
  }

 private:
  template <class U>
  friend std::pair<RingSender<U>, RingReceiver<U>> make_ring_channel(std::size_t capacity);

  explicit RingSender(std::shared_ptr<detail::Ring<T>> ring) : ring_(std::move(ring)) {}

  std::shared_ptr<detail::Ring<T>> ring_;
};

// The one consumer's handle: move-only.
template <class T>
class RingReceiver {
 public:
  RingReceiver() = default;
  RingReceiver(RingReceiver&& other) noexcept = default;
  RingReceiver& operator=(RingReceiver&& other) noexcept {
    if (this != &other) {
      reset();
      ring_ = std::move(other.ring_);
    }
    return *this;
  }
  ~RingReceiver() { reset(); }

  void reset() {
    if (ring_) {
      ring_->drop_receiver();
      ring_.reset();
    }
  }

  std::expected<T, RecvError> try_recv() {
    if (!ring_) return std::unexpected(RecvError::disconnected);
    return ring_->pop();
  }

  std::size_t size() const { return ring_ ? ring_->size() : 0; }
  std::size_t capacity() const { return ring_ ? ring_->capacity() : 0; }

 private:
  template <class U>
  friend std::pair<RingSender<U>, RingReceiver<U>> make_ring_channel(std::size_t capacity);
  friend class Select;

  explicit RingReceiver(std::shared_ptr<detail::Ring<T>> ring) : ring_(std::move(ring)) {}

  std::shared_ptr<detail::Ring<T>> ring_;
};

template <class T>
std::pair<RingSender<T>, RingReceiver<T>> make_ring_channel(std::size_t capacity) {
  if (capacity == 0) throw std::invalid_argument("make_ring_channel: capacity must be at least 1");
  auto ring = std::make_shared<detail::Ring<T>>(capacity);
  return {RingSender<T>(ring), RingReceiver<T>(ring)};
}

// Waits until one of several receivers is ready, i.e. a receive on it would
// not block because it holds an item or is disconnected. Among ready
// receivers one is chosen uniformly at random. The caller then receives from
// it with try_recv(), which may still fail if another consumer got there
// first. Holding a Select does not count as holding a Receiver. A ring
// receiver is waited on only by its consumer's thread.
class Select {
 public:
  template <class T>
  std::size_t add(const Receiver<T>& receiver) {
    entries_.push_back(receiver.core_);  // null for an empty handle: always ready
    return entries_.size() - 1;
  }

  template <class T>
  std::size_t add(const RingReceiver<T>& receiver) {
    entries_.push_back(receiver.ring_);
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
  // Keeps the waiter registered with every source for the duration of a wait.
  class Registration {
   public:
    Registration(const std::vector<std::shared_ptr<detail::Selectable>>& entries,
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
    const std::vector<std::shared_ptr<detail::Selectable>>& entries_;
    detail::SelectWaiter& waiter_;
    std::size_t registered_ = 0;
  };

  std::optional<std::size_t> wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (auto index = try_ready()) return index;
    detail::SelectWaiter waiter;
    Registration registration(entries_, waiter);
    for (;;) {
      // Any change after registration notifies the waiter, so nothing is
      // missed between this scan and the wait below.
      if (auto index = try_ready()) return index;
      if (!waiter.wait(deadline)) return try_ready();
    }
  }

  std::vector<std::shared_ptr<detail::Selectable>> entries_;
};

}  // namespace quavora
