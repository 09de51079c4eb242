#pragma once
// quavora-engine-watchdog, the program every engine of the application runs under:
//
//   quavora-engine-watchdog PARENT_PID MICROPHONE_RECORD LOG_FILE EXECUTABLE [ARGUMENT...]
//
// It starts the engine with its own standard input, output and error, and waits for one of three
// events, each reported by the kernel: the engine's end (it ends with the engine's status), a
// SIGTERM, SIGINT or SIGHUP (the engine is stopped; status 128 plus the signal's number), or the
// end of the application PARENT_PID (through a pidfd): then the engine is stopped, the default
// microphone that MICROPHONE_RECORD names is put back as the application's next launch would, and
// it ends with 0. A PARENT_PID that is not its parent when it starts counts as ended. When the
// application is gone as a stop signal is handled, or by the end of that stop, the microphone is
// put back too.
// An engine is stopped with SIGTERM and, when it has not ended within the stop wait, SIGKILL.
// MICROPHONE_RECORD and LOG_FILE may be empty: nothing is restored, or logged.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_limits.hpp"

namespace quavora::app {

// The program's file name in the application's resource folder.
inline constexpr std::string_view kWatchdogProgram = "quavora-engine-watchdog";

struct WatchdogCommand {
  pid_t parent = 0;
  std::filesystem::path microphone_record;
  std::filesystem::path log_file;
  std::vector<std::string> engine;  // the executable, then its arguments

  // The arguments after the program's name.
  std::vector<std::string> args() const;
};

// The command of the arguments after the program's name; none when they are not of its form.
std::optional<WatchdogCommand> parse_watchdog_args(std::span<const std::string> args);

struct WatchdogLimits {
  // From SIGTERM to SIGKILL when an engine is stopped (30 checks 0.1 s apart). A microphone put
  // back during the stop is counted in it.
  std::chrono::milliseconds engine_stop_wait{kWatchdogEngineStopWait};
  // An engine that ended as its standard input closed may have ended with the application; the
  // application's end is awaited this long before it is taken as alive.
  std::chrono::milliseconds parent_exit_grace{1'000};
};

// The program's body; its exit status. Messages about its own failures go to standard error.
int run_engine_watchdog(const WatchdogCommand& command, const WatchdogLimits& limits = {});

}  // namespace quavora::app
