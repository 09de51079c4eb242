#pragma once
// The shared volume gain and its scalar and decibel views (-64 dB to 0 dB).
namespace quavora::driver {

inline constexpr float kVolumeMinDecibels = -64.0f;
inline constexpr float kVolumeMaxDecibels = 0.0f;
// The gain at or below which the volume reads as silent (the Float32 nearest 10^(-64/20)).
inline constexpr float kVolumeSilentGain = 0.00063095725f;

float volume_scalar(float gain);
float volume_decibels(float gain);
float gain_from_scalar(float scalar);
float gain_from_decibels(float decibels);
// The conversion properties use a squared taper.
float convert_scalar_to_decibels(float scalar);
float convert_decibels_to_scalar(float decibels);

}  // namespace quavora::driver
