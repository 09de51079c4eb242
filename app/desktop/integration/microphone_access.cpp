#include "desktop/integration/microphone_access.hpp"

#include "quavora/common/channel.hpp"
#include "quavora/platform/mic_permission.hpp"

namespace quavora::app {

namespace mp = mic_permission;

std::expected<bool, std::string> request_microphone_permission(mp::MicPermission& microphone,
                                                               const MicrophoneAccessLimits& limits) {
  const int status = microphone.status();
  if (status == mp::kRestricted || status == mp::kDenied) return false;
  if (status == mp::kAuthorized) return true;
  if (!microphone.capture_device_available()) return std::unexpected("AVCaptureDevice is unavailable.");
  if (!microphone.audio_media_type_available()) return std::unexpected("AVMediaTypeAudio is unavailable.");

  auto [sender, receiver] = make_channel<bool>(1);
  microphone.request_access([sender = std::move(sender)](bool granted) mutable { (void)sender.try_send(granted); });
  // The receiver goes with this frame, so an answer after the deadline is dropped.
  const auto answer = receiver.recv_for(limits.request_wait);
  if (answer) return *answer;
  constexpr std::string_view kPrefix = "macOS did not finish the microphone permission request: ";
  return std::unexpected(std::string(kPrefix) + (answer.error() == RecvError::timeout
                                                     ? "timed out waiting on channel"
                                                     : "channel is empty and sending half is closed"));
}

}  // namespace quavora::app
