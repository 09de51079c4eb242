#pragma once
// The state every route handler shares.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/live_audio.hpp"
#include "models/model_slot.hpp"
#include "quavora/common/json_out.hpp"
#include "reference/reference_wav.hpp"

namespace quavora::engine {

inline constexpr int kProtocolVersion = 14;

struct LiveAudioSlot {
  std::mutex mutex;  // held by starts, stops and changes across their waits
  std::optional<LiveAudio> live;
};

struct ReferenceCell {
  std::mutex mutex;
  std::optional<ReferenceDetails> details;  // of the last conditioned reference; never cleared
};

struct EffectCell {
  std::mutex mutex;
  std::string id;                         // empty: no effect selected
  std::optional<json_out::Json> preset;   // as received
};

// Counts the open /stream sessions against their cap.
class StreamSessionSlots {
 public:
  // Held by a session for its whole life.
  class Slot {
   public:
    explicit Slot(std::shared_ptr<std::atomic<std::size_t>> open) : open_(std::move(open)) {}
    Slot(Slot&&) noexcept = default;
    Slot& operator=(Slot&&) noexcept = default;
    ~Slot() {
      if (open_) open_->fetch_sub(1);
    }

   private:
    std::shared_ptr<std::atomic<std::size_t>> open_;
  };

  explicit StreamSessionSlots(std::size_t limit = 64) : limit_(limit) {}

  // A slot, or none when `limit` sessions are open.
  std::optional<Slot> try_take() {
    if (open_->fetch_add(1) >= limit_) {
      open_->fetch_sub(1);
      return std::nullopt;
    }
    return Slot(open_);
  }

 private:
  std::size_t limit_;
  std::shared_ptr<std::atomic<std::size_t>> open_ = std::make_shared<std::atomic<std::size_t>>(0);
};

struct ServerState {
  std::string token;                       // empty: requests are not authenticated
  std::shared_ptr<ModelSlot> model_slot;   // null when the engine runs effects only
  LiveAudioSlot live_audio;
  ReferenceCell reference;
  EffectCell effect;
  StreamSessionSlots stream_sessions;
};

}  // namespace quavora::engine
