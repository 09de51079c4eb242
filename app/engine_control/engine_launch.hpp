#pragma once
// The engine process: launched on demand under the watchdog (engine_watchdog.hpp), which ends it
// when the application disappears, waited for until its models are loaded, reused while healthy,
// ended when an earlier run left one behind, and stopped on request.
//
// The watchdog leads a process group of its own with the engine in it, so the final kill of a
// stop reaches an engine that ignores SIGTERM too. The engine's token travels in its environment
// only.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/native_engine_state.hpp"
#include "quavora/platform/process.hpp"

namespace quavora::app {

class AppHandle;
struct AppPaths;

// The launched watchdog (the engine is its child, in its process group), with the writing end of
// the engine's standard input: the engine ends when that closes.
struct EngineProcess {
  std::unique_ptr<process::Child> wrapper;
};

// The watchdog program in the application's resource folder.
std::filesystem::path watchdog_program(const AppPaths& paths);

// A command run under the watchdog: its arguments are this process's id, this user's
// default-microphone record and application log, the executable, then the engine's own
// arguments.
struct EngineCommand {
  std::filesystem::path program;  // the watchdog
  std::vector<std::string> args;  // after the program
  std::filesystem::path working_directory;
  std::vector<std::pair<std::string, std::string>> env;  // on top of this process's environment

  void arg(std::string value) { args.push_back(std::move(value)); }
  void set_env(const std::string& name, std::string value);
  process::SpawnOptions spawn_options(process::Stdin stdin_mode) const;
};

// The watchdog around `executable` with the runtime library folder and the thread caps; the
// working directory is the executable's folder until the caller sets another.
EngineCommand build_engine_command(const AppPaths& paths, const std::filesystem::path& executable,
                                   const std::filesystem::path& runtime_path);

// The model files a launch passes to the engine.
struct ExpectedModelFiles {
  std::string precision;
  std::filesystem::path stream;
  std::filesystem::path reference;
  std::filesystem::path bandwidth_extension;
};
ExpectedModelFiles expected_model_files(const ActiveRuntime& runtime, std::string_view development_model);

// <engine data>/engine-process.json: {"pid", "executable"} of the launched wrapper.
std::expected<std::filesystem::path, std::string> engine_process_file_path(const AppPaths& paths);

// The one entry for every caller that needs a running engine: reuses a healthy one, else
// resolves the runtime when needed and launches a new engine, waiting until it is ready.
std::expected<EngineEndpoint, std::string> ensure_engine_started(AppHandle& app, NativeEngineState& state);

// Forgets the endpoint and the prepared reference, terminates the recorded engine and removes
// its process file when the file names it.
std::expected<void, std::string> stop_engine_process(AppHandle& app, NativeEngineState& state);
// The same under the engine startup lock.
std::expected<void, std::string> stop_engine_locked(AppHandle& app, NativeEngineState& state);

// Ends a running status monitor and makes a start in progress give way (monitor, then run
// generation): no monitor publishes after it returns.
void end_runs_on_exit(NativeEngineState& state);
// The exit worker's body: end_runs_on_exit, then the engine stopped under the startup lock.
void shutdown_engine_on_exit(AppHandle& app, NativeEngineState& state);

// Ends the watchdog recorded in engine-process.json by an earlier run when its command line is
// our watchdog's running `executable`; the file is removed in every case.
void kill_stale_engine(const AppPaths& paths, const std::filesystem::path& executable);

// SIGTERM to the watchdog (which stops the engine), up to `terminate_wait` for it to end, then
// SIGKILL to its whole process group; the watchdog is reaped.
void terminate_engine_pid(process::Child& wrapper, const EngineControlLimits& limits);

}  // namespace quavora::app
