#include "sim_bus.hpp"

#include <algorithm>
#include <utility>

namespace quavora::audio::sim {

struct BusSlot {
  std::atomic<bool> claimed{false};
  std::atomic<bool> live{false};  // configured and readable
  std::atomic<std::uint32_t> rate{0};
  std::atomic<std::uint16_t> channels{0};
  std::uint16_t capacity_channels = 0;           // set with the ring, before `ring` is published
  std::atomic<std::atomic<float>*> ring{nullptr};  // kFrames x channels, kept until the bus goes
  std::unique_ptr<std::atomic<float>[]> storage;
  std::atomic<std::int64_t> from{0};   // valid sample times [from, until)
  std::atomic<std::int64_t> until{0};
};

namespace {

std::int64_t ring_pos(std::int64_t sample_time) {
  const std::int64_t pos = sample_time % LoopbackBus::kFrames;
  return pos < 0 ? pos + LoopbackBus::kFrames : pos;
}

}  // namespace

LoopbackBus::LoopbackBus() {
  for (auto& slot : slots_) slot = std::make_unique<BusSlot>();
}

LoopbackBus::~LoopbackBus() = default;

LoopbackBus::Writer::Writer(Writer&& other) noexcept
    : slot_(std::exchange(other.slot_, nullptr)), started_(other.started_) {}

LoopbackBus::Writer& LoopbackBus::Writer::operator=(Writer&& other) noexcept {
  if (this != &other) {
    Writer old(std::move(*this));
    slot_ = std::exchange(other.slot_, nullptr);
    started_ = other.started_;
  }
  return *this;
}

LoopbackBus::Writer::~Writer() {
  if (slot_ == nullptr) return;
  slot_->live.store(false, std::memory_order_release);
  slot_->claimed.store(false, std::memory_order_release);
}

LoopbackBus::Writer LoopbackBus::claim(std::uint32_t rate, std::uint16_t channels) {
  Writer writer;
  for (auto& slot : slots_) {
    bool expected = false;
    if (!slot->claimed.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) continue;
    if (slot->ring.load(std::memory_order_acquire) == nullptr) {
      slot->capacity_channels = std::max<std::uint16_t>(channels, 2);
      const auto samples = static_cast<std::size_t>(kFrames) * slot->capacity_channels;
      slot->storage = std::make_unique<std::atomic<float>[]>(samples);
      slot->ring.store(slot->storage.get(), std::memory_order_release);
    } else if (slot->capacity_channels < channels) {
      slot->claimed.store(false, std::memory_order_release);
      continue;
    }
    slot->rate.store(rate, std::memory_order_relaxed);
    slot->channels.store(channels, std::memory_order_relaxed);
    slot->from.store(0, std::memory_order_relaxed);
    slot->until.store(0, std::memory_order_relaxed);
    slot->live.store(true, std::memory_order_release);
    writer.slot_ = slot.get();
    break;
  }
  return writer;
}

void LoopbackBus::Writer::write(std::span<const float> interleaved, std::int64_t sample_time) {
  if (slot_ == nullptr) return;
  BusSlot& slot = *slot_;
  const std::uint16_t channels = slot.channels.load(std::memory_order_relaxed);
  std::atomic<float>* ring = slot.ring.load(std::memory_order_relaxed);
  const auto frames = static_cast<std::int64_t>(interleaved.size() / channels);
  std::int64_t until = slot.until.load(std::memory_order_relaxed);
  if (!started_ || sample_time < until) {
    // First write, or the writer went back in time: start a fresh history.
    started_ = true;
    slot.from.store(sample_time, std::memory_order_release);
    until = sample_time;
  }
  // A gap (missed callbacks) was silence.
  for (std::int64_t s = std::max(until, sample_time - kFrames); s < sample_time; ++s) {
    std::atomic<float>* frame = ring + ring_pos(s) * channels;
    for (std::uint16_t c = 0; c < channels; ++c) frame[c].store(0.0f, std::memory_order_relaxed);
  }
  for (std::int64_t i = 0; i < frames; ++i) {
    std::atomic<float>* frame = ring + ring_pos(sample_time + i) * channels;
    for (std::uint16_t c = 0; c < channels; ++c) {
      frame[c].store(interleaved[static_cast<std::size_t>(i * channels + c)], std::memory_order_relaxed);
    }
  }
  slot.until.store(sample_time + frames, std::memory_order_release);
}

void LoopbackBus::mix_into(std::span<float> out, std::uint16_t channels, std::uint32_t rate,
                           std::int64_t sample_time) const {
  const auto frames = static_cast<std::int64_t>(out.size() / channels);
  for (const auto& slot_ptr : slots_) {
    const BusSlot& slot = *slot_ptr;
    if (!slot.live.load(std::memory_order_acquire)) continue;
    if (slot.rate.load(std::memory_order_relaxed) != rate) continue;
    const std::uint16_t written_channels = slot.channels.load(std::memory_order_relaxed);
    const std::atomic<float>* ring = slot.ring.load(std::memory_order_acquire);
    const std::int64_t until = slot.until.load(std::memory_order_acquire);
    const std::int64_t from = slot.from.load(std::memory_order_acquire);
    const std::int64_t lo = std::max({from, until - kFrames, sample_time});
    const std::int64_t hi = std::min(until, sample_time + frames);
    const std::uint16_t shared = std::min(channels, written_channels);
    for (std::int64_t s = lo; s < hi; ++s) {
      const std::atomic<float>* frame = ring + ring_pos(s) * written_channels;
      float* dst = out.data() + (s - sample_time) * channels;
      for (std::uint16_t c = 0; c < shared; ++c) dst[c] += frame[c].load(std::memory_order_relaxed);
    }
  }
}

}  // namespace quavora::audio::sim
