#pragma once
// The microphone permission request behind `request_microphone_access`.
#include <chrono>
#include <expected>
#include <string>

namespace quavora::mic_permission {
class MicPermission;
}

namespace quavora::app {

struct MicrophoneAccessLimits {
  // How long the system's prompt may stay unanswered.
  std::chrono::milliseconds request_wait{120'000};
};

// True when access is granted. Restricted or denied answers false without asking again;
// authorised answers true; otherwise the system is asked (it may prompt the user) and its answer
// awaited. Blocking.
std::expected<bool, std::string> request_microphone_permission(mic_permission::MicPermission& microphone,
                                                               const MicrophoneAccessLimits& limits);

}  // namespace quavora::app
