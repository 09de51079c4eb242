#include "quavora/platform/mic_permission_fake.hpp"

namespace quavora::mic_permission {

int FakeMicPermission::status() {
  std::lock_guard lock(mutex_);
  return status_;
}

bool FakeMicPermission::capture_device_available() {
  std::lock_guard lock(mutex_);
  return capture_device_;
}

bool FakeMicPermission::audio_media_type_available() {
  std::lock_guard lock(mutex_);
  return audio_media_type_;
}

void FakeMicPermission::request_access(std::move_only_function<void(bool)> done) {
  std::unique_lock lock(mutex_);
  ++requests_;
  switch (prompt_) {
    case Prompt::grant:
    case Prompt::deny: {
      const bool granted = prompt_ == Prompt::grant;
      status_ = granted ? kAuthorized : kDenied;
      lock.unlock();
      done(granted);
      return;
    }
    case Prompt::hang:
      pending_ = std::move(done);
      return;
    case Prompt::drop:
      return;  // `done` goes unanswered
  }
}

void FakeMicPermission::set_status(int status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

void FakeMicPermission::set_available(bool capture_device, bool audio_media_type) {
  std::lock_guard lock(mutex_);
  capture_device_ = capture_device;
  audio_media_type_ = audio_media_type;
}

void FakeMicPermission::set_prompt(Prompt prompt) {
  std::lock_guard lock(mutex_);
  prompt_ = prompt;
}

int FakeMicPermission::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FakeMicPermission::answer_pending(bool granted) {
  std::optional<std::move_only_function<void(bool)>> done;
  {
    std::lock_guard lock(mutex_);
    done.swap(pending_);
  }
  if (!done) return false;
  (*done)(granted);
  return true;
}

}  // namespace quavora::mic_permission
