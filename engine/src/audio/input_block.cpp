#include "audio/input_block.hpp"

namespace quavora::engine {

PooledSamples& PooledSamples::operator=(PooledSamples&& other) noexcept {
  if (this != &other) {
    if (pool_) pool_->release(slot_);
    pool_ = std::move(other.pool_);
    data_ = other.data_;
    size_ = other.size_;
    slot_ = other.slot_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

PooledSamples::~PooledSamples() {
  if (pool_) pool_->release(slot_);
}

BlockPool::BlockPool() : storage_(kSlots * kSlotSamples) {
  for (auto& word : free_) word.store(~std::uint64_t{0}, std::memory_order_relaxed);
}

std::shared_ptr<BlockPool> BlockPool::create() { return std::shared_ptr<BlockPool>(new BlockPool()); }

PooledSamples BlockPool::acquire(std::size_t count) {
  PooledSamples out;
  if (count > kSlotSamples) return out;
  for (std::size_t w = 0; w < free_.size(); ++w) {
    auto bits = free_[w].load(std::memory_order_relaxed);
    while (bits != 0) {
      const int bit = std::countr_zero(bits);
      const auto mask = std::uint64_t{1} << bit;
      if (free_[w].compare_exchange_weak(bits, bits & ~mask, std::memory_order_acquire, std::memory_order_relaxed)) {
        out.slot_ = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(bit));
        out.pool_ = shared_from_this();
        out.data_ = storage_.data() + out.slot_ * kSlotSamples;
        out.size_ = count;
        return out;
      }
    }
  }
  return out;
}

void BlockPool::release(std::uint32_t slot) {
  free_[slot / 64].fetch_or(std::uint64_t{1} << (slot % 64), std::memory_order_release);
}

void send_input_block(RingSender<InputBlock>& sender, InputCounters& counters, InputBlock block) {
  const auto count = block.samples.size();
  counters.backlog.fetch_add(count, std::memory_order_relaxed);
  if (!sender.try_send(std::move(block))) {
    counters.backlog.fetch_sub(count, std::memory_order_relaxed);
    counters.drops.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace quavora::engine
