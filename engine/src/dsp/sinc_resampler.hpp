#pragma once
// Streaming windowed-sinc sample-rate converter with a precomputed kernel table.
// One resampler belongs to one stream; it is not thread-safe.
#include <cstdint>
#include <span>
#include <vector>

namespace quavora::engine {

class SincResampler {
 public:
  // Kernel table entries per input sample.
  static constexpr std::uint64_t kOversample = 256;

  // Both rates in Hz and non-zero; a zero rate is treated as equal rates so a
  // misconfigured stream passes audio through instead of stalling.
  SincResampler(std::uint64_t input_rate, std::uint64_t output_rate);

  // Feeds a block (any length, including 0) and returns the outputs it made
  // computable. Output k is centred on input position k * ratio().
  [[nodiscard]] std::vector<float> push(std::span<const float> samples);

  // Same as push(), but appends to `out` so callers can reuse its capacity.
  void push_into(std::span<const float> samples, std::vector<float>& out);

  // Input samples advanced per output sample.
  [[nodiscard]] double ratio() const { return ratio_; }
  // Kernel half-length in input samples; also the lookahead each output needs.
  [[nodiscard]] std::uint64_t half_width() const { return half_width_; }

 private:
  std::vector<float> kernel_;  // windowed sinc at 1/kOversample input-sample steps
  std::vector<float> input_;   // unconsumed input, primed with half_width_ zeros
  double ratio_ = 1.0;
  std::uint64_t half_width_ = 0;
  double read_position_ = 0.0;  // next output position, in samples of input_
};

}  // namespace quavora::engine
