#pragma once
// Pitch shifting with formant control for 48 kHz mono audio, in calls of equal input and output
// counts with a fixed delay.
#include <cstddef>
#include <memory>
#include <span>

namespace quavora::platform {

inline constexpr std::size_t kPitchKitMaxProcess = 4096;

class PitchKit {
 public:
  virtual ~PitchKit() = default;

  // Configuration, before the latencies are read. The tonality limit and the formant base are
  // fractions of the sample rate (0: none).
  virtual void set_transpose_semitones(float semitones, float tonality_limit) = 0;
  // compensate_pitch: formants stay where they were, then move by `semitones`; otherwise they move
  // with the pitch as well.
  virtual void set_formant_semitones(float semitones, bool compensate_pitch) = 0;
  virtual void set_formant_base(float base) = 0;

  // Reading either latency ends the configuration; their sum is the delay of process().
  virtual std::size_t input_latency() = 0;
  virtual std::size_t output_latency() = 0;

  // in.size() == out.size() <= kPitchKitMaxProcess. Allocates nothing once the latencies were read.
  virtual void process(std::span<const float> in, std::span<float> out) = 0;
};

// block_samples and interval_samples describe the analysis the caller asks for; an implementation
// maps them as far as it can.
std::unique_ptr<PitchKit> make_pitch_kit(std::size_t block_samples, std::size_t interval_samples);

}  // namespace quavora::platform
