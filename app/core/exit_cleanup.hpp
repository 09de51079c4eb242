#pragma once
// What runs when the application ends: the engine stopped with a bounded wait, the default
// microphone put back, and the voice-reference copies removed. The exit handler and the update
// installer run it; the steps that belong to other subsystems are plugged in by the composition
// root.
#include <chrono>
#include <functional>

namespace quavora::app {

class AppHandle;
struct AppPaths;

struct ExitCleanupLimits {
  // How long the caller waits for the exit worker.
  std::chrono::milliseconds engine_stop_wait{1'500};
};

struct ExitCleanup {
  // Body of the exit worker: cancels engine control's runs and ends the engine process.
  std::function<void(AppHandle&)> shutdown_engine;
  // Puts the previous default microphone back when the voice changer had switched it.
  std::function<void(AppHandle&)> restore_default_microphone;
  ExitCleanupLimits limits;
};

// Starts the exit worker (an unnamed thread), waits for it at most `engine_stop_wait` without
// joining it, then restores the microphone and removes the reference folder. Never fails.
void run_exit_cleanup(AppHandle& app, const ExitCleanup& cleanup);

// Removes the parent of this process's reference folder, "<temp dir>/quavora-live-refs", with
// every process's copies in it; errors are ignored.
void remove_reference_temp_dir(const AppPaths& paths);

}  // namespace quavora::app
