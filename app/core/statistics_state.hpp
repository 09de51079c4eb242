#pragma once
#include <atomic>
#include <memory>

namespace quavora::app {

// The statistics sampler's flags, shared with the sampler thread.
struct StatisticsState {
  std::shared_ptr<std::atomic<bool>> enabled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace quavora::app
