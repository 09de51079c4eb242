#include "overlap_add.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

#include "dsp.hpp"
#include "fft.hpp"

namespace quavora::fx {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Hann window of n samples, or its square root.
std::vector<float> hann(std::size_t n, bool root) {
  std::vector<float> w(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double v = 0.5 - 0.5 * std::cos(kTwoPi * double(k) / double(n));
    w[k] = static_cast<float>(root ? std::sqrt(v) : v);
  }
  return w;
}

// The rings of an overlap-add block: the last `size` inputs (a power of two), an output ring of
// twice that, and a frame every `hop` samples. Output lags input by `size` samples.
class FrameRings {
 public:
  FrameRings(std::size_t size, std::size_t hop) : size_(size), hop_(hop), input_(size, 0.0f), output_(2 * size, 0.0f) {}

  // Runs `frame` after each hop-th input; it reads the inputs with input() and adds with add().
  template <class Frame>
  void process(std::span<float> samples, Frame&& frame) {
    for (float& x : samples) {
      input_[write_] = x;
      write_ = (write_ + 1) & (size_ - 1);
      if (++count_ == hop_) {
        count_ = 0;
        frame();
      }
      x = output_[read_];
      output_[read_] = 0.0f;
      read_ = (read_ + 1) & (2 * size_ - 1);
    }
  }

  // The k-th of the last `size` inputs, oldest first.
  float input(std::size_t k) const { return input_[(write_ + k) & (size_ - 1)]; }
  // Adds to the output sample that comes out k samples from now.
  void add(std::size_t k, float value) { output_[(read_ + k) & (2 * size_ - 1)] += value; }

 private:
  std::size_t size_;
  std::size_t hop_;
  std::vector<float> input_;
  std::vector<float> output_;
  std::size_t write_ = 0;
  std::size_t read_ = 0;
  std::size_t count_ = 0;
};

// Every hop samples a grain made from the last n inputs, with every bin's phase set to zero, is
// centred in the window and overlap-added: a buzz at the hop rate with the voice's envelope.
class Robotize final : public EffectBlock {
 public:
  Robotize(float pitch_hz, std::size_t n)
      : n_(n),
        window_(hann(n, false)),
        rings_(n, std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(48000.0 / double(pitch_hz))))),
        fft_(n) {}

  void process(std::span<float> samples) override { rings_.process(samples, [this] { add_grain(); }); }

  std::uint64_t latency() const override { return n_; }

 private:
  void add_grain() {
    const std::span<float> t = fft_.time();
    for (std::size_t k = 0; k < n_; ++k) t[k] = rings_.input(k) * window_[k];
    fft_.forward();
    for (auto& bin : fft_.bins()) bin = std::abs(bin);
    fft_.inverse();
    const float scale = 1.0f / static_cast<float>(n_);
    for (std::size_t k = 0; k < n_; ++k) rings_.add(k, t[(n_ / 2 + k) & (n_ - 1)] * window_[k] * scale);
  }

  std::size_t n_;
  std::vector<float> window_;
  FrameRings rings_;
  RealFft fft_;
};

// Subtraction of late reverberation: the power seen h frames ago, decayed as a room of
// t60 would, is taken as the reverberant part of the present power.
class Dereverb final : public EffectBlock {
 public:
  static constexpr std::size_t kSize = 512;
  static constexpr std::size_t kHop = 128;
  static constexpr std::size_t kBins = kSize / 2 + 1;

  explicit Dereverb(const DereverbSettings& s)
      : history_frames_(std::max<std::size_t>(
            1, saturating_cast<std::size_t>(std::round(double(s.delay_ms) * 48.0 / double(kHop))))),
        decay_(static_cast<float>(std::pow(10.0, -6.0 * (double(history_frames_ * kHop) / 48000.0) /
                                                     std::max(double(s.t60_s), 0.05)))),
        floor_(db_to_gain(s.floor_db)),
        strength_(s.strength),
        window_(hann(kSize, true)),
        rings_(kSize, kHop),
        power_(kBins, 0.0f),
        history_(history_frames_ * kBins, 0.0f),
        gains_(kBins, 1.0f),
        smoothed_(kBins, 1.0f),
        fft_(kSize) {}

  void process(std::span<float> samples) override { rings_.process(samples, [this] { process_frame(); }); }

  std::uint64_t latency() const override { return kSize; }

 private:
  void process_frame() {
    const std::span<float> t = fft_.time();
    for (std::size_t k = 0; k < kSize; ++k) t[k] = rings_.input(k) * window_[k];
    fft_.forward();
    const std::span<std::complex<float>> bins = fft_.bins();

    const std::span<float> hold(history_.data() + history_at_ * kBins, kBins);
    for (std::size_t j = 0; j < kBins; ++j) {
      power_[j] = 0.6f * power_[j] + 0.4f * std::norm(bins[j]);
      gains_[j] = std::max(1.0f - strength_ * (decay_ * hold[j]) / (power_[j] + 1e-12f), floor_);
    }
    std::ranges::copy(power_, hold.begin());
    history_at_ = (history_at_ + 1) % history_frames_;

    for (std::size_t j = 0; j < kBins; ++j) {
      const float below = j > 0 ? gains_[j - 1] : gains_[j];
      const float above = j + 1 < kBins ? gains_[j + 1] : gains_[j];
      const float u = 0.25f * below + 0.5f * gains_[j] + 0.25f * above;
      smoothed_[j] = smoothed_[j] < u ? u : 0.6f * smoothed_[j] + 0.4f * u;
      bins[j] *= smoothed_[j];
    }
    bins[0].imag(0.0f);
    bins[kBins - 1].imag(0.0f);
    fft_.inverse();
    for (std::size_t k = 0; k < kSize; ++k) rings_.add(k, t[k] * window_[k] / 1024.0f);
  }

  std::size_t history_frames_;
  float decay_;
  float floor_;
  float strength_;
  std::vector<float> window_;
  FrameRings rings_;
  std::vector<float> power_;
  std::vector<float> history_;
  std::vector<float> gains_;
  std::vector<float> smoothed_;
  RealFft fft_;
  std::size_t history_at_ = 0;
};

}  // namespace

std::unique_ptr<EffectBlock> make_robotize(float pitch_hz, std::size_t fft_size) {
  return std::make_unique<Robotize>(pitch_hz, fft_size);
}

std::unique_ptr<EffectBlock> make_dereverb(const DereverbSettings& settings) {
  return std::make_unique<Dereverb>(settings);
}

}  // namespace quavora::fx
