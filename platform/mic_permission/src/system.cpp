#include "quavora/platform/mic_permission.hpp"

namespace quavora::mic_permission {
namespace {

// Linux asks no per-application microphone permission.
class LinuxMicPermission final : public MicPermission {
 public:
  int status() override { return kAuthorized; }
  bool capture_device_available() override { return true; }
  bool audio_media_type_available() override { return true; }
  void request_access(std::move_only_function<void(bool)> done) override { done(true); }
};

}  // namespace

std::shared_ptr<MicPermission> system_mic_permission() { return std::make_shared<LinuxMicPermission>(); }

}  // namespace quavora::mic_permission
