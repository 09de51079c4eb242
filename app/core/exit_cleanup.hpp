#pragma once
// What runs when the application ends: the voice-changer runs ended, the default microphone put
// back at once, the engine stopped with a bounded wait, and the voice-reference copies removed.
// The exit handler and the update installer run it; the steps that belong to other subsystems are
// plugged in by the composition root.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace quavora::app {

class AppHandle;
struct AppPaths;

struct ExitCleanupLimits {
  // How long the caller waits for the exit worker: shorter than the engine's terminate wait
  // (EngineControlLimits), so a slow engine stop is not waited out and the process ends before the
  // worker would SIGKILL the watchdog; the watchdog, its application gone, finishes the stop and
  // puts the microphone back if it is still switched.
  std::chrono::milliseconds engine_stop_wait{1'500};
};

struct ExitCleanup {
  // Ends the voice-changer runs at once: nothing publishes a run's state after it returns.
  std::function<void(AppHandle&)> end_runs;
  // Body of the exit worker: ends the engine process.
  std::function<void(AppHandle&)> shutdown_engine;
  // Puts the previous default microphone back when the voice changer had switched it.
  std::function<void(AppHandle&)> restore_default_microphone;
  ExitCleanupLimits limits;
  // Shared by the copies of one cleanup: it runs once.
  std::shared_ptr<std::once_flag> once = std::make_shared<std::once_flag>();
};

// The first call: ends the runs, starts the exit worker (an unnamed thread), puts the microphone
// back while the engine stops, waits for the worker at most `engine_stop_wait` without joining
// it, and removes the reference folder. Later calls return at once. Never fails.
void run_exit_cleanup(AppHandle& app, const ExitCleanup& cleanup);

// Removes the parent of this process's reference folder, "<temp dir>/quavora-live-refs", with
// every process's copies in it; errors are ignored.
void remove_reference_temp_dir(const AppPaths& paths);

}  // namespace quavora::app
