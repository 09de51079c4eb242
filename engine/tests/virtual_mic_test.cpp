// The effects-only pipeline playing into the virtual microphone plug-in on the simulated audio
// system, recorded from the plug-in's microphone device in the same process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "audio/devices.hpp"
#include "audio/effects_owner.hpp"
#include "audio/levels.hpp"
#include "quavora/platform/audio_sim.hpp"

namespace quavora::engine {
namespace {

using namespace std::chrono_literals;

// First channel of the microphone's buffers, kept without allocating on the audio thread.
struct Recording {
  explicit Recording(std::size_t capacity) : samples(capacity) {}
  std::vector<float> samples;
  std::atomic<std::size_t> size{0};
  std::uint16_t channels = 1;
};

TEST(VirtualMic, EffectsOnlyOutputIsRecordedFromTheMicrophone) {
  auto host = audio::open_simulated_host(
      R"([{"name": "Desk Mic", "input": {"channels": 1, "source": {"kind": "sine", "frequency": 440, "amplitude": 0.25}}}])",
      audio::ClockKind::realtime, QUAVORA_PLUGIN_DIR);
  ASSERT_TRUE(host.has_value()) << host.error();
  level_store().gate = -60.0f;

  const auto mic = find_device_by_name(**host, "Quavora Mic", audio::Direction::input);
  ASSERT_TRUE(mic.has_value()) << mic.error();
  auto config = choose_float32_config(**host, *mic, audio::Direction::input);
  ASSERT_TRUE(config.has_value()) << config.error();
  Recording recording(config->sample_rate * 10);
  recording.channels = config->channels;
  auto stream = (*host)->build_input_stream(
      *mic, *config,
      [&recording](std::span<const float> data, const audio::InputTimestamps&) {
        std::size_t at = recording.size.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < data.size() && at < recording.samples.size(); i += recording.channels) {
          recording.samples[at++] = data[i];
        }
        recording.size.store(at, std::memory_order_release);
      },
      [](const audio::StreamError&) {});
  ASSERT_TRUE(stream.has_value()) << stream.error();
  ASSERT_TRUE((*stream)->play().has_value());

  auto live = start_effects_owner(**host, {.input_device = "Desk Mic", .output_device = "Voice Changer Output"});
  ASSERT_TRUE(live.has_value()) << live.error();
  // A second and a half, of which at least three quarters came after the tone began (a loaded
  // machine starts it late).
  const auto heard_for = [&] {
    const std::size_t size = recording.size.load(std::memory_order_acquire);
    const auto first = std::find_if(recording.samples.begin(), recording.samples.begin() + static_cast<std::ptrdiff_t>(size),
                                    [](float v) { return std::fabs(v) > 0.01f; });
    return size - static_cast<std::size_t>(first - recording.samples.begin());
  };
  for (int i = 0; i < 900 && (recording.size.load() < config->sample_rate * 3 / 2 || heard_for() < config->sample_rate * 3 / 4);
       ++i) {
    std::this_thread::sleep_for(10ms);
  }
  stop_live_audio(*live);
  stream->reset();
  level_store().gate = std::numeric_limits<float>::quiet_NaN();

  // The last half second of what the microphone device recorded: the levelled 440 Hz tone.
  const std::size_t size = recording.size.load();
  ASSERT_GT(size, config->sample_rate);
  const std::size_t from = size - config->sample_rate / 2;
  double sum = 0.0;
  std::vector<std::size_t> spacing;
  std::size_t last = 0;
  for (std::size_t i = from + 1; i < size; ++i) {
    const float v = recording.samples[i];
    sum += double(v) * v;
    if ((recording.samples[i - 1] < 0.0f) != (v < 0.0f)) {
      if (last > 0) spacing.push_back(i - last);
      last = i;
    }
  }
  ASSERT_FALSE(spacing.empty());
  std::ranges::nth_element(spacing, spacing.begin() + static_cast<std::ptrdiff_t>(spacing.size() / 2));
  const double frequency = config->sample_rate / (2.0 * double(spacing[spacing.size() / 2]));
  EXPECT_NEAR(frequency, 440.0, 10.0);
  const double rms = std::sqrt(sum / double(size - from));
  EXPECT_GT(rms, 0.03);
  EXPECT_LT(rms, 0.3);
}

}  // namespace
}  // namespace quavora::engine
