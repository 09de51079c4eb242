#pragma once
// A fake compute device and process host for tests. Jobs take no time; each reports the GPU time
// and final status the test configures, can stay in flight for a number of status polls, and is
// recorded with every call made on it. Safe to inspect from another thread while in use.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quavora/platform/gpu.hpp"

namespace quavora::gpu {

// How the n-th command buffer asked of any queue behaves.
struct FakeJob {
  bool command_buffer = true;  // false: the queue gives none
  bool encoder = true;         // false: the command buffer gives no encoder
  std::optional<double> gpu_seconds;  // unset: FakeGpuConfig::gpu_seconds of the iterations
  double gpu_start = 0.0;             // GPU start time in seconds; the end is start + gpu_seconds
  std::uint32_t busy_polls = 0;  // status() answers `scheduled` this many times before the final status
  CommandBufferStatus final_status = CommandBufferStatus::completed;
};

struct FakeGpuConfig {
  std::string library_error;  // non-empty: compiling fails with this description
  std::vector<std::string> functions = {"spin"};
  std::string pipeline_error;  // non-empty: the pipeline fails with this description
  bool no_command_queue = false;
  bool no_buffer = false;
  // Behaviour of command buffer n (0-based, counted over every request).
  std::function<FakeJob(std::size_t index)> plan;
  // GPU time of a job from the 4-byte value set at argument 1 (0 when none was set).
  std::function<double(std::uint32_t iterations)> gpu_seconds = [](std::uint32_t) { return 0.00025; };
  // Called, without the device's lock, after a job is committed and after a wait completes it.
  std::function<void(std::size_t index)> on_commit;
  std::function<void(std::size_t index, double gpu_seconds)> on_wait;
};

struct FakeJobRecord {
  std::size_t index = 0;
  bool created = false;           // the queue gave a command buffer
  std::uint32_t iterations = 0;   // 4-byte value set at argument 1
  std::vector<std::string> calls; // e.g. "pipeline", "buffer 0 offset 0", "bytes 1 length 4",
                                  // "dispatch 1024x1x1 by 256x1x1", "end", "commit", "wait"
};

class FakeDevice final : public Device {
 public:
  explicit FakeDevice(FakeGpuConfig config = {});
  ~FakeDevice() override;

  std::expected<std::shared_ptr<Library>, std::string> new_library_with_source(std::string_view source) override;
  std::expected<std::shared_ptr<ComputePipelineState>, std::string> new_compute_pipeline_state(
      const std::shared_ptr<Function>& function) override;
  std::shared_ptr<CommandQueue> new_command_queue() override;
  std::shared_ptr<Buffer> new_buffer(std::size_t length, std::uint64_t options) override;

  // Every command buffer request so far, in order.
  std::vector<FakeJobRecord> jobs() const;
  std::size_t job_count() const;
  // Sources compiled, function names asked for, and buffers made as "length options".
  std::vector<std::string> library_sources() const;
  std::vector<std::string> function_requests() const;
  std::vector<std::string> buffers_made() const;
  // Objects made by this device that are still alive, and command buffers among them.
  std::size_t live_objects() const;
  std::size_t live_command_buffers() const;

  struct State;  // shared with the objects the device makes

 private:
  std::shared_ptr<State> state_;
};

// Records activities and role calls; grants the focal role when `grant_role` is set.
class FakeProcessHost final : public ProcessHost {
 public:
  explicit FakeProcessHost(bool grant_role) : grant_role_(grant_role) {}

  std::shared_ptr<ProcessActivity> begin_activity(std::uint64_t options, std::string_view reason) override;
  void end_activity(const std::shared_ptr<ProcessActivity>& activity) override;
  int set_process_role(int who, int role) override;

  // "begin OPTIONS_HEX REASON" (the activity numbered from 1), "end N", "role WHO ROLE".
  std::vector<std::string> calls() const;
  // Activities begun and not yet destroyed.
  std::size_t live_activities() const;

 private:
  struct Activity;
  bool grant_role_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::size_t begun_ = 0;
  std::shared_ptr<std::atomic<std::size_t>> live_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace quavora::gpu
