#include "volume.hpp"

#include <algorithm>
#include <cmath>

namespace quavora::driver {

float volume_decibels(float gain) {
  if (gain <= kVolumeSilentGain) return kVolumeMinDecibels;
  return 20.0f * std::log10(gain);
}

float volume_scalar(float gain) {
  if (gain <= kVolumeSilentGain) return 0.0f;
  return (volume_decibels(gain) - kVolumeMinDecibels) * 0.015625f;
}

float gain_from_scalar(float scalar) {
  float decibels = std::fma(scalar, 64.0f, -64.0f);
  if (decibels <= kVolumeMinDecibels) return 0.0f;
  return std::min(std::pow(10.0f, decibels / 20.0f), 1.0f);
}

float gain_from_decibels(float decibels) {
  if (decibels <= kVolumeMinDecibels) return 0.0f;
  if (decibels > kVolumeMaxDecibels) return 1.0f;
  return std::pow(10.0f, decibels / 20.0f);
}

float convert_scalar_to_decibels(float scalar) {
  scalar = std::clamp(scalar, 0.0f, 1.0f);
  return 64.0f * scalar * scalar - 64.0f;
}

float convert_decibels_to_scalar(float decibels) {
  decibels = std::clamp(decibels, kVolumeMinDecibels, kVolumeMaxDecibels);
  return std::sqrt((decibels + 64.0f) * 0.015625f);
}

}  // namespace quavora::driver
