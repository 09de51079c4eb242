#include "conversion/keepwarm.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "quavora/common/log.hpp"

namespace quavora::engine {

const std::string_view kSpinKernelSource = R"(#include <metal_stdlib>
using namespace metal;

kernel void spin(device float* values [[buffer(0)]],
                 constant uint& iterations [[buffer(1)]],
                 uint index [[thread_position_in_grid]]) {
  float value = values[index];
  for (uint i = 0; i < iterations; ++i) {
    value = fma(value, 1.0001f, 0.0001f);
  }
  values[index] = value;
}
)";

std::atomic<std::uint32_t> calibrated_iterations{0};
std::atomic<bool> reported_no_gpu_device{false};
std::atomic<bool> reported_no_live_activity{false};

namespace {

using std::chrono::steady_clock;

class SystemClock final : public KeepWarmClock {
 public:
  steady_clock::time_point now() override { return steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds duration) override { sleep_until(steady_clock::now() + duration); }
  // this_thread::sleep_until goes back to sleep after a signal until the deadline has passed.
  void sleep_until(steady_clock::time_point deadline) override { std::this_thread::sleep_until(deadline); }
};

std::chrono::nanoseconds since_start(const KeepWarmShared& shared, steady_clock::time_point now) {
  return std::max(now - shared.started_at, steady_clock::duration::zero());
}

std::uint64_t whole_ms(std::chrono::nanoseconds duration) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

std::uint32_t fetch_max(std::atomic<std::uint32_t>& target, std::uint32_t value) {
  std::uint32_t seen = target.load();
  while (seen < value && !target.compare_exchange_weak(seen, value)) {
  }
  return std::max(seen, value);
}

// The shortest GPU time of one measurement's jobs; 250 µs when none could be timed.
std::chrono::nanoseconds measure(gpu::CommandQueue& queue, const std::shared_ptr<gpu::ComputePipelineState>& pipeline,
                                 const std::shared_ptr<gpu::Buffer>& buffer, std::uint32_t iterations) {
  std::optional<std::chrono::nanoseconds> best;
  for (int i = 0; i < kKeepWarmJobsPerMeasurement; ++i) {
    if (auto time = gpu_job_micros(queue, pipeline, buffer, iterations); time && (!best || *time < *best)) best = time;
  }
  return best.value_or(kKeepWarmUntimed);
}

std::uint32_t next_iterations(std::uint32_t iterations, std::chrono::nanoseconds time) {
  const double seconds = std::max(std::chrono::duration<double>(time).count(), kKeepWarmMinSeconds);
  const double next = std::floor(static_cast<double>(iterations) * kKeepWarmTargetSeconds / seconds);
  return static_cast<std::uint32_t>(
      std::clamp(next, static_cast<double>(kKeepWarmMinIterations), static_cast<double>(kKeepWarmMaxIterations)));
}

void unavailable(std::string_view reason) { log::line("GPU keep-warm unavailable: " + std::string(reason)); }

}  // namespace

KeepWarmClock& system_keepwarm_clock() {
  static SystemClock clock;
  return clock;
}

GpuKeepWarm& GpuKeepWarm::operator=(GpuKeepWarm&& other) noexcept {
  if (this != &other) {
    stop_gpu_keepwarm(*this);
    shared = std::move(other.shared);
    thread = std::move(other.thread);
    other.thread.reset();
  }
  return *this;
}

GpuKeepWarm::~GpuKeepWarm() { stop_gpu_keepwarm(*this); }

GpuKeepWarm start_gpu_keepwarm(KeepWarmEnvironment environment) {
  KeepWarmClock& clock = environment.clock ? *environment.clock : system_keepwarm_clock();
  GpuKeepWarm guard;
  guard.shared = std::make_shared<KeepWarmShared>();
  guard.shared->started_at = clock.now();
  const char* value = std::getenv(std::string(kKeepWarmEnvVar).c_str());
  if (value && std::strcmp(value, "0") == 0) return guard;
  auto thread = NamedThread::spawn(std::string(kKeepWarmThreadName),
                                   [shared = guard.shared, environment = std::move(environment)] {
                                     try {
                                       run_gpu_keepwarm(shared, environment);
                                     } catch (...) {
                                     }
                                   });
  if (thread) guard.thread.emplace(std::move(*thread));
  return guard;
}

void extend_keepwarm_window(KeepWarmShared& shared, steady_clock::time_point now) {
  shared.window_end_ms.store(whole_ms(since_start(shared, now) + kKeepWarmWindow));
}

void extend_keepwarm_window(const GpuKeepWarm& guard) {
  if (guard.shared) extend_keepwarm_window(*guard.shared, steady_clock::now());
}

void stop_gpu_keepwarm(GpuKeepWarm& guard) {
  if (!guard.shared) return;
  guard.shared->stop_requested.store(true);
  if (guard.thread && guard.thread->joinable()) guard.thread->join();
  guard.thread.reset();
  guard.shared.reset();
}

std::shared_ptr<gpu::CommandBuffer> dispatch_spin(gpu::CommandQueue& queue,
                                                  const std::shared_ptr<gpu::ComputePipelineState>& pipeline,
                                                  const std::shared_ptr<gpu::Buffer>& buffer, std::uint32_t iterations) {
  auto command_buffer = queue.command_buffer();
  if (!command_buffer) return nullptr;
  auto encoder = command_buffer->compute_command_encoder();
  if (!encoder) return nullptr;
  encoder->set_compute_pipeline_state(pipeline);
  encoder->set_buffer(buffer, 0, 0);
  std::byte bytes[sizeof iterations];
  std::memcpy(bytes, &iterations, sizeof iterations);
  encoder->set_bytes(bytes, 1);
  encoder->dispatch_threads({.width = kKeepWarmValues}, {.width = kKeepWarmThreadgroup});
  encoder->end_encoding();
  command_buffer->commit();
  return command_buffer;
}

