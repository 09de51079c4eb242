#pragma once
// What output streams play into a device, kept by device sample time so that an input looping
// the device back reads it at the same sample times. Lock-free: writers and readers run on
// different stream threads.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace quavora::audio::sim {

struct BusSlot;

class LoopbackBus {
 public:
  static constexpr std::size_t kSlots = 4;          // streams per device that are looped back
  static constexpr std::int64_t kFrames = 32768;    // history per stream

  // One output stream's slot; released on destruction.
  class Writer {
   public:
    Writer() = default;
    Writer(Writer&& other) noexcept;
    Writer& operator=(Writer&& other) noexcept;
    ~Writer();
    explicit operator bool() const { return slot_ != nullptr; }
    // Frames played at sample times [sample_time, sample_time + frames).
    void write(std::span<const float> interleaved, std::int64_t sample_time);

   private:
    friend class LoopbackBus;
    BusSlot* slot_ = nullptr;
    bool started_ = false;
  };

  LoopbackBus();
  ~LoopbackBus();

  // Called when a stream is built (it may allocate). Empty when every slot is taken.
  Writer claim(std::uint32_t rate, std::uint16_t channels);

  // Adds what writers at `rate` played at sample times [sample_time, sample_time + frames) into
  // `out` (channel c reads the writer's channel c; missing channels stay as they are).
  void mix_into(std::span<float> out, std::uint16_t channels, std::uint32_t rate, std::int64_t sample_time) const;

 private:
  std::array<std::unique_ptr<BusSlot>, kSlots> slots_;
};

}  // namespace quavora::audio::sim
