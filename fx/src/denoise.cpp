#include "denoise.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "dsp.hpp"

namespace quavora::fx {
namespace {

// Runs the suppressor every 480 samples; the dry tap 960 samples back lines up with its output.
class Denoise final : public EffectBlock {
 public:
  static constexpr std::size_t kFrame = platform::kSuppressorFrame;
  static constexpr std::size_t kDryRing = 2 * kFrame + 2;

  Denoise(std::optional<float> floor_db, std::unique_ptr<platform::NoiseSuppressor> suppressor)
      : suppressor_(std::move(suppressor)), dry_mix_(floor_db ? db_to_gain(*floor_db) : 0.0f) {}

  void process(std::span<float> samples) override {
    for (float& x : samples) {
      dry_write_ = (dry_write_ + 1) % kDryRing;
      dry_[dry_write_] = x;
      input_[fill_++] = x * 32768.0f;
      const float g = output_[read_++];
      if (fill_ == kFrame) {
        suppressor_->process(input_, suppressed_);
        output_ = suppressed_;
        fill_ = 0;
        read_ = 0;
      }
      const float dry = dry_[(dry_write_ + kDryRing - 2 * kFrame) % kDryRing];
      x = g / 32768.0f * (1.0f - dry_mix_) + dry_mix_ * dry;
    }
  }

  std::uint64_t latency() const override { return 2 * kFrame; }

 private:
  std::unique_ptr<platform::NoiseSuppressor> suppressor_;
  float dry_mix_;
  std::array<float, kFrame> input_{};
  std::array<float, kFrame> output_{};
  std::array<float, kFrame> suppressed_{};
  std::array<float, kDryRing> dry_{};
  std::size_t dry_write_ = 0;
  std::size_t fill_ = 0;
  std::size_t read_ = 0;
};

}  // namespace

std::unique_ptr<EffectBlock> make_denoise(std::optional<float> floor_db,
                                          std::unique_ptr<platform::NoiseSuppressor> suppressor) {
  return std::make_unique<Denoise>(floor_db, std::move(suppressor));
}

}  // namespace quavora::fx
