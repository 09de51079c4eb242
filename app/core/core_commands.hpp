#pragma once
// The bodies of the command layer's own commands: window, URL, microphone placeholders,
// preferences, logs, local-API files, sign-in cancel, voice previews, error capture and the
// measurement relay.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "core/command_table.hpp"

namespace quavora::app {

struct AppPaths;

struct CoreCommandOptions {
  // The system's microphone authorisation (0 not determined, 1 restricted, 2 denied,
  // 3 authorised). Linux asks no per-application permission.
  std::function<int()> microphone_permission_status = [] { return 3; };
};

void plug_core_commands(CommandTable& table, CoreCommandOptions options = {});

// Brings the main window forward from any thread: posts the work to the main thread.
void activate_main_window(AppHandle& app);
// The same on the main thread: un-minimise, show and focus "main"; failures are ignored.
void activate_main_window_now(AppHandle& app);

// "custom-voice-preview" in the application's cache folder.
std::expected<std::filesystem::path, std::string> preview_cache_dir(const AppPaths& paths);

}  // namespace quavora::app
