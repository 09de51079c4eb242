#pragma once
#include <chrono>
#include <memory>

#include "core/app_handle.hpp"

namespace quavora::app {

struct OpenerLimits {
  // How long to wait for the opener's verdict; an opener still running then counts as started.
  std::chrono::milliseconds verdict_wait{3'000};
};

// Opens through `xdg-open`, the target as its only argument (no shell). A non-zero exit of the
// opener is a failure.
std::unique_ptr<SystemOpener> xdg_opener(OpenerLimits limits = {});

}  // namespace quavora::app
