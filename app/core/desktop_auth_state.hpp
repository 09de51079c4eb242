#pragma once
#include <atomic>
#include <memory>
#include <mutex>

namespace quavora::app {

// The browser sign-in: the cancel flag of the pending sign-in, or none.
struct DesktopAuthState {
  std::mutex mutex;
  std::shared_ptr<std::atomic<bool>> pending_cancel;
};

}  // namespace quavora::app
