// quavora-engine-watchdog: see engine_control/engine_watchdog.hpp.
#include <cstdio>
#include <string>
#include <vector>

#include "engine_control/engine_watchdog.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto command = quavora::app::parse_watchdog_args(args);
  if (!command) {
    std::fputs("usage: quavora-engine-watchdog PARENT_PID MICROPHONE_RECORD LOG_FILE EXECUTABLE [ARGUMENT...]\n", stderr);
    return 2;
  }
  return quavora::app::run_engine_watchdog(*command);
}
