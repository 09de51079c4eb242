#pragma once
// Tone bursts for latency benchmarks on simulated devices: a generator stream plays bursts into a
// device that the microphone loops back, and burst onsets are found in captures, all on the
// shared device timeline.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "quavora/platform/audio_sim.hpp"

namespace quavora::bench {

constexpr std::uint32_t kRate = 48'000;
constexpr double kToneHz = 1'000.0;
constexpr float kAmplitude = 0.25f;  // -15 dBFS RMS: far above the voice gates
constexpr std::int64_t kOnFrames = 200 * kRate / 1000;
constexpr std::int64_t kQuietFrames = 120 * kRate / 1000;
constexpr std::int64_t kPeakFrames = 50 * kRate / 1000;
constexpr float kActive = 1e-5f;
constexpr float kOnsetShare = 0.1f;

// Burst onsets in channel 0 of interleaved samples: after at least kQuietFrames below kActive,
// the first frame that reaches kOnsetShare of the peak of the next kPeakFrames.
inline std::vector<std::int64_t> find_onsets(std::span<const float> samples, std::size_t channels, std::int64_t first_time) {
  const std::size_t frames = samples.size() / channels;
  const auto at = [&](std::size_t f) { return std::fabs(samples[f * channels]); };
  std::vector<std::int64_t> onsets;
  std::int64_t quiet = kQuietFrames;  // captures start in silence
  for (std::size_t f = 0; f < frames; ++f) {
    if (at(f) < kActive) {
      ++quiet;
      continue;
    }
    if (quiet >= kQuietFrames) {
      const std::size_t end = std::min(frames, f + static_cast<std::size_t>(kPeakFrames));
      float peak = 0.0f;
      for (std::size_t g = f; g < end; ++g) peak = std::max(peak, at(g));
      std::size_t g = f;
      while (g < end && at(g) < kOnsetShare * peak) ++g;
      onsets.push_back(first_time + static_cast<std::int64_t>(g));
    }
    quiet = 0;
  }
  return onsets;
}

inline float tone(std::int64_t n) {
  return kAmplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * kToneHz * static_cast<double>(n) / kRate));
}

// Plays the bursts of a schedule (stream frames); mono.
class BurstGenerator {
 public:
  explicit BurstGenerator(std::shared_ptr<const std::vector<std::int64_t>> onsets) : onsets_(std::move(onsets)) {}
  void operator()(std::span<float> buffer, const audio::OutputTimestamps&) {
    const auto& onsets = *onsets_;
    for (float& v : buffer) {
      while (next_ < onsets.size() && onsets[next_] + kOnFrames <= frame_) ++next_;
      v = next_ < onsets.size() && frame_ >= onsets[next_] ? tone(frame_ - onsets[next_]) : 0.0f;
      ++frame_;
    }
  }

 private:
  std::shared_ptr<const std::vector<std::int64_t>> onsets_;
  std::size_t next_ = 0;
  std::int64_t frame_ = 0;
};

// Starts a mono 48 kHz stream on the named output device playing the bursts of `onsets`.
inline std::expected<std::unique_ptr<audio::Stream>, std::string> start_burst_generator(
    audio::AudioHost& host, std::string_view device_uid, std::shared_ptr<const std::vector<std::int64_t>> onsets) {
  auto device = host.device_for_uid(device_uid);
  if (!device) return std::unexpected(device.error());
  auto stream = host.build_output_stream(*device,
                                         {.channels = 1,
                                          .sample_rate = kRate,
                                          .buffer_size = audio::BufferSize::fixed(256),
                                          .sample_format = audio::SampleFormat::f32},
                                         BurstGenerator(std::move(onsets)), [](const audio::StreamError&) {});
  if (!stream) return std::unexpected(stream.error());
  if (auto played = (*stream)->play(); !played) return std::unexpected(std::string("the tone generator did not start"));
  return std::move(*stream);
}

}  // namespace quavora::bench
