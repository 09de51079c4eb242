#pragma once
// Microphone blocks handed from an input callback (or the test input) to an owner thread on a
// lock-free ring. Their sample buffers come from a fixed pool, so the audio thread never
// allocates, locks or waits.
#include <array>
#include <bit>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "quavora/common/channel.hpp"

namespace quavora::engine {

class BlockPool;

// A pooled buffer; goes back to its pool when destroyed.
class PooledSamples {
 public:
  PooledSamples() = default;
  PooledSamples(PooledSamples&& other) noexcept { *this = std::move(other); }
  PooledSamples& operator=(PooledSamples&& other) noexcept;
  ~PooledSamples();

  std::span<const float> samples() const { return {data_, size_}; }
  std::span<float> samples() { return {data_, size_}; }
  std::size_t size() const { return size_; }

 private:
  friend class BlockPool;
  std::shared_ptr<BlockPool> pool_;
  float* data_ = nullptr;
  std::size_t size_ = 0;
  std::uint32_t slot_ = 0;
};

class BlockPool : public std::enable_shared_from_this<BlockPool> {
 public:
  static constexpr std::size_t kSlots = 128;  // twice the input channel's capacity
  static constexpr std::size_t kSlotSamples = 8192;

  static std::shared_ptr<BlockPool> create();

  // A buffer of `count` samples (at most kSlotSamples); empty when every slot is taken.
  PooledSamples acquire(std::size_t count);

 private:
  friend class PooledSamples;
  BlockPool();
  void release(std::uint32_t slot);

  std::vector<float> storage_;
  std::array<std::atomic<std::uint64_t>, kSlots / 64> free_;  // one bit per free slot
};

struct InputBlock {
  std::int64_t capture_ns = 0;  // monotonic instant of the first sample
  PooledSamples samples;        // mono, at the input rate
};

inline constexpr std::size_t kInputChannelSlots = 64;

// Shared between a producer of input blocks and the owner thread that takes them.
struct InputCounters {
  std::atomic<std::uint64_t> backlog{0};  // samples sent but not yet taken
  std::atomic<std::uint64_t> drops{0};    // blocks that could not be sent
  std::atomic<bool> clock_lost{false};    // set before the producer closes the ring: the time base failed
};

// An owner falling behind drops input blocks once the backlog passes a quarter second, and
// keeps dropping until it is back under 60 ms.
class BacklogDropper {
 public:
  explicit BacklogDropper(std::uint32_t input_rate)
      : start_(input_rate / 4), stop_(std::uint64_t{input_rate} * 60 / 1000) {}
  bool drop(std::uint64_t backlog) {
    dropping_ = backlog > start_ || (dropping_ && backlog > stop_);
    return dropping_;
  }

 private:
  std::uint64_t start_;
  std::uint64_t stop_;
  bool dropping_ = false;
};

// Sends a block without waiting; counts it in the backlog, or as a drop when it cannot go.
void send_input_block(RingSender<InputBlock>& sender, InputCounters& counters, InputBlock block);

}  // namespace quavora::engine