std::optional<std::chrono::nanoseconds> gpu_job_micros(gpu::CommandQueue& queue,
                                                       const std::shared_ptr<gpu::ComputePipelineState>& pipeline,
                                                       const std::shared_ptr<gpu::Buffer>& buffer,
                                                       std::uint32_t iterations) {
  auto job = dispatch_spin(queue, pipeline, buffer, iterations);
  if (!job) return std::nullopt;
  job->wait_until_completed();
  const double seconds = std::max(job->gpu_end_time() - job->gpu_start_time(), 0.0);
  return std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

void run_gpu_keepwarm(const std::shared_ptr<KeepWarmShared>& shared, const KeepWarmEnvironment& environment) {
  KeepWarmClock& clock = environment.clock ? *environment.clock : system_keepwarm_clock();
  std::atomic<std::uint32_t>& calibrated = environment.calibrated ? *environment.calibrated : calibrated_iterations;

  // Declared in setup order so they are released in reverse.
  auto device = environment.device ? environment.device() : nullptr;
  if (!device) {
    if (!reported_no_gpu_device.exchange(true)) unavailable("no GPU compute device");
    return;
  }
  auto library = device->new_library_with_source(kSpinKernelSource);
  if (!library) return unavailable("shader: " + library.error());
  auto function = (*library)->new_function("spin");
  if (!function) return unavailable("no spin function");
  auto pipeline = device->new_compute_pipeline_state(function);
  if (!pipeline) return unavailable("pipeline: " + pipeline.error());
  auto queue = device->new_command_queue();
  if (!queue) return unavailable("no command queue");
  auto buffer = device->new_buffer(kKeepWarmValues * sizeof(float), gpu::kResourceStorageModeShared);
  if (!buffer) return unavailable("no buffer");

  std::uint32_t iterations = kKeepWarmStartIterations;
  for (int round = 0; round < kKeepWarmCalibrationRounds; ++round)
    iterations = next_iterations(iterations, measure(*queue, *pipeline, buffer, iterations));
  iterations = fetch_max(calibrated, iterations);

  const auto final_time = measure(*queue, *pipeline, buffer, iterations);
  log::line("GPU keep-warm ready (" +
            std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(final_time).count()) + " µs every " +
            std::to_string(kKeepWarmPeriod.count()) + " µs while speech is converted)");

  std::uint64_t jobs = 0;
  std::uint64_t skipped = 0;
  std::shared_ptr<gpu::CommandBuffer> in_flight;
  auto next_tick = clock.now();
  for (;;) {
    if (shared->stop_requested.load()) {
      log::line("GPU keep-warm stopped after " + std::to_string(jobs) + " jobs (" + std::to_string(skipped) +
                " skipped while the GPU was busy)");
      return;
    }
    if (whole_ms(since_start(*shared, clock.now())) > shared->window_end_ms.load()) {
      in_flight.reset();
      clock.sleep_for(kKeepWarmIdleSleep);
      next_tick = clock.now();
      continue;
    }
    if (in_flight && in_flight->status() < gpu::CommandBufferStatus::completed) {
      ++skipped;
    } else {
      in_flight = dispatch_spin(*queue, *pipeline, buffer, iterations);
      ++jobs;
    }
    next_tick += kKeepWarmPeriod;
    const auto now = clock.now();
    if (now > next_tick)
      next_tick = now;
    else
      clock.sleep_until(next_tick);
  }
}

LiveActivity::LiveActivity(LiveActivity&& other) noexcept
    : activity(std::move(other.activity)), focal_role(other.focal_role), host(std::exchange(other.host, nullptr)) {}

LiveActivity& LiveActivity::operator=(LiveActivity&& other) noexcept {
  if (this != &other) {
    end_live_activity(*this);
    activity = std::move(other.activity);
    focal_role = other.focal_role;
    host = std::exchange(other.host, nullptr);
  }
  return *this;
}

LiveActivity::~LiveActivity() { end_live_activity(*this); }

LiveActivity hold_live_activity(gpu::ProcessHost& host) {
  LiveActivity held;
  held.host = &host;
  held.activity = host.begin_activity(kLiveActivityOptions, kLiveActivityReason);
  held.focal_role = host.set_process_role(0, gpu::kProcessRoleFocal) == 0;
  if (held.activity) {
    log::line(std::string("holding a user-initiated, latency-critical activity while Live streams") +
              (held.focal_role ? ", as the focal app" : " (the focal role was refused)"));
  } else if (held.focal_role) {
    log::line("Live streams as the focal app (no latency-critical activity was granted)");
  } else if (!reported_no_live_activity.exchange(true)) {
    log::line("this system grants no latency-critical activity or focal role: Live streams at normal priority");
  }
  return held;
}

void end_live_activity(LiveActivity& held) {
  gpu::ProcessHost* host = std::exchange(held.host, nullptr);
  if (!host) return;
  if (!held.activity && !held.focal_role) return;
  if (held.activity) host->end_activity(held.activity);
  if (held.focal_role) host->set_process_role(0, gpu::kProcessRoleDefault);
  log::line("released the Live activity");
  held.activity.reset();
}

}  // namespace quavora::engine
