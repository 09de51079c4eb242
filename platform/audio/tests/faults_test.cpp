// Injected faults and refused configurations surface as error values with their texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "sim_test_support.hpp"

namespace quavora::audio::testing {
namespace {

using ::testing::ElementsAre;

std::string device_with(std::string_view faults, std::string_view output = R"({"channels": 2})") {
  return R"([{"name": "Dev", "input": {"channels": 1}, "output": )" + std::string(output) +
         R"(, "faults": )" + std::string(faults) + "}]";
}

// The error text a probe of device 1 gets, or "" when it succeeds.
using Probe = std::function<std::string(SimulatedHost&)>;

std::string error_of(const auto& result) { return result.has_value() ? "" : result.error(); }

std::string build_output(SimulatedHost& host, StreamConfig cfg) {
  return error_of(host.build_output_stream(1, cfg, [](std::span<float>, const OutputTimestamps&) {}, {}));
}

TEST(SimFaults, SurfaceAsErrorTexts) {
  const Probe name = [](SimulatedHost& h) { return error_of(h.device_name(1)); };
  const Probe input_default = [](SimulatedHost& h) { return error_of(h.default_config(1, Direction::input)); };
  const Probe output_default = [](SimulatedHost& h) { return error_of(h.default_config(1, Direction::output)); };
  const Probe ranges = [](SimulatedHost& h) { return error_of(h.supported_configs(1, Direction::output)); };
  const Probe build = [](SimulatedHost& h) { return build_output(h, config(2, 48000)); };
  const Probe play = [](SimulatedHost& h) {
    auto stream = h.build_output_stream(1, config(2, 48000), [](std::span<float>, const OutputTimestamps&) {}, {});
    return stream ? error_of((*stream)->play()) : "build: " + stream.error();
  };
  const struct {
    std::string faults;
    Probe probe;
    std::string error;
  } cases[] = {
      {R"({"unreadable_name": true})", name, "The device name could not be read."},
      {R"({"unreadable_name": "the device went away"})", name, "the device went away"},
      {R"({"unreadable_name": false})", name, ""},
      {R"({"no_default_input": true})", input_default, "The device has no default input configuration."},
      {R"({"no_default_input": true})", output_default, ""},
      {R"({"no_default_output": "gone quiet"})", output_default, "gone quiet"},
      {R"({"configs_error": true})", ranges, "The device's stream configurations could not be read."},
      {R"({"configs_error": true})", output_default, ""},
      {R"({"build_error": true})", build, "The device could not create the stream."},
      {R"({"build_error": "busy"})", build, "busy"},
      {R"({"play_error": true})", build, ""},
      {R"({"play_error": true})", play, "The device could not be started."},
      {R"({"no_float32": true})", build, std::string(kConfigNotSupportedText)},
      {R"({})", play, ""},
  };
  for (const auto& c : cases) {
    auto host = open_manual(device_with(c.faults));
    ASSERT_TRUE(host);
    EXPECT_EQ(c.probe(*host), c.error) << c.faults;
  }
}

TEST(SimFaults, NoFloat32LeavesOnlyIntegerConfigurations) {
  auto host = open_manual(device_with(R"({"no_float32": true})", R"({"formats": ["f32", "i16", "i32"]})"));
  ASSERT_TRUE(host);
  auto ranges = host->supported_configs(1, Direction::output);
  ASSERT_TRUE(ranges.has_value());
  std::vector<SampleFormat> formats;
  for (const auto& range : *ranges) formats.push_back(range.sample_format);
  EXPECT_THAT(formats, ElementsAre(SampleFormat::i16, SampleFormat::i32));
  EXPECT_EQ(host->default_config(1, Direction::output)->sample_format, SampleFormat::i16);
}

TEST(SimFaults, BuildChecksTheConfigurationAgainstTheDevice) {
  auto host = open_manual(device_with(
      "{}", R"({"channels": 2, "rates": [44100, {"min": 88200, "max": 96000}], "formats": ["f32", "i16"],
                "buffer": {"min": 512, "max": 512}})"));
  ASSERT_TRUE(host);
  const std::string refused(kConfigNotSupportedText);
  const struct {
    StreamConfig cfg;
    std::string error;
  } cases[] = {
      {config(2, 44100), ""},
      {config(2, 90000, 512), ""},
      {config(2, 44100, 511), refused},   // outside the narrow buffer range
      {config(2, 44100, 513), refused},
      {config(2, 48000), refused},        // between the rate ranges
      {config(1, 44100), refused},        // channels must match
      {{2, 44100, BufferSize::device_default(), SampleFormat::i16}, refused},  // Float32 streams only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_output(*host, c.cfg), c.error)
        << c.cfg.channels << " ch, " << c.cfg.sample_rate << " Hz, " << c.cfg.buffer_size.fixed_frames.value_or(0);
  }
  // A direction the device lacks.
  auto input_only = open_manual(R"([{"name": "Mic", "input": {}}])");
  EXPECT_EQ(build_output(*input_only, config(2, 48000)), kInvalidArgumentText);

  // With an unknown buffer range any positive size up to the limit goes.
  auto unknown = open_manual(device_with("{}", R"({"buffer": "unknown"})"));
  EXPECT_EQ(build_output(*unknown, config(2, 48000, 17)), "");
  EXPECT_EQ(build_output(*unknown, config(2, 48000, 16384)), "");
  EXPECT_EQ(build_output(*unknown, config(2, 48000, 0)), refused);
  EXPECT_EQ(build_output(*unknown, config(2, 48000, 16385)), refused);
}

TEST(SimFaults, TimestampFaultsLeaveStampsEmpty) {
  const struct {
    std::string faults;
    bool callback_from_start;  // the first buffer's callback stamp is readable
    bool device_from_start;    // the first buffer's capture/playback stamp is readable
  } cases[] = {
      {R"({"timestamps": "device_time"})", true, false},
      {R"({"timestamps": "time_base"})", false, false},
      {R"({"timestamps": {"kind": "time_base", "after_ms": 20}})", true, true},
  };
  for (const auto& c : cases) {
    auto host = open_manual(device_with(c.faults));
    ASSERT_TRUE(host);
    Recorder in, out;
    auto input = play_input(*host, 1, config(1, 48000, 480), in);
    auto output = play_output(*host, 1, config(2, 48000, 480), out);
    ASSERT_TRUE(host->advance(50ms).has_value());
    ASSERT_EQ(in.inputs.size(), 5u);
    ASSERT_EQ(out.outputs.size(), 6u);
    EXPECT_EQ(in.inputs[0].stamps.callback.has_value(), c.callback_from_start) << c.faults;
    EXPECT_EQ(in.inputs[0].stamps.capture.has_value(), c.device_from_start) << c.faults;
    EXPECT_EQ(out.outputs[0].stamps.callback.has_value(), c.callback_from_start) << c.faults;
    EXPECT_EQ(out.outputs[0].stamps.playback.has_value(), c.device_from_start) << c.faults;
    // Every fault is in force by the last buffer (time base lost from 20 ms in the third case).
    EXPECT_FALSE(in.inputs.back().stamps.capture.has_value()) << c.faults;
    EXPECT_FALSE(out.outputs.back().stamps.playback.has_value()) << c.faults;
    EXPECT_EQ(out.outputs.back().stamps.callback.has_value(), c.faults.find("device_time") != std::string::npos);
  }
}

TEST(SimFaults, StreamErrorIsReportedOnceAndDataGoesOn) {
  auto host = open_manual(device_with(R"({"stream_error": {"after_ms": 25, "text": "overload"}})"));
  ASSERT_TRUE(host);
  Recorder rec;
  auto stream = play_output(*host, 1, config(2, 48000, 480), rec);
  ASSERT_TRUE(host->advance(100ms).has_value());
  ASSERT_EQ(rec.errors.size(), 1u);
  EXPECT_EQ(rec.errors[0].kind, StreamErrorKind::other);
  EXPECT_EQ(rec.errors[0].text, "overload");
  EXPECT_EQ(rec.outputs.size(), 11u);  // 0, 10, ..., 100 ms
}

}  // namespace
}  // namespace quavora::audio::testing
