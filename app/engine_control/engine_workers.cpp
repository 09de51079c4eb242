#include "engine_control/engine_workers.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <thread>
#include <vector>

#include "core/app_handle.hpp"
#include "core/error_reporter.hpp"
#include "core/redact.hpp"
#include "core/runtime.hpp"
#include "engine_control/engine_client.hpp"
#include "engine_control/file_io.hpp"
#include "engine_control/engine_launch.hpp"
#include "engine_control/engine_log.hpp"
#include "engine_control/engine_status.hpp"
#include "engine_control/runtime_files.hpp"
#include "quavora/common/channel.hpp"

namespace quavora::app {
namespace {

using Clock = std::chrono::steady_clock;
using StartResult = std::expected<EngineEndpoint, std::string>;

// Reasons already sent to error reporting in this run.
struct ReportedReasons {
  std::mutex mutex;
  std::vector<std::string> reasons;
};
ReportedReasons& reported_reasons() {
  static ReportedReasons reported;
  return reported;
}

}  // namespace

std::expected<EngineEndpoint, std::string> ensure_engine_running(AppHandle& app, NativeEngineState& state) {
  if (auto endpoint = engine_health(state)) return *endpoint;
  auto [sender, receiver] = make_channel<StartResult>(1);
  if (!state.start_worker_busy.exchange(true)) {
    const bool started = app.runtime().spawn_blocking([&app, &state, sender]() mutable {
      StartResult result = ensure_engine_started(app, state);
      state.start_worker_busy.store(false, std::memory_order_release);
      (void)sender.try_send(std::move(result));  // the caller may be gone
    });
    if (!started) state.start_worker_busy.store(false, std::memory_order_release);
  }
  sender.reset();

  const auto deadline = Clock::now() + state.limits.start_wait;
  while (Clock::now() < deadline) {
    if (auto endpoint = engine_health(state)) return *endpoint;
    if (auto result = receiver.try_recv()) return std::move(*result);
    if (!state.start_worker_busy.load(std::memory_order_acquire) && !running_engine_endpoint(state)) {
      // The worker may have finished between the two looks.
      if (auto result = receiver.try_recv()) return std::move(*result);
      return std::unexpected(engine_runtime_status(state).message);
    }
    std::this_thread::sleep_for(state.limits.start_poll);
  }
  return std::unexpected(std::string("The Quavora Engine didn't start."));
}

std::string classify_runtime_failure(std::string_view text) {
  const std::string lower = lower_ascii(text);
  const auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
  if (has("os error 112") || has("os error 28") || has("disk space")) return "insufficient_disk_space";
  if (has("incomplete") && has("model")) return "incomplete_package";
  if (has("incomplete") && !has("download")) return "incomplete_runtime";
  if (has("bundled") && has("unavailable")) return "incomplete_runtime";
  if (has("incompatible") || has("protocol")) return "incompatible_package";
  if (has("not available on the server") || has("does not have a build")) return "unsupported_variant";
  if (has("integrity") || has("checksum")) return "integrity_check_failed";
  if (has("output device")) return "audio_output_failed";
  if (has("input device")) return "audio_input_failed";
  if (has("exited")) return "engine_process_exited";
  if (has("gpu") || has("directml") || has("dml")) return "gpu_initialization_failed";
  if (has("manifest")) return "manifest_download_failed";
  return "preparation_failed";
}

void report_engine_failure(AppHandle& app, std::string_view stage, std::string_view reason, std::string_view variant,
                           std::string_view detail) {
  ErrorReporter& reporter = app.error_reporter();
  if (!reporter.active()) return;
  ReportScope scope;
  scope.set_tag("error.source", "native-engine");
  scope.set_tag("engine.stage", std::string(stage));
  scope.set_tag("error.code", std::string(reason));
  scope.set_tag("engine.variant", std::string(variant));
  scope.set_fingerprint({"engine-failure", std::string(stage), std::string(reason)});
  if (const auto redacted = redact_sensitive_text(detail); redacted && !redacted->empty()) {
    scope.set_extra("error_detail", *redacted);
  }
  reporter.capture_message("engine " + std::string(stage) + ": " + std::string(reason), ReportLevel::error, scope);
}

void report_preparation_failure(AppHandle& app, NativeEngineState& state, std::string_view text) {
  const std::string reason = classify_runtime_failure(text);
  bool report = false;
  {
    auto& reported = reported_reasons();
    std::lock_guard lock(reported.mutex);
    if (std::ranges::find(reported.reasons, reason) == reported.reasons.end()) {
      reported.reasons.push_back(reason);
      report = true;
    }
  }
  if (report) report_engine_failure(app, "preparation", reason, kEngineVariant, text);

  EngineRuntimeStatus status = new_runtime_status(kEngineVariant, "error", text);
  status.retryable = reason != "incompatible_package" && reason != "incomplete_runtime";
  status.error_code = reason;
  if (reason == "insufficient_disk_space") {
    status.required_bytes = state.disk_requirement.copy();
    if (const auto data = engine_data_dir(app.paths())) status.available_bytes = state.disk_space(*data);
  }
  status.failure_phase = engine_runtime_status(state).phase;
  emit_voice_transform_log(app, "error", "Engine preparation failed [" + reason + "]: " + std::string(text));
  publish_engine_runtime_status(app, state, status);
}

}  // namespace quavora::app
