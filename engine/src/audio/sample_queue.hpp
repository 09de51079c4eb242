#pragma once
// The output queue between the thread that pushes converted audio and the device's output
// callback: a lock-free single-producer single-consumer ring of mono samples. The producer
// trims the oldest samples by asking the consumer to skip them, so neither side ever waits.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

namespace quavora::engine {

class SampleQueue {
 public:
  // Room for `max_samples` plus one block of `max_block` while a trim is still pending.
  SampleQueue(std::size_t max_samples, std::size_t max_block)
      : ring_(std::bit_ceil(2 * max_samples + max_block)), mask_(ring_.size() - 1) {}

  // Producer: queued samples, trims already asked for not counted.
  std::uint64_t size() const {
    const auto written = write_.load(std::memory_order_relaxed);
    const auto read = read_.load(std::memory_order_acquire);
    const auto skip = skip_.load(std::memory_order_relaxed);
    const auto queued = written - read;
    return queued > skip ? queued - skip : 0;
  }

  // Producer: appends what fits; returns the count appended.
  std::size_t push(std::span<const float> samples) {
    const auto written = write_.load(std::memory_order_relaxed);
    const auto read = read_.load(std::memory_order_acquire);
    const std::size_t room = ring_.size() - static_cast<std::size_t>(written - read);
    const std::size_t n = std::min(room, samples.size());
    for (std::size_t i = 0; i < n; ++i) ring_[(written + i) & mask_] = samples[i];
    write_.store(written + n, std::memory_order_release);
    return n;
  }

  // Producer: the oldest `count` samples go before the consumer plays anything else.
  void drop_oldest(std::uint64_t count) { skip_.fetch_add(count, std::memory_order_relaxed); }

  // Consumer: applies pending trims; returns the samples left.
  std::uint64_t settle() {
    const auto written = write_.load(std::memory_order_acquire);
    auto read = read_.load(std::memory_order_relaxed);
    if (const auto skip = skip_.exchange(0, std::memory_order_relaxed)) {
      read += std::min<std::uint64_t>(skip, written - read);
      read_.store(read, std::memory_order_release);
    }
    return written - read;
  }

  // Consumer: the oldest sample, if any.
  bool pop(float& value) {
    const auto read = read_.load(std::memory_order_relaxed);
    if (read == write_.load(std::memory_order_acquire)) return false;
    value = ring_[read & mask_];
    read_.store(read + 1, std::memory_order_release);
    return true;
  }

 private:
  std::vector<float> ring_;
  std::size_t mask_;
  std::atomic<std::uint64_t> write_{0};
  std::atomic<std::uint64_t> read_{0};
  std::atomic<std::uint64_t> skip_{0};
};

}  // namespace quavora::engine
