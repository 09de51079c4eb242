#include "core/exit_cleanup.hpp"

#include <filesystem>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "core/app_handle.hpp"
#include "core/paths.hpp"

namespace quavora::app {

void run_exit_cleanup(AppHandle& app, const ExitCleanup& cleanup) {
  std::call_once(*cleanup.once, [&] {
    if (cleanup.end_runs) cleanup.end_runs(app);
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // A thread that cannot start throws, which ends the process: it was ending anyway.
    std::thread([&app, shutdown = cleanup.shutdown_engine, done] {
      if (shutdown) shutdown(app);
      done->set_value();
    }).detach();
    // No run publishes any more, so the microphone can go back while the engine stops.
    if (cleanup.restore_default_microphone) cleanup.restore_default_microphone(app);
    // Completion and time-out go on alike; a slow worker ends with the process.
    (void)finished.wait_for(cleanup.limits.engine_stop_wait);
    remove_reference_temp_dir(app.paths());
  });
}

void remove_reference_temp_dir(const AppPaths& paths) {
  const auto own = live_refs_temp_dir(paths);
  if (!own || !own->has_parent_path()) return;
  std::error_code ignored;
  std::filesystem::remove_all(own->parent_path(), ignored);
}

}  // namespace quavora::app
