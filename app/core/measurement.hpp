#pragma once
// The process-wide measurement record: the last hardware context the pages sent (read back by
// the measurement start and the error reports), and more members of the measurement window.
#include <cstddef>
#include <mutex>
#include <optional>

#include "core/records.hpp"

namespace quavora::app {

struct MeasurementState {
  std::optional<HardwareContext> hardware_context;
};

struct MeasurementStateGuard {
  std::unique_lock<std::mutex> lock;
  MeasurementState& state;
};

MeasurementStateGuard lock_measurement_state();

// Messages whose JSON text is longer than this are not pushed into the measurement page.
inline constexpr std::size_t kMaxMeasurementMessageBytes = 1'000'000;

}  // namespace quavora::app
