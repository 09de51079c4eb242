#pragma once
// The output queue between the thread that pushes converted audio and the device's output
// callback: a lock-free single-producer single-consumer ring of mono samples. The producer
// trims the oldest samples by moving the read position itself, so a trim takes effect at once
// and the ring never holds more than the cap plus one block; the consumer takes samples by
// moving the same position past them, and copies them again should a trim overtake it.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

namespace quavora::engine {

class SampleQueue {
 public:
  // Room for `max_samples` plus one block of `max_block`.
  SampleQueue(std::size_t max_samples, std::size_t max_block)
      : ring_(std::bit_ceil(max_samples + max_block)), mask_(ring_.size() - 1) {}

  // Queued samples.
  std::uint64_t size() const {
    const auto read = read_.load(std::memory_order_acquire);
    return write_.load(std::memory_order_acquire) - read;
  }

  // Producer: appends what fits; returns the count appended.
  std::size_t push(std::span<const float> samples) {
    const auto written = write_.load(std::memory_order_relaxed);
    const auto read = read_.load(std::memory_order_acquire);
    const std::size_t room = ring_.size() - static_cast<std::size_t>(written - read);
    const std::size_t n = std::min(room, samples.size());
    for (std::size_t i = 0; i < n; ++i) slot(written + i).store(samples[i], std::memory_order_relaxed);
    write_.store(written + n, std::memory_order_release);
    return n;
  }

  // Producer: drops the oldest samples beyond the newest `keep`.
  void keep_newest(std::uint64_t keep) {
    const auto written = write_.load(std::memory_order_relaxed);
    auto read = read_.load(std::memory_order_acquire);
    while (written - read > keep &&
           !read_.compare_exchange_weak(read, written - keep, std::memory_order_acq_rel, std::memory_order_acquire)) {
    }
  }

  // Consumer: moves up to out.size() of the oldest samples into `out`; returns how many.
  std::size_t pop_into(std::span<float> out) {
    auto read = read_.load(std::memory_order_acquire);
    for (;;) {
      const auto written = write_.load(std::memory_order_acquire);
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), written - read));
      for (std::size_t i = 0; i < n; ++i) out[i] = slot(read + i).load(std::memory_order_relaxed);
      if (read_.compare_exchange_weak(read, read + n, std::memory_order_acq_rel, std::memory_order_acquire)) return n;
    }
  }

 private:
  // Relaxed atomics: a consumer overtaken by a trim may read a slot being rewritten, and then
  // throws what it read away.
  std::atomic_ref<float> slot(std::uint64_t position) { return std::atomic_ref<float>(ring_[position & mask_]); }

  std::vector<float> ring_;
  std::size_t mask_;
  std::atomic<std::uint64_t> write_{0};
  std::atomic<std::uint64_t> read_{0};  // moved by the consumer, and by the producer's trims
};

}  // namespace quavora::engine
