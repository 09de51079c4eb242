#pragma once
// Every time limit of engine control, with the production values as defaults. Tests shrink them;
// production never changes them.
#include <chrono>
#include <cstdint>

namespace quavora::app {

// The engine watchdog's wait from SIGTERM to SIGKILL when it stops an engine.
inline constexpr std::chrono::milliseconds kWatchdogEngineStopWait{3'000};

struct EngineControlLimits {
  using ms = std::chrono::milliseconds;

  // HTTP clients and engine requests.
  ms http_connect_timeout{15'000};
  ms http_request_timeout{900'000};
  ms product_status_timeout{3'000};  // GET /product/status only

  // Engine launch, readiness and stop.
  ms preparation_wait{600'000};  // a launch waiting for another thread's runtime preparation
  ms preparation_poll{100};
  ms readiness_deadline{180'000};
  ms readiness_poll{200};
  ms exit_pause{150};  // the longest wait, after the engine was seen to exit, for its output to end
  // From SIGTERM to the watchdog to SIGKILL to its group: longer than the watchdog's stop of the
  // engine (its stop wait, then its own SIGKILL and reap), so the group's SIGKILL never cuts that
  // short. The watchdog puts the microphone back only once the application is gone, when nothing
  // waits for it.
  ms terminate_wait{kWatchdogEngineStopWait + ms(1'000)};
  ms terminate_poll{50};

  // Engine start worker.
  ms start_wait{600'000};
  ms start_poll{25};

  // Device listing without a running engine.
  ms device_discovery_deadline{5'000};
  ms device_discovery_poll{20};

  // Engine manifest: the request limit and the waits before the second and third attempt.
  ms manifest_timeout{30'000};
  ms manifest_first_retry_wait{500};
  ms manifest_second_retry_wait{1'000};

  // Model installation and downloads.
  ms download_result_poll{250};
  ms progress_interval{500};     // publications of installation progress, at most this often
  ms download_retry_step{500};   // the wait after attempt n (from 0) is (n + 1) times this
  // A model decoding run that takes longer is terminated (then killed after `terminate_wait`),
  // so a hung decoder cannot hold the model installation lock for ever.
  ms decode_time_limit{30 * 60'000};

  // Status monitor.
  ms monitor_interval{1'000};
};

}  // namespace quavora::app
