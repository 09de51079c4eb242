#pragma once
// Helpers shared by the simulated audio system's tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quavora/platform/audio_sim.hpp"

namespace quavora::audio::testing {

using namespace std::chrono_literals;

inline std::unique_ptr<SimulatedHost> open_manual(std::string_view json) {
  auto host = open_simulated_host(json, ClockKind::manual);
  EXPECT_TRUE(host.has_value()) << host.error();
  return host ? std::move(*host) : nullptr;
}

// The id of the listed device with this name; 0 when there is none.
inline DeviceId id_of(AudioHost& host, std::string_view name) {
  auto ids = host.devices();
  if (!ids) return 0;
  for (DeviceId id : *ids) {
    if (auto n = host.device_name(id); n && *n == name) return id;
  }
  return 0;
}

inline StreamConfig config(std::uint16_t channels, std::uint32_t rate,
                           std::optional<std::uint32_t> frames = std::nullopt) {
  return {channels, rate, frames ? BufferSize::fixed(*frames) : BufferSize::device_default()};
}

// Expected host time of sample time `frames` when the clock starts at 0.
inline std::int64_t ns_at(std::int64_t frames, std::int64_t rate) { return frames * 1'000'000'000 / rate; }

struct InputCall {
  std::vector<float> samples;
  InputTimestamps stamps;
};

struct OutputCall {
  std::size_t samples = 0;
  OutputTimestamps stamps;
};

// Records every callback of one stream.
struct Recorder {
  std::vector<InputCall> inputs;
  std::vector<OutputCall> outputs;
  std::vector<StreamError> errors;

  InputCallback on_input() {
    return [this](std::span<const float> data, const InputTimestamps& stamps) {
      inputs.push_back({{data.begin(), data.end()}, stamps});
    };
  }
  // `fill` writes the output buffer given the playback stamp.
  OutputCallback on_output(std::move_only_function<void(std::span<float>, const OutputTimestamps&)> fill = {}) {
    return [this, fill = std::move(fill)](std::span<float> data, const OutputTimestamps& stamps) mutable {
      outputs.push_back({data.size(), stamps});
      if (fill) fill(data, stamps);
    };
  }
  ErrorCallback on_error() {
    return [this](const StreamError& error) { errors.push_back(error); };
  }
};

inline std::unique_ptr<Stream> play_input(AudioHost& host, DeviceId device, const StreamConfig& cfg, Recorder& rec) {
  auto stream = host.build_input_stream(device, cfg, rec.on_input(), rec.on_error());
  EXPECT_TRUE(stream.has_value()) << stream.error();
  if (!stream) return nullptr;
  auto played = (*stream)->play();
  EXPECT_TRUE(played.has_value()) << played.error();
  return std::move(*stream);
}

using OutputFill = std::move_only_function<void(std::span<float>, const OutputTimestamps&)>;

inline std::unique_ptr<Stream> play_output(AudioHost& host, DeviceId device, const StreamConfig& cfg, Recorder& rec,
                                           OutputFill fill = {}) {
  auto stream = host.build_output_stream(device, cfg, rec.on_output(std::move(fill)), rec.on_error());
  EXPECT_TRUE(stream.has_value()) << stream.error();
  if (!stream) return nullptr;
  auto played = (*stream)->play();
  EXPECT_TRUE(played.has_value()) << played.error();
  return std::move(*stream);
}

}  // namespace quavora::audio::testing
