// Devices published by audio-server plug-ins loaded from a folder (the built virtual microphone).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <map>

#include "sim_test_support.hpp"

namespace quavora::audio::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kPluginDir = QUAVORA_PLUGIN_DIR;

std::vector<std::string> names(AudioHost& host) {
  std::vector<std::string> out;
  for (DeviceId id : host.devices().value_or(std::vector<DeviceId>{})) {
    out.push_back(host.device_name(id).value_or("?"));
  }
  return out;
}

TEST(SimPlugins, PlugInDevicesTakeThePlaceOfTheVirtualPair) {
  // Through the description: a described device with the plug-in's UID is replaced in place.
  const std::string described = std::string(R"({"plugins": ")") + kPluginDir + R"(", "devices": [
      {"name": "Desk Mic", "input": {"channels": 1}},
      {"name": "Old Output", "uid": "Quavora_UID", "output": {"sink": {"kind": "capture"}}}]})";
  auto host = open_manual(described);
  ASSERT_TRUE(host);
  EXPECT_THAT(names(*host), ElementsAre("Desk Mic", "Voice Changer Output", "Quavora Mic"));
  const DeviceId mic = id_of(*host, "Quavora Mic");
  EXPECT_EQ(host->device_uid(mic).value_or(""), "Quavora_2_UID");
  auto configs = host->supported_configs(mic, Direction::input);
  ASSERT_TRUE(configs) << configs.error();
  std::vector<std::uint32_t> rates;
  for (const auto& range : *configs) {
    EXPECT_EQ(range.channels, 2);
    rates.push_back(range.min_sample_rate);
  }
  EXPECT_THAT(rates, ElementsAre(44100u, 48000u, 96000u));
  EXPECT_FALSE(host->default_config(mic, Direction::output));

  // Through the folder argument (what QUAVORA_AUDIO_PLUGINS sets): the built-in set's pair.
  auto builtin = open_simulated_host("", ClockKind::manual, kPluginDir);
  ASSERT_TRUE(builtin) << builtin.error();
  EXPECT_THAT(names(**builtin), ElementsAre("Built-in Microphone", "Built-in Speakers",
                                            "Voice Changer Output", "Quavora Mic"));

  auto missing = open_simulated_host(R"({"plugins": "/nonexistent/plugins", "devices": []})",
                                     ClockKind::manual);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("Could not read the plug-in folder /nonexistent/plugins"));
}

// Sample n of the played signal, channel c: distinct per frame.
float signal(std::int64_t n, int c) {
  return static_cast<float>((n % 4001) + 1) / 8192.0f * (c == 0 ? 1.0f : -0.5f);
}

TEST(SimPlugins, AnInputOnTheMicRecordsWhatAnOutputPlaysAtTheSameSampleTimes) {
  const std::string description = std::string(R"({"plugins": ")") + kPluginDir + R"(", "devices": []})";
  auto host = open_manual(description);
  ASSERT_TRUE(host);
  SimulatedHost& sim = *host;
  constexpr std::uint32_t kRate = 48000;

  std::map<std::int64_t, std::pair<float, float>> played;  // by device sample time
  std::int64_t next = 0;
  auto output = sim.build_output_stream(
      id_of(sim, "Voice Changer Output"), config(2, kRate, 480),
      [&](std::span<float> data, const OutputTimestamps& stamps) {
        const std::int64_t at = sim.sample_time(*stamps.playback, kRate);
        for (std::size_t i = 0; i < data.size() / 2; ++i, ++next) {
          data[2 * i] = signal(next, 0);
          data[2 * i + 1] = signal(next, 1);
          played[at + static_cast<std::int64_t>(i)] = {data[2 * i], data[2 * i + 1]};
        }
      },
      [](const StreamError&) {});
  ASSERT_TRUE(output) << output.error();

  std::map<std::int64_t, std::pair<float, float>> recorded;
  auto input = sim.build_input_stream(
      id_of(sim, "Quavora Mic"), config(2, kRate, 256),
      [&](std::span<const float> data, const InputTimestamps& stamps) {
        const std::int64_t at = sim.sample_time(*stamps.capture, kRate);
        for (std::size_t i = 0; i < data.size() / 2; ++i) {
          recorded[at + static_cast<std::int64_t>(i)] = {data[2 * i], data[2 * i + 1]};
        }
      },
      [](const StreamError&) {});
  ASSERT_TRUE(input) << input.error();
  ASSERT_TRUE((*output)->play());
  ASSERT_TRUE((*input)->play());
  for (int step = 0; step < 100; ++step) ASSERT_TRUE(sim.advance(10ms));

  const auto bits = [](std::pair<float, float> frame) {
    return std::pair{std::bit_cast<std::uint32_t>(frame.first), std::bit_cast<std::uint32_t>(frame.second)};
  };
  std::size_t matched = 0;
  for (const auto& [at, frame] : recorded) {
    auto source = played.find(at);
    if (source == played.end()) {
      EXPECT_EQ(bits(frame), bits({0.0f, 0.0f})) << "sample time " << at << " was never played";
      continue;
    }
    ASSERT_EQ(bits(frame), bits(source->second)) << "sample time " << at;
    ++matched;
  }
  EXPECT_GE(matched, 46000u) << "of " << recorded.size() << " recorded frames";
}

}  // namespace
}  // namespace quavora::audio::testing
