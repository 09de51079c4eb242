// IO clients, the shared ring and the device clock. DoIOOperation takes no lock: the output
// device's IO thread writes the ring while the microphone's IO thread reads it; the reader only
// reads, and the frames' stamps tell it which of them hold the audio of the times it asks for.
#include <algorithm>
#include <atomic>
#include <limits>
#include <new>

#include "objects.hpp"
#include "plugin.hpp"

namespace quavora::driver {

using namespace hal;

namespace {

// Truncates toward zero, saturating: negative and NaN give 0, anything past the range the
// largest value.
std::uint64_t saturated_u64(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::atomic_ref<float> sample(Ring& ring, std::uint64_t frame, std::uint32_t channel) {
  return std::atomic_ref<float>(ring.samples[(frame % kRingFrames) * kRingChannels + channel]);
}

}  // namespace

void Plugin::publish_io_locked() {
  io_mute_.store(state_.mute, std::memory_order_relaxed);
  io_ticks_per_frame_.store(state_.clock_source == 0 ? state_.host_ticks_per_frame
                                                     : state_.adjusted_ticks_per_frame,
                            std::memory_order_relaxed);
}

OSStatus Plugin::start_io(AudioObjectID device) {
  std::lock_guard lock(mutex_);
  auto& clients = device == kObjectDevice ? state_.device_io_clients : state_.device2_io_clients;
  if (clients == std::numeric_limits<std::uint64_t>::max()) {
    return kAudioHardwareIllegalOperationError;
  }
  if (!ring_storage_) {
    std::unique_ptr<Ring> ring(new (std::nothrow) Ring());
    if (!ring) return kAudioHardwareUnspecifiedError;
    {
      std::lock_guard clock(io_mutex_);
      number_time_stamps_ = 0;
      anchor_host_time_ = services_.clock.now();
      previous_ticks_ = 0.0;
    }
    ring_storage_ = std::move(ring);
    ring_.store(ring_storage_.get(), std::memory_order_release);
  }
  ++clients;
  return kAudioHardwareNoError;
}

OSStatus Plugin::stop_io(AudioObjectID device) {
  std::lock_guard lock(mutex_);
  auto& clients = device == kObjectDevice ? state_.device_io_clients : state_.device2_io_clients;
  if (clients == 0) return kAudioHardwareIllegalOperationError;
  --clients;
  if (state_.device_io_clients == 0 && state_.device2_io_clients == 0 && ring_storage_) {
    ring_.store(nullptr, std::memory_order_release);
    ring_storage_.reset();
  }
  return kAudioHardwareNoError;
}

void Plugin::zero_time_stamp(Float64* out_sample_time, std::uint64_t* out_host_time,
                             std::uint64_t* out_seed) {
  std::lock_guard lock(io_mutex_);
  const std::uint64_t now = services_.clock.now();
  const double ticks_per_frame = io_ticks_per_frame_.load(std::memory_order_relaxed);
  const double next = previous_ticks_ + ticks_per_frame * static_cast<double>(kZeroTimeStampPeriod);
  if (saturated_u64(static_cast<double>(anchor_host_time_) + next) <= now) {
    ++number_time_stamps_;
    previous_ticks_ = next;
  }
  if (out_sample_time != nullptr) {
    *out_sample_time = static_cast<double>(number_time_stamps_) * kZeroTimeStampPeriod;
  }
  if (out_host_time != nullptr) {
    *out_host_time = saturated_u64(previous_ticks_ + static_cast<double>(anchor_host_time_));
  }
  if (out_seed != nullptr) *out_seed = 1;
}

OSStatus Plugin::do_io_operation(std::uint32_t operation, std::uint32_t frame_count,
                                 const AudioServerPlugInIOCycleInfo* cycle, void* buffer) {
  const bool write = operation == kAudioServerPlugInIOOperationWriteMix;
  if (!write && operation != kAudioServerPlugInIOOperationReadInput) return kAudioHardwareNoError;
  if (buffer == nullptr || cycle == nullptr) return kAudioHardwareIllegalOperationError;
  auto* samples = static_cast<float*>(buffer);
  if (frame_count > kRingFrames) {
    if (!write) std::fill_n(samples, std::size_t{frame_count} * kRingChannels, 0.0f);
    return kAudioHardwareIllegalOperationError;
  }
  return write ? write_mix(frame_count, *cycle, samples) : read_input(frame_count, *cycle, samples);
}

OSStatus Plugin::write_mix(std::uint32_t frame_count, const AudioServerPlugInIOCycleInfo& cycle,
                           const float* buffer) {
  Ring* ring = ring_.load(std::memory_order_acquire);
  if (ring == nullptr) return kAudioHardwareIllegalOperationError;
  const double t = cycle.mOutputTime.mSampleTime;
  if (cycle.mCurrentTime.mSampleTime > t + frame_count) return kAudioHardwareUnspecifiedError;
  const std::uint64_t first = saturated_u64(t);
  for (std::uint32_t i = 0; i < frame_count; ++i) {
    const std::uint64_t frame = first + i;
    auto& stamp = ring->stamps[frame % kRingFrames];
    stamp.store(kRingFrameBeingWritten, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);  // the stamp changes before any sample does
    for (std::uint32_t c = 0; c < kRingChannels; ++c) {
      sample(*ring, frame, c).store(buffer[std::size_t{i} * kRingChannels + c], std::memory_order_relaxed);
    }
    stamp.store(frame + 1, std::memory_order_release);
  }
  last_output_sample_time_.store(t + frame_count, std::memory_order_release);
  return kAudioHardwareNoError;
}

OSStatus Plugin::read_input(std::uint32_t frame_count, const AudioServerPlugInIOCycleInfo& cycle,
                            float* buffer) {
  const auto silence = [&] { std::fill_n(buffer, std::size_t{frame_count} * kRingChannels, 0.0f); };
  Ring* ring = ring_.load(std::memory_order_acquire);
  if (ring == nullptr) {
    silence();
    return kAudioHardwareIllegalOperationError;
  }
  const double t = cycle.mInputTime.mSampleTime;
  const double written_until = last_output_sample_time_.load(std::memory_order_acquire);
  if (io_mute_.load(std::memory_order_relaxed) || written_until - frame_count < t) {
    silence();
    return kAudioHardwareNoError;
  }
  // A frame nothing was written for at its time (before the writer began, or where it skipped a
  // refused write and the previous lap is still there) reads as silence. A frame already taken by
  // a later lap, or changed while it was copied, means the reader was overtaken: the whole block
  // is silence, so no block comes back partly overwritten.
  const std::uint64_t first = saturated_u64(t);
  for (std::uint32_t i = 0; i < frame_count; ++i) {
    const std::uint64_t frame = first + i;
    const auto& stamp = ring->stamps[frame % kRingFrames];
    float* out = buffer + std::size_t{i} * kRingChannels;
    const std::uint64_t before = stamp.load(std::memory_order_acquire);
    if (before < frame + 1) {
      std::fill_n(out, kRingChannels, 0.0f);
      continue;
    }
    if (before == frame + 1) {
      for (std::uint32_t c = 0; c < kRingChannels; ++c) {
        out[c] = sample(*ring, frame, c).load(std::memory_order_relaxed);
      }
      std::atomic_thread_fence(std::memory_order_acquire);  // the samples are read before the stamp again
      if (stamp.load(std::memory_order_relaxed) == before) continue;
    }
    silence();
    return kAudioHardwareNoError;
  }
  return kAudioHardwareNoError;
}

}  // namespace quavora::driver
