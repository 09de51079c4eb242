#pragma once
// The system's microphone authorisation for this application: its status and the request that
// may show the system's prompt.
//
// Linux grants microphone access to every program of the user; the system layer answers
// "authorised" and never prompts.
#include <functional>
#include <memory>

namespace quavora::mic_permission {

// Authorisation status as the system numbers it.
inline constexpr int kNotDetermined = 0;
inline constexpr int kRestricted = 1;
inline constexpr int kDenied = 2;
inline constexpr int kAuthorized = 3;
// The capture service or its audio media type is missing.
inline constexpr int kUnavailable = -1;

class MicPermission {
 public:
  virtual ~MicPermission() = default;

  virtual int status() = 0;
  virtual bool capture_device_available() = 0;
  virtual bool audio_media_type_available() = 0;
  // Asks for access. `done` is called at most once, from any thread, with the user's answer;
  // the system may also drop it without calling it.
  virtual void request_access(std::move_only_function<void(bool granted)> done) = 0;
};

std::shared_ptr<MicPermission> system_mic_permission();

}  // namespace quavora::mic_permission
