// Device list, lookup by name, configuration choice and the stream check, on simulated devices.
#include <gtest/gtest.h>

#include "audio/devices.hpp"
#include "quavora/platform/audio_sim.hpp"

namespace quavora::engine {
namespace {

using audio::Direction;

std::unique_ptr<audio::SimulatedHost> host_of(const std::string& description) {
  auto host = audio::open_simulated_host(description, audio::ClockKind::manual);
  if (!host) throw std::runtime_error(host.error());
  return std::move(*host);
}

TEST(EnumerateDevices, GroupsByNameAndSorts) {
  auto host = host_of(R"({"default_input": "mic-b", "default_output": "Headset", "devices": [
    {"name": "Zeta Speakers", "output": {"channels": 2, "rates": [44100], "rate": 44100}},
    {"name": "Headset", "uid": "hs-out", "output": {"channels": 2, "rates": [48000]}},
    {"name": "Nothing", "faults": {"no_default_input": true, "no_default_output": true},
     "input": {"channels": 1}},
    {"name": "Mystery", "input": {"channels": 1, "rates": [16000], "rate": 16000}, "faults": {"unreadable_name": true}},
    {"name": "Headset", "uid": "hs-in", "input": {"channels": 1, "rates": [16000], "rate": 16000}},
    {"name": "Headset", "uid": "hs-out-2", "output": {"channels": 6, "rates": [96000], "rate": 96000}},
    {"name": "Alpha Mic", "uid": "mic-b", "input": {"channels": 2, "rates": [48000]}}
  ]})");
  const auto devices = enumerate_devices(*host);
  ASSERT_TRUE(devices.has_value()) << devices.error();
  ASSERT_EQ(devices->size(), 4u);
  const auto& alpha = (*devices)[0];
  EXPECT_EQ(alpha.name, "Alpha Mic");
  EXPECT_TRUE(alpha.is_default_input);
  EXPECT_EQ(alpha.legacy_ids, std::vector<std::string>{"6"});

  const auto& mystery = (*devices)[1];
  EXPECT_EQ(mystery.name, "Device 3");
  EXPECT_EQ(mystery.id, "Device 3");

  const auto& headset = (*devices)[2];
  EXPECT_EQ(headset.name, "Headset");
  EXPECT_EQ(headset.legacy_ids, (std::vector<std::string>{"1", "4", "5"}));
  EXPECT_EQ(headset.max_input_channels, 1u);
  EXPECT_EQ(headset.max_output_channels, 6u);
  EXPECT_EQ(headset.default_sample_rate, 16000.0);  // the input rate overwrites the output's
  EXPECT_TRUE(headset.is_default_output);
  EXPECT_FALSE(headset.is_default_input);

  const auto& zeta = (*devices)[3];
  EXPECT_EQ(zeta.max_input_channels, 0u);
  EXPECT_EQ(zeta.default_sample_rate, 44100.0);

  EXPECT_EQ(json_out::dump(write_device_entry({zeta})),
            R"([{"defaultSampleRate":44100.0,"id":"Zeta Speakers","isDefaultInput":false,"isDefaultOutput":false,)"
            R"("legacyIds":["0"],"maxInputChannels":0,"maxOutputChannels":2,"name":"Zeta Speakers"}])");
}

TEST(NormalizeDeviceName, LowersAndSplitsOnNonAlphanumerics) {
  struct Case {
    std::string_view name, normalized;
  } cases[] = {
      {"  USB-Audio (2)  ", "usb audio 2"},
      {"Desk-Speakers", "desk speakers"},
      {"--- ()", ""},
      {"\xc3\x84UDIO\xe2\x80\x93Ger\xc3\xa4t \xe2\x85\xa0", "\xc3\xa4udio ger\xc3\xa4t \xe2\x85\xb0"},  // ÄUDIO–Gerät Ⅰ
      {"\xce\x9f\xce\xa3", "\xce\xbf\xcf\x82"},                                                            // ΟΣ: final sigma
      {"Mic\xc2\xa0" "2", "mic 2"},                                                                      // no-break space
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_device_name(c.name), c.normalized) << c.name;
}

