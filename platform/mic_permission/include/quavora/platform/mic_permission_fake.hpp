#pragma once
// A microphone authorisation for tests: a set status, missing services, and a request that
// answers, never answers, or is dropped unanswered.
#include <mutex>
#include <optional>

#include "quavora/platform/mic_permission.hpp"

namespace quavora::mic_permission {

class FakeMicPermission final : public MicPermission {
 public:
  enum class Prompt {
    grant,    // the user allows; the status becomes authorised
    deny,     // the user refuses; the status becomes denied
    hang,     // the prompt stays open: the answer is kept until answer_pending()
    drop,     // the system drops the answer without calling it
  };

  int status() override;
  bool capture_device_available() override;
  bool audio_media_type_available() override;
  void request_access(std::move_only_function<void(bool granted)> done) override;

  void set_status(int status);
  void set_available(bool capture_device, bool audio_media_type);
  void set_prompt(Prompt prompt);
  // Requests that reached the system.
  int requests() const;
  // Answers a hanging prompt late; false when none hangs.
  bool answer_pending(bool granted);

 private:
  mutable std::mutex mutex_;
  int status_ = kNotDetermined;
  bool capture_device_ = true;
  bool audio_media_type_ = true;
  Prompt prompt_ = Prompt::grant;
  int requests_ = 0;
  std::optional<std::move_only_function<void(bool)>> pending_;
};

}  // namespace quavora::mic_permission
