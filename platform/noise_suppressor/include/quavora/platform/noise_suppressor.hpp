#pragma once
// Speech noise suppression for 48 kHz mono audio, one 480-sample frame at a time.
#include <cstddef>
#include <memory>
#include <span>

namespace quavora::platform {

inline constexpr std::size_t kSuppressorFrame = 480;

class NoiseSuppressor {
 public:
  virtual ~NoiseSuppressor() = default;

  // Denoises one frame of samples in the 16-bit range (about ±32768). The output lags the input by
  // one frame: each call returns the previous frame, denoised. Never allocates.
  virtual void process(std::span<const float, kSuppressorFrame> in, std::span<float, kSuppressorFrame> out) = 0;
};

// The system's suppressor with its built-in settings; never null.
std::unique_ptr<NoiseSuppressor> make_speech_noise_suppressor();

}  // namespace quavora::platform
