#include <speex/speex_preprocess.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

#include "quavora/platform/noise_suppressor.hpp"

namespace quavora::platform {
namespace {

constexpr int kSampleRate = 48000;

struct StateDeleter {
  void operator()(SpeexPreprocessState* state) const { speex_preprocess_state_destroy(state); }
};

// speexdsp's spectral preprocessor with only its noise suppression on. Its overlap-add window
// makes each output frame the previous input frame.
class SpeexSuppressor final : public NoiseSuppressor {
 public:
  SpeexSuppressor() : state_(speex_preprocess_state_init(static_cast<int>(kSuppressorFrame), kSampleRate)) {
    spx_int32_t on = 1;
    spx_int32_t off = 0;
    speex_preprocess_ctl(state_.get(), SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(state_.get(), SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(state_.get(), SPEEX_PREPROCESS_SET_DEREVERB, &off);
  }

  void process(std::span<const float, kSuppressorFrame> in, std::span<float, kSuppressorFrame> out) override {
    std::ranges::transform(in, frame_.begin(), [](float v) {
      // NaN lands on 0; everything else saturates to the 16-bit range.
      const float clamped = std::clamp(std::isnan(v) ? 0.0f : v, -32768.0f, 32767.0f);
      return static_cast<spx_int16_t>(std::lrint(clamped));
    });
    speex_preprocess_run(state_.get(), frame_.data());
    std::ranges::transform(frame_, out.begin(), [](spx_int16_t v) { return static_cast<float>(v); });
  }

 private:
  std::unique_ptr<SpeexPreprocessState, StateDeleter> state_;
  std::array<spx_int16_t, kSuppressorFrame> frame_{};
};

}  // namespace

std::unique_ptr<NoiseSuppressor> make_speech_noise_suppressor() { return std::make_unique<SpeexSuppressor>(); }

}  // namespace quavora::platform
