#include "dsp/sinc_resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace quavora::engine {

namespace {

constexpr double kCutoffScale = 0.94;  // of the input Nyquist, leaving room for the transition band
constexpr double kZeroCrossings = 16.0;

}  // namespace

SincResampler::SincResampler(std::uint64_t input_rate, std::uint64_t output_rate) {
  if (input_rate == 0 || output_rate == 0) {
    input_rate = output_rate = 1;
  }
  ratio_ = static_cast<double>(input_rate) / static_cast<double>(output_rate);
  const double cutoff = std::min(1.0 / ratio_, 1.0) * kCutoffScale;
  half_width_ = static_cast<std::uint64_t>(std::ceil(kZeroCrossings / cutoff));

  const std::size_t entries = static_cast<std::size_t>(half_width_ * kOversample + 2);
  kernel_.resize(entries);
  const double width = static_cast<double>(half_width_);
  for (std::size_t i = 0; i < entries; ++i) {
    const double x = static_cast<double>(i) / static_cast<double>(kOversample);
    const double m = x / width;
    if (m >= 1.0) {
      kernel_[i] = 0.0f;
      continue;
    }
    const double arg = std::numbers::pi * cutoff * x;
    const double sinc = i == 0 ? 1.0 : std::sin(arg) / arg;
    const double window =
        0.42 + 0.5 * std::cos(std::numbers::pi * m) + 0.08 * std::cos(2.0 * std::numbers::pi * m);
    kernel_[i] = static_cast<float>(sinc * window);
  }

  input_.assign(static_cast<std::size_t>(half_width_), 0.0f);
  read_position_ = width;
}

std::vector<float> SincResampler::push(std::span<const float> samples) {
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(static_cast<double>(samples.size()) / ratio_) + 2);
  push_into(samples, out);
  return out;
}

void SincResampler::push_into(std::span<const float> samples, std::vector<float>& out) {
  // An empty block cannot make anything computable; leave the state untouched.
  if (samples.empty()) {
    return;
  }
  input_.insert(input_.end(), samples.begin(), samples.end());

  const std::size_t hw = static_cast<std::size_t>(half_width_);
  const std::size_t length = input_.size();
  const std::size_t kernel_size = kernel_.size();
  const double scale = static_cast<double>(kOversample);
  while (static_cast<std::size_t>(std::floor(read_position_)) + hw < length) {
    const std::size_t c = static_cast<std::size_t>(std::floor(read_position_));
    float sum = 0.0f;
    float total = 0.0f;
    for (std::size_t j = c + 1 - hw; j <= c + hw; ++j) {
      const double h = std::abs(static_cast<double>(j) - read_position_) * scale;
      const std::size_t k = static_cast<std::size_t>(h);
      float weight = 0.0f;
      if (k + 1 < kernel_size) {
        const float t = static_cast<float>(h - static_cast<double>(k));
        weight = (1.0f - t) * kernel_[k] + t * kernel_[k + 1];
      }
      sum += weight * input_[j];
      total += weight;
    }
    out.push_back(std::abs(total) > 1e-6f ? sum / total : 0.0f);
    read_position_ += ratio_;
  }

  // Keep input from the first tap the next output needs.
  const double next = std::floor(read_position_) + 1.0 - static_cast<double>(hw);
  const std::size_t drop =
      next > 0.0 ? std::min(static_cast<std::size_t>(next), input_.size()) : std::size_t{0};
  if (drop > 0) {
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(drop));
    read_position_ -= static_cast<double>(drop);
  }
}

}  // namespace quavora::engine