TEST(FindDeviceByName, ExactBeatsEarlierPartialAndEmptyMatchesNothing) {
  auto host = host_of(R"j([
    {"name": "USB Audio CODEC", "output": {}},
    {"name": "usb-audio", "output": {}},
    {"name": "Speakers (Desk Left)", "output": {}},
    {"name": "Mic Only", "input": {}},
    {"name": "Hidden", "output": {}, "faults": {"unreadable_name": true}}
  ])j");
  const auto id = [&](std::string_view name) { return *host->device_for_uid(name); };
  struct Case {
    std::string_view requested;
    Direction direction;
    std::optional<std::string_view> device;  // expected uid, or the failure below
    std::string_view error;
  } cases[] = {
      {"USB Audio", Direction::output, "usb-audio", ""},
      {"usb", Direction::output, "USB Audio CODEC", ""},
      {"Speakers (Desk)", Direction::output, "Speakers (Desk Left)", ""},
      {"Desk Left", Direction::output, "Speakers (Desk Left)", ""},
      {"The Speakers (Desk Left) Pro", Direction::output, "Speakers (Desk Left)", ""},
      {"Mic Only", Direction::output, {}, "No output device matching \"mic only\"."},
      {"mic only", Direction::input, "Mic Only", ""},
      {"Desk-Speakers", Direction::output, {}, "No output device matching \"desk speakers\"."},
      {"", Direction::output, {}, "No output device matching \"\"."},
      {" -- ", Direction::input, {}, "No input device matching \"\"."},
  };
  for (const auto& c : cases) {
    const auto found = find_device_by_name(*host, c.requested, c.direction);
    if (c.device) {
      ASSERT_TRUE(found.has_value()) << c.requested << ": " << found.error();
      EXPECT_EQ(*found, id(*c.device)) << c.requested;
    } else {
      ASSERT_FALSE(found.has_value()) << c.requested;
      EXPECT_EQ(found.error(), c.error);
    }
  }
}

TEST(ChooseFloat32Config, NearestFortyEightKilohertz) {
  auto host = host_of(R"([
    {"name": "a", "output": {"channels": 2, "rates": [44100, 96000], "rate": 44100}},
    {"name": "b", "output": {"channels": 2, "rates": [{"min": 8000, "max": 192000}]}},
    {"name": "c", "output": {"channels": 2, "rates": [32000, 64000], "rate": 32000}},
    {"name": "d", "output": {"channels": 2, "rates": [96000]}, "faults": {"no_float32": true}},
    {"name": "e", "output": {"channels": 2}, "faults": {"configs_error": "ranges unreadable"}}
  ])");
  struct Case {
    std::string_view device;
    std::uint32_t rate;
    std::string_view error;
  } cases[] = {
      {"a", 44100, ""}, {"b", 48000, ""}, {"c", 32000, ""},  // a tie goes to the lower rate
      {"d", 0, "audio device has no Float32 stream configuration"}, {"e", 0, "ranges unreadable"},
  };
  for (const auto& c : cases) {
    const auto config = choose_float32_config(*host, *host->device_for_uid(c.device), Direction::output);
    if (c.error.empty()) {
      ASSERT_TRUE(config.has_value()) << c.device << ": " << config.error();
      EXPECT_EQ(config->sample_rate, c.rate) << c.device;
      EXPECT_EQ(config->channels, 2);
      EXPECT_EQ(config->sample_format, audio::SampleFormat::f32);
    } else {
      ASSERT_FALSE(config.has_value()) << c.device;
      EXPECT_EQ(config.error(), c.error);
    }
  }
}

TEST(StreamErrorTexts, NameDirectionConfigurationAndBuffer) {
  audio::StreamConfig config{.channels = 2, .sample_rate = 44100, .buffer_size = audio::BufferSize::fixed(64)};
  EXPECT_EQ(stream_open_error(Direction::output, "Desk", config, "busy"),
            "Could not open output device Desk (44100 Hz, 2 channels, Float32, Fixed(64) buffer): busy");
  config.buffer_size = audio::BufferSize::device_default();
  EXPECT_EQ(stream_start_error(Direction::input, "", config, "gone"),
            "Could not start input device  (44100 Hz, 2 channels, Float32, Default buffer): gone");
}

TEST(RunAudioCheck, ReportsEveryDirectionAndFailures) {
  auto host = host_of(R"([
    {"name": "Mic", "input": {"channels": 1, "rates": [44100], "rate": 44100, "formats": ["i16", "f32"]}},
    {"name": "Broken", "output": {"channels": 2}, "faults": {"build_error": "device busy"}},
    {"name": "Integer", "output": {"channels": 2}, "faults": {"no_float32": true}}
  ])");
  const auto report = run_audio_check(*host);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(json_out::dump(*report),
            R"j({"devices":[)j"
            R"j({"buffer":"Fixed(940)","channels":1,"defaultFormat":"i16","defaultSampleRate":44100,"direction":"input","format":"f32","name":"Mic","ok":true,"sampleRate":44100},)j"
            R"j({"buffer":"Fixed(960)","channels":2,"defaultFormat":"f32","defaultSampleRate":48000,"direction":"output","error":"device busy","format":"f32","name":"Broken","ok":false,"sampleRate":48000},)j"
            R"j({"defaultFormat":"i16","defaultSampleRate":48000,"direction":"output","error":"audio device has no Float32 stream configuration","name":"Integer","ok":false}],)j"
            R"j("ok":false,"streamsStarted":false})j");

  auto empty = host_of(R"([])");
  EXPECT_EQ(json_out::dump(*run_audio_check(*empty)), R"({"devices":[],"ok":false,"streamsStarted":false})");
}

}  // namespace
}  // namespace quavora::engine
