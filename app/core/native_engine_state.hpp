#pragma once
// Engine control's shared record: the engine package status, the resolved runtime, the engine
// process with its endpoint and token, the voice-changer state and the run's bookkeeping. One
// record per application run, shared by every backend method and worker of engine control.
// Each member has a lock of its own, held only to copy or replace it; the plain mutexes
// serialise whole operations (engine launch and stop, voice preparation, model installation).
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/audio_host_opener.hpp"
#include "core/disk_space.hpp"
#include "core/engine_deployment.hpp"
#include "core/engine_limits.hpp"
#include "core/runtime_records.hpp"
#include "core/runtime_status.hpp"
#include "core/voice_requests.hpp"

namespace quavora::app {

// A value behind a lock of its own.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void replace(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs `f` on the value under the lock and returns what it returns.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// Where the engine listens and the bearer token it expects.
struct EngineEndpoint {
  std::string base_url;  // "http://127.0.0.1:PORT", no trailing slash
  std::string token;
};

// The launched engine (its watchdog wrapper) with its pipes; defined with the launch.
struct EngineProcess;

// The smoothed latency that the local API shows and the last status it was sent.
struct EngineTiming {
  bool has_latency = false;
  double latency_ms = 0;
  std::optional<nlohmann::ordered_json> last_broadcast;
};

// The first voice-changer state: stopped.
inline nlohmann::ordered_json initial_engine_state() {
  return {{"state", "idle"}, {"message", "Voice changer is stopped."}, {"startedAt", nullptr},
          {"updatedAt", now_unix_ms()}};
}

struct NativeEngineState {
  Guarded<EngineRuntimeStatus> runtime_status{
      new_runtime_status(kEngineVariant, "checking", "Checking Quavora Engine\u2026")};
  Guarded<std::optional<ActiveRuntime>> resolved_runtime;
  std::mutex engine_startup_lock;                              // "Engine startup lock"
  std::mutex prewarm_lock;                                     // "Engine prewarm lock"
  Guarded<std::optional<std::string>> last_prewarm_key;
  Guarded<std::shared_ptr<EngineProcess>> engine_process;      // "Engine process lock"
  Guarded<std::optional<EngineEndpoint>> engine_endpoint;
  Guarded<nlohmann::ordered_json> published_state{initial_engine_state()};
  Guarded<std::optional<RunOptions>> run_options;  // of the last run that reached running
  Guarded<std::optional<std::string>> prepared_reference_id;
  std::mutex voice_preparation_lock;                           // "Voice preparation lock"
  Guarded<std::optional<std::string>> id_token;
  Guarded<std::optional<std::string>> current_run_id;
  Guarded<std::string> development_model{std::string("selective-fp16")};
  Guarded<std::optional<std::uint64_t>> disk_requirement;
  std::mutex model_installation_lock;
  Guarded<nlohmann::ordered_json> level_settings{nlohmann::ordered_json::object()};
  Guarded<EngineTiming> engine_timing;
  std::mutex device_discovery_lock;  // "Engine device discovery lock"

  std::atomic<std::uint64_t> monitor_generation{0};
  // Held by the status monitor from its last generation check to its publication, and by whoever
  // advances the generation (end_status_monitor), so no monitor publication follows a stop's.
  std::mutex monitor_publish_lock;
  std::atomic<std::uint64_t> run_generation{0};
  std::atomic<bool> background_preparation_busy{false};
  std::atomic<bool> start_worker_busy{false};
  std::atomic<bool> engine_restart_pending{false};
  std::atomic<bool> model_update_started{false};

  // Set before the record is shared; tests shrink the limits, point the deployment at their own
  // servers and folders, and answer the free-space question themselves.
  EngineControlLimits limits;
  EngineDeployment deployment;
  DiskSpaceProbe disk_space = available_disk_space;
  // The audio system whose default input the voice changer switches; empty for the platform's.
  AudioHostOpener audio_host;
  // Runs before the default input goes back from the virtual microphone: ends the recordings of
  // it that must not follow the default to the real microphone. Empty: none to end.
  std::function<void()> before_microphone_restore;
};

}  // namespace quavora::app
