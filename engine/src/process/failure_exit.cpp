#include "process/failure_exit.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "quavora/common/log.hpp"

namespace quavora::engine {

void exit_with_failure(std::string_view text) {
  std::fflush(nullptr);
  log::raw_line("quavora-coreml-runner: " + std::string(text));
  ::_exit(1);
}

}  // namespace quavora::engine
