#pragma once
// quavora-live's entry: error reporting, the panic hook, the plugins, the managed states, the
// command dispatcher, the context, then the event loop until the exit.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/device_watcher.hpp"
#include "core/exit_cleanup.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"
#include "shell/startup.hpp"

namespace quavora::app::shell {

// What a test deployment's executable adds to the start: `shell_built` runs once the shell is
// built (its web context exists), before the main window loads; its error ends the start. The
// shipped application adds nothing.
struct AppHooks {
  std::function<std::expected<void, std::string>(Shell&)> shell_built;
};

// Runs the application. Returns early with the status of a launch that ends at start-up (0
// when it was handed to the running instance); once the loop has run, the process ends inside
// (or starts again when a restart was asked for).
int app_main(int argc, char** argv, const ContextFactory& make_context, const AppHooks& hooks = {});

// The plugins' shell operations: launch at login, process restart, the stand-in for global
// shortcuts (the key listener serves them) and the updater, whose check reads the update manifest
// at `update_endpoint` (none: every check fails) and which downloads and installs nothing.
void add_plugin_operations(Shell& shell, const AppPaths& paths, std::string update_endpoint = {});

// The setup closure: stale reference copies removed, the audio-device watcher started (into
// `device_watcher`), the application menu with the title-bar strip, the tray, and the main window
// brought forward.
std::expected<void, std::string> setup_app(Shell& shell, std::unique_ptr<AudioDeviceWatcher>& device_watcher);

// Ready brings the main window forward; an exit request and the exit run the exit cleanup.
void handle_run_event(AppHandle& app, const ExitCleanup& cleanup, RunEvent event);

// A later launch: its arguments and working directory are ignored; the main window comes forward.
void on_second_instance(AppHandle& app, const Launch& launch);

}  // namespace quavora::app::shell
