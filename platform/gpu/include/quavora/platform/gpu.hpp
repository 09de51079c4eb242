#pragma once
// A narrow GPU compute layer: a device that compiles kernels from source text, compute pipelines,
// command queues, buffers and command buffers with a status and GPU start/end times. Alongside it
// the process services a latency-critical client asks for: a process activity and the focal role.
//
// Linux has no GPU compute device: system_default_device() answers none, the activity is never
// granted (begin_activity answers none) and the role call always fails.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quavora::gpu {

// Command buffer states, numbered as the system numbers them; below `completed` means in flight.
enum class CommandBufferStatus : std::uint32_t {
  not_enqueued = 0,
  enqueued = 1,
  committed = 2,
  scheduled = 3,
  completed = 4,
  error = 5,
};

// Resource options 0: CPU and GPU share the storage.
inline constexpr std::uint64_t kResourceStorageModeShared = 0;

struct Size {
  std::uint64_t width = 1;
  std::uint64_t height = 1;
  std::uint64_t depth = 1;
  bool operator==(const Size&) const = default;
};

class Buffer {
 public:
  virtual ~Buffer() = default;
  virtual std::size_t length() const = 0;
  virtual std::span<std::byte> contents() = 0;
};

class Function {
 public:
  virtual ~Function() = default;
  virtual const std::string& name() const = 0;
};

class Library {
 public:
  virtual ~Library() = default;
  // None when the library has no function of that name.
  virtual std::shared_ptr<Function> new_function(std::string_view name) = 0;
};

class ComputePipelineState {
 public:
  virtual ~ComputePipelineState() = default;
};

class ComputeCommandEncoder {
 public:
  virtual ~ComputeCommandEncoder() = default;
  virtual void set_compute_pipeline_state(const std::shared_ptr<ComputePipelineState>& pipeline) = 0;
  virtual void set_buffer(const std::shared_ptr<Buffer>& buffer, std::size_t offset, std::size_t index) = 0;
  // Copies `bytes` as the argument at `index`.
  virtual void set_bytes(std::span<const std::byte> bytes, std::size_t index) = 0;
  virtual void dispatch_threads(Size grid, Size threads_per_threadgroup) = 0;
  virtual void end_encoding() = 0;
};

class CommandBuffer {
 public:
  virtual ~CommandBuffer() = default;
  // None when no encoder can be made.
  virtual std::shared_ptr<ComputeCommandEncoder> compute_command_encoder() = 0;
  virtual void commit() = 0;
  virtual void wait_until_completed() = 0;
  virtual CommandBufferStatus status() const = 0;
  // Seconds on the GPU's clock; meaningful once the buffer has completed.
  virtual double gpu_start_time() const = 0;
  virtual double gpu_end_time() const = 0;
};

class CommandQueue {
 public:
  virtual ~CommandQueue() = default;
  // None when the queue gives no command buffer.
  virtual std::shared_ptr<CommandBuffer> command_buffer() = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  // Compiles with no options; the error is the compiler's description.
  virtual std::expected<std::shared_ptr<Library>, std::string> new_library_with_source(std::string_view source) = 0;
  virtual std::expected<std::shared_ptr<ComputePipelineState>, std::string> new_compute_pipeline_state(
      const std::shared_ptr<Function>& function) = 0;
  virtual std::shared_ptr<CommandQueue> new_command_queue() = 0;
  virtual std::shared_ptr<Buffer> new_buffer(std::size_t length, std::uint64_t options) = 0;
};

// The system's default compute device; none on Linux.
std::shared_ptr<Device> system_default_device();

// Activity options.
inline constexpr std::uint64_t kActivityUserInitiated = 0x00FFFFFFULL;
inline constexpr std::uint64_t kActivityLatencyCritical = 0xFF00000000ULL;

// Process roles for set_process_role.
inline constexpr int kProcessRoleDefault = 0;
inline constexpr int kProcessRoleFocal = 1;

// A begun activity; ending it goes through the host that began it.
class ProcessActivity {
 public:
  virtual ~ProcessActivity() = default;
};

class ProcessHost {
 public:
  virtual ~ProcessHost() = default;
  // None when the system grants no activity.
  virtual std::shared_ptr<ProcessActivity> begin_activity(std::uint64_t options, std::string_view reason) = 0;
  virtual void end_activity(const std::shared_ptr<ProcessActivity>& activity) = 0;
  // setpriority with the process-role selector (6) for process `who` (0: this one); 0 when granted.
  virtual int set_process_role(int who, int role) = 0;
};

// The system's process services; on Linux nothing is ever granted.
ProcessHost& system_process_host();

}  // namespace quavora::gpu
