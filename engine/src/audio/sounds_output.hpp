#pragma once
// The soundboard's own output while no pipeline runs: a thread that keeps an output (and
// optionally a monitor) open whose streams carry only the soundboard mix.
#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/output_stage.hpp"
#include "quavora/common/channel.hpp"
#include "quavora/common/named_thread.hpp"
#include "quavora/platform/audio.hpp"

namespace quavora::engine {

struct SoundsOutputMonitor {
  std::string device;
  OutputRole role = OutputRole::monitor;
};

class SoundsOutputHandle {
 public:
  SoundsOutputHandle(Sender<bool> stop, NamedThread thread, std::shared_ptr<std::atomic<bool>> finished)
      : stop_(std::move(stop)), thread_(std::move(thread)), finished_(std::move(finished)) {}
  SoundsOutputHandle(SoundsOutputHandle&&) noexcept = default;
  SoundsOutputHandle& operator=(SoundsOutputHandle&&) noexcept = default;
  // Asks the thread to stop and joins it, which closes its streams.
  ~SoundsOutputHandle();

  // The thread ended by itself (a device failed); the handle stays until it is replaced.
  bool finished() const { return finished_->load(std::memory_order_acquire); }

 private:
  Sender<bool> stop_;
  NamedThread thread_;
  std::shared_ptr<std::atomic<bool>> finished_;
};

std::expected<SoundsOutputHandle, std::string> start_sounds_output(audio::AudioHost& host, std::string output_device,
                                                                   std::optional<SoundsOutputMonitor> monitor,
                                                                   OutputRole output_role);

// The process-wide slot of the soundboard's own output and the device names it was opened with.
struct SoundsOutputSlot {
  std::mutex mutex;
  std::optional<SoundsOutputHandle> handle;
  std::optional<std::string> output_device;
  std::optional<std::string> monitor_device;
};

SoundsOutputSlot& sounds_output_slot();

// The process-wide slot of the preview output and its device name.
struct PreviewOutputSlot {
  std::mutex mutex;
  std::optional<SoundsOutputHandle> handle;
  std::optional<std::string> device;
};

PreviewOutputSlot& preview_output_slot();

// Ends the soundboard's own output (its sound then goes through the pipeline's outputs).
void take_live_audio_slot();

}  // namespace quavora::engine
