#pragma once
// GPU keep-warm: while speech is converted, a thread of its own dispatches a tiny compute job
// (calibrated to about 250 µs of GPU time) every 2.5 ms so the GPU does not idle between
// conversion steps. Alongside it the live session holds a latency-critical process activity and
// asks for the focal role.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "quavora/common/named_thread.hpp"
#include "quavora/platform/gpu.hpp"

namespace quavora::engine {

inline constexpr std::string_view kKeepWarmEnvVar = "QUAVORA_GPU_KEEPWARM";
inline constexpr std::string_view kKeepWarmThreadName = "quavora-gpu-keepwarm";

inline constexpr std::uint32_t kKeepWarmStartIterations = 5'000;
inline constexpr int kKeepWarmCalibrationRounds = 4;
inline constexpr int kKeepWarmJobsPerMeasurement = 6;
inline constexpr double kKeepWarmTargetSeconds = 0.00025;
inline constexpr double kKeepWarmMinSeconds = 0.000001;
inline constexpr std::uint32_t kKeepWarmMinIterations = 10;
inline constexpr std::uint32_t kKeepWarmMaxIterations = 5'000'000;
inline constexpr std::chrono::microseconds kKeepWarmUntimed{250};
inline constexpr std::chrono::microseconds kKeepWarmPeriod{2'500};
inline constexpr std::chrono::milliseconds kKeepWarmIdleSleep{20};
inline constexpr std::chrono::milliseconds kKeepWarmWindow{1'500};

inline constexpr std::size_t kKeepWarmValues = 1'024;  // f32 values in the buffer, one per GPU thread
inline constexpr std::size_t kKeepWarmThreadgroup = 256;

// The kernel, compiled when the keep-warm thread starts.
extern const std::string_view kSpinKernelSource;

// The largest calibration result of any keep-warm in this process; it only grows.
extern std::atomic<std::uint32_t> calibrated_iterations;

// Set once the process has said that it has no GPU compute device, or that the system grants no
// live activity: a system without them says so once, not at every run.
extern std::atomic<bool> reported_no_gpu_device;
extern std::atomic<bool> reported_no_live_activity;

struct KeepWarmShared {
  std::chrono::steady_clock::time_point started_at;
  std::atomic<std::uint64_t> window_end_ms{0};  // whole ms after started_at
  std::atomic<bool> stop_requested{false};
};

// Time and sleeping for the keep-warm thread; tests substitute a fake.
class KeepWarmClock {
 public:
  virtual ~KeepWarmClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
  // Resumes after signals until `deadline` has passed.
  virtual void sleep_until(std::chrono::steady_clock::time_point deadline) = 0;
};

// The steady clock with real sleeps.
KeepWarmClock& system_keepwarm_clock();

// What the keep-warm runs on; every default is the real thing.
struct KeepWarmEnvironment {
  std::function<std::shared_ptr<gpu::Device>()> device = gpu::system_default_device;
  KeepWarmClock* clock = nullptr;                    // null: system_keepwarm_clock()
  std::atomic<std::uint32_t>* calibrated = nullptr;  // null: calibrated_iterations
};

// The guard the live loop holds; dropping it stops the keep-warm.
struct GpuKeepWarm {
  std::shared_ptr<KeepWarmShared> shared;
  std::optional<NamedThread> thread;  // none when switched off or not started

  GpuKeepWarm() = default;
  GpuKeepWarm(GpuKeepWarm&&) noexcept = default;
  GpuKeepWarm& operator=(GpuKeepWarm&& other) noexcept;
  GpuKeepWarm(const GpuKeepWarm&) = delete;
  GpuKeepWarm& operator=(const GpuKeepWarm&) = delete;
  ~GpuKeepWarm();
};

// Starts the keep-warm thread unless QUAVORA_GPU_KEEPWARM is exactly "0".
GpuKeepWarm start_gpu_keepwarm(KeepWarmEnvironment environment = {});

// Keeps the keep-warm active for 1.5 s from now.
void extend_keepwarm_window(const GpuKeepWarm& guard);
void extend_keepwarm_window(KeepWarmShared& shared, std::chrono::steady_clock::time_point now);

// Stops the thread, waits for it and releases the shared record; a second call does nothing.
void stop_gpu_keepwarm(GpuKeepWarm& guard);

// The thread body: setup, calibration, then the active/idle loop until stop is requested.
void run_gpu_keepwarm(const std::shared_ptr<KeepWarmShared>& shared, const KeepWarmEnvironment& environment = {});

// One committed job, or none when the queue gave no command buffer or no encoder.
std::shared_ptr<gpu::CommandBuffer> dispatch_spin(gpu::CommandQueue& queue,
                                                  const std::shared_ptr<gpu::ComputePipelineState>& pipeline,
                                                  const std::shared_ptr<gpu::Buffer>& buffer, std::uint32_t iterations);

// GPU time of one job, waited for; none when it could not be dispatched.
std::optional<std::chrono::nanoseconds> gpu_job_micros(gpu::CommandQueue& queue,
                                                       const std::shared_ptr<gpu::ComputePipelineState>& pipeline,
                                                       const std::shared_ptr<gpu::Buffer>& buffer,
                                                       std::uint32_t iterations);

inline constexpr std::uint64_t kLiveActivityOptions = gpu::kActivityUserInitiated | gpu::kActivityLatencyCritical;
inline constexpr std::string_view kLiveActivityReason = "Quavora Live voice conversion";

// The process activity held for a live session; dropping it ends the activity.
struct LiveActivity {
  std::shared_ptr<gpu::ProcessActivity> activity;  // none when the system granted none
  bool focal_role = false;
  gpu::ProcessHost* host = nullptr;  // null once ended

  LiveActivity() = default;
  LiveActivity(LiveActivity&& other) noexcept;
  LiveActivity& operator=(LiveActivity&& other) noexcept;
  LiveActivity(const LiveActivity&) = delete;
  LiveActivity& operator=(const LiveActivity&) = delete;
  ~LiveActivity();
};

LiveActivity hold_live_activity(gpu::ProcessHost& host = gpu::system_process_host());
// Ends the activity and gives back a granted focal role; a second call does nothing.
void end_live_activity(LiveActivity& activity);

}  // namespace quavora::engine
