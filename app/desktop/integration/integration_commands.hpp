#pragma once
// Bodies of get_gpu_support, request_microphone_access and prepare_update_install.
#include <functional>
#include <memory>

#include "core/command_table.hpp"
#include "desktop/integration/gpu_support.hpp"
#include "desktop/integration/microphone_access.hpp"

namespace quavora::mic_permission {
class MicPermission;
}

namespace quavora::app {

struct IntegrationOptions {
  std::shared_ptr<mic_permission::MicPermission> microphone;  // none: the system's
  MicrophoneAccessLimits microphone_limits;
  // The hardware probe; it may throw, which answers the fallback record.
  std::function<GpuSupport()> gpu_probe = [] { return detect_gpu_support(); };
  // The application's exit cleanup (engine stopped, default microphone restored, reference
  // copies removed), run before an update is installed; none runs nothing.
  std::function<void(AppHandle&)> exit_cleanup;
};

void plug_integration_commands(CommandTable& table, IntegrationOptions options = {});

}  // namespace quavora::app
