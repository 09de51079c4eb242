// The PulseAudio host against a private PulseAudio daemon and a private PipeWire with pipewire-pulse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <optional>
#include <sstream>
#include <thread>

#include "quavora/platform/audio_pulse.hpp"
#include "quavora/testsupport/eventually.hpp"
#include "quavora/platform/audio_sim.hpp"
#include "quavora/testsupport/pulse_server.hpp"

namespace quavora::audio::testing {
namespace {

using testsupport::eventually;

using namespace std::chrono_literals;
using testsupport::PulseServer;
using testsupport::ServerKind;
using ::testing::HasSubstr;

const std::string kNoServerText =
    "No PulseAudio or PipeWire audio server answers (Connection refused); start one (for example with "
    "`systemctl --user start pipewire-pulse` or `pulseaudio --start`) and try again.";

class PulseHostTest : public ::testing::TestWithParam<ServerKind> {
 protected:
  void SetUp() override {
    auto started = PulseServer::start({
        PulseServer::null_sink("desk", "Desk Speakers"),
        PulseServer::null_sink("hdmi", "HDMI Output", 44'100, 2, "s16le"),
        PulseServer::sine_source("mic", "Desk Mic", 440),
        PulseServer::remap_source("headset", "Headset Microphone", "hdmi.monitor"),
        "set-default-sink desk",
        "set-default-source mic",
    }, GetParam());
    if (!started) QUAVORA_SKIP_OR_FAIL_WITHOUT_SERVER(GetParam(), started.error());
    server_ = std::move(*started);
    server_->export_client_env();
    auto opened = open_pulse_host();
    ASSERT_TRUE(opened.has_value()) << opened.error();
    host_ = std::move(*opened);
  }

  void TearDown() override {
    host_.reset();
    server_.reset();
  }

  DeviceId id(std::string_view uid) {
    auto found = host_->device_for_uid(uid);
    EXPECT_TRUE(found.has_value()) << uid << ": " << found.error();
    return found.value_or(0);
  }

  // Indexes of the loaded modules whose line in the server's listing holds `fragment`.
  std::vector<std::string> modules(const std::string& fragment) {
    std::vector<std::string> found;
    std::istringstream lines(server_->pactl({"list", "short", "modules"}).value_or(""));
    for (std::string line; std::getline(lines, line);) {
      if (line.find(fragment) != std::string::npos) found.push_back(line.substr(0, line.find('\t')));
    }
    return found;
  }

  std::unique_ptr<PulseServer> server_;
  std::unique_ptr<PulseHost> host_;
};

TEST_P(PulseHostTest, ListsSinksThenSourcesWithoutMonitors) {
  const auto devices = host_->devices();
  ASSERT_TRUE(devices.has_value()) << devices.error();
  std::vector<std::string> uids, names;
  for (const DeviceId device : *devices) {
    uids.push_back(host_->device_uid(device).value_or("?"));
    names.push_back(host_->device_name(device).value_or("?"));
  }
  EXPECT_THAT(uids, ::testing::ElementsAre("desk", "hdmi", "mic_tone", "mic", "headset"));
  EXPECT_THAT(names, ::testing::ElementsAre("Desk Speakers", "HDMI Output", "Desk Mic tone", "Desk Mic",
                                            "Headset Microphone"));
  EXPECT_EQ(host_->devices(), devices) << "ids stay with their devices";

  ASSERT_TRUE(host_->default_device(Direction::output) && host_->default_device(Direction::input));
  EXPECT_EQ(host_->device_uid(*host_->default_device(Direction::output)), "desk");
  EXPECT_EQ(host_->device_uid(*host_->default_device(Direction::input)), "mic");

  // What each server reports: PipeWire keeps every device in Float32, and its remapped sources
  // stereo at 48 kHz whatever they record.
  const bool pipewire = GetParam() == ServerKind::pipewire;
  const struct {
    const char* uid;
    Direction direction;
    SupportedStreamConfig pulseaudio, pipewire;
  } defaults[] = {
      {"desk", Direction::output, {2, 48'000, {}, SampleFormat::f32}, {2, 48'000, {}, SampleFormat::f32}},
      {"hdmi", Direction::output, {2, 44'100, {}, SampleFormat::i16}, {2, 44'100, {}, SampleFormat::f32}},
      {"mic", Direction::input, {1, 48'000, {}, SampleFormat::f32}, {2, 48'000, {}, SampleFormat::f32}},
      {"headset", Direction::input, {2, 44'100, {}, SampleFormat::i16}, {2, 48'000, {}, SampleFormat::f32}},
  };
  for (const auto& c : defaults) {
    EXPECT_EQ(host_->default_config(id(c.uid), c.direction), pipewire ? c.pipewire : c.pulseaudio) << c.uid;
    const Direction other = c.direction == Direction::input ? Direction::output : Direction::input;
    EXPECT_FALSE(host_->default_config(id(c.uid), other).has_value()) << c.uid;
    EXPECT_EQ(host_->supported_configs(id(c.uid), other), std::vector<SupportedConfigRange>{}) << c.uid;
  }
  // The device's own format at its rate, then Float32 at any rate the server converts to.
  EXPECT_EQ(host_->supported_configs(id("hdmi"), Direction::output),
            pipewire ? (std::vector<SupportedConfigRange>{{2, 1, 384'000, {}, SampleFormat::f32}})
                     : (std::vector<SupportedConfigRange>{{2, 44'100, 44'100, {}, SampleFormat::i16},
                                                          {2, 1, 384'000, {}, SampleFormat::f32}}));
  EXPECT_EQ(host_->supported_configs(id("mic"), Direction::input),
            (std::vector<SupportedConfigRange>{{std::uint16_t(pipewire ? 2 : 1), 1, 384'000, {}, SampleFormat::f32}}));

  const auto monitor = host_->device_for_uid("desk.monitor");
  ASSERT_FALSE(monitor.has_value());
  EXPECT_EQ(monitor.error(), "No audio device has the UID \"desk.monitor\".");
  EXPECT_EQ(host_->device_name(999).error(), kDeviceNotAvailableText);
}

TEST_P(PulseHostTest, SetDefaultDeviceRoundTrip) {
  ASSERT_TRUE(host_->set_default_device(Direction::input, id("headset")).has_value());
  ASSERT_TRUE(host_->set_default_device(Direction::output, id("hdmi")).has_value());
  EXPECT_EQ(host_->default_device(Direction::input), id("headset"));
  EXPECT_EQ(host_->default_device(Direction::output), id("hdmi"));
  EXPECT_EQ(server_->pactl({"get-default-source"}), "headset\n");
  EXPECT_EQ(server_->pactl({"get-default-sink"}), "hdmi\n");

  const auto not_a_microphone = host_->set_default_device(Direction::input, id("desk"));
  ASSERT_FALSE(not_a_microphone.has_value());
  EXPECT_EQ(not_a_microphone.error(), kInvalidArgumentText);
  const auto unknown = host_->set_default_device(Direction::input, 999);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), kDeviceNotAvailableText);

  ASSERT_TRUE(host_->set_default_device(Direction::input, id("mic")).has_value());
  EXPECT_EQ(server_->pactl({"get-default-source"}), "mic\n");
  // A sink's monitor chosen elsewhere is no microphone of the host.
  ASSERT_TRUE(server_->pactl({"set-default-source", "desk.monitor"}).has_value());
  // PipeWire's session manager applies the choice a moment later.
  ASSERT_TRUE(eventually([&] { return !host_->default_device(Direction::input).has_value(); }));
  EXPECT_EQ(host_->default_device(Direction::input).error(), "There is no default input device.");
}

// What a stream's callbacks saw; shared with them.
struct Recorded {
  std::mutex mutex;
  std::vector<float> samples;  // channel 0
  std::optional<std::chrono::steady_clock::time_point> first_at, full_at;  // first data; `full` frames in
  std::size_t full = 0;
  std::atomic<int> calls{0};
  std::atomic<int> errors{0};
  std::atomic<bool> stamps_ok{true};
  std::atomic<std::int64_t> latency_ns{0};
  std::atomic<std::size_t> fewest_frames{~std::size_t{0}};
  StreamError last_error;
};

TEST_P(PulseHostTest, StreamsCarryFloat32AtTheAskedLatency) {
  ASSERT_TRUE(server_->pactl({"load-module", "module-null-sink", "sink_name=loop"}).has_value());
  ASSERT_TRUE(server_->pactl({"load-module", "module-remap-source", "source_name=loop_in", "master=loop.monitor"})
                  .has_value());
  const StreamConfig config{2, 48'000, BufferSize::fixed(480), SampleFormat::f32};

  auto played = std::make_shared<Recorded>();
  std::int64_t frame = 0;
  // PipeWire's streams run in its graph, which keeps no buffer to carry a short write.
  const bool buffered = GetParam() == ServerKind::pulseaudio;
  auto output = host_->build_output_stream(
      id("loop"), config,
      [played, frame, buffered](std::span<float> buffer, const OutputTimestamps& stamps) mutable {
        if (!stamps.callback || !stamps.playback || *stamps.playback < *stamps.callback) played->stamps_ok = false;
        if (stamps.callback && stamps.playback) played->latency_ns = (*stamps.playback - *stamps.callback).count();
        played->fewest_frames = std::min(played->fewest_frames.load(), buffer.size() / 2);
        // Every other call writes only part of its buffer, every fourth nothing: the stream must
        // go on with the rest, without a gap and without stalling.
        if ((stamps.frames_written != nullptr) != buffered) {
          played->stamps_ok = false;
        } else if (buffered && played->calls % 2 == 1) {
          *stamps.frames_written = played->calls % 4 == 1 ? 0 : buffer.size() / 4;
          buffer = buffer.first(*stamps.frames_written * 2);
        }
        for (std::size_t i = 0; i + 1 < buffer.size(); i += 2, ++frame) {
          buffer[i] = buffer[i + 1] =
              0.25f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(frame) / 48'000));
        }
        ++played->calls;
      },
      [played](const StreamError&) { ++played->errors; });
  ASSERT_TRUE(output.has_value()) << output.error();

  // The recording asks for far less, which must not make a graph run cycles under 5 ms.
  auto heard = std::make_shared<Recorded>();
  auto input = host_->build_input_stream(
      id("loop_in"), StreamConfig{2, 48'000, BufferSize::fixed(64), SampleFormat::f32},
      [heard](std::span<const float> buffer, const InputTimestamps& stamps) {
        if (!stamps.callback || (stamps.capture && *stamps.capture > *stamps.callback)) heard->stamps_ok = false;
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(heard->mutex);
        for (std::size_t i = 0; i < buffer.size(); i += 2) heard->samples.push_back(buffer[i]);
        if (!heard->first_at) heard->first_at = now;
        if (!heard->full_at && heard->samples.size() >= heard->full) heard->full_at = now;
        ++heard->calls;
      },
      [heard](const StreamError&) { ++heard->errors; });
  ASSERT_TRUE(input.has_value()) << input.error();
  EXPECT_EQ(played->calls, 0) << "no data before play()";

  // A null sink that no stream has asked for a latency renders two seconds ahead, and PulseAudio's
  // keeps to that when a stream then asks for less: the loop would carry nothing for up to two
  // seconds. Resumed now, it runs at the streams' latency from their first frame, as a desktop
  // server's sink does when it wakes from idle.
  if (GetParam() == ServerKind::pulseaudio) {
    ASSERT_TRUE(server_->pactl({"suspend-sink", "loop", "1"}).has_value());
    ASSERT_TRUE(server_->pactl({"suspend-sink", "loop", "0"}).has_value());
  }
  constexpr std::size_t kFrames = 48'000;
  heard->full = kFrames;
  ASSERT_TRUE((*output)->play().has_value());
  const auto recording_from = std::chrono::steady_clock::now();
  ASSERT_TRUE((*input)->play().has_value());
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(heard->mutex);
    return heard->samples.size() >= kFrames;
  }));
  const std::uint64_t underruns = (*output)->underruns();
  input->reset();
  output->reset();
  const int calls_at_end = played->calls;

  // What the streams did, for every failure below: the grants are in the log above.
  std::lock_guard lock(heard->mutex);
  const auto ms = [&](std::chrono::steady_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at - recording_from).count();
  };
  std::ostringstream seen;
  seen << "first recorded frame after " << ms(*heard->first_at) << " ms, " << kFrames << " frames after "
       << ms(*heard->full_at) << " ms; " << underruns
       << " under-runs of the playback; silent 10 ms windows of the recording:";
  std::size_t silent = 0;
  for (std::size_t start = 0; start + 480 <= heard->samples.size(); start += 480) {
    const auto window = std::span(heard->samples).subspan(start, 480);
    if (std::ranges::all_of(window, [](float x) { return x == 0.0f; }) && ++silent <= 40) {
      seen << " at " << start / 48 << " ms";
    }
  }
  seen << (silent > 40 ? " …" : "") << " (" << silent << " in all)";

  // The loop is timed by the server's clock: the recording takes real time, from its start.
  EXPECT_GE(*heard->full_at - recording_from, 950ms) << seen.str();
  EXPECT_LT(*heard->full_at - recording_from, 2s) << seen.str();
  EXPECT_TRUE(played->stamps_ok);
  EXPECT_TRUE(heard->stamps_ok);
  EXPECT_EQ(played->errors + heard->errors, 0);
  // 10 ms were asked for: the server's default would be two seconds.
  EXPECT_LT(played->latency_ns, 200'000'000);
  if (!buffered) {
    EXPECT_GE(played->fewest_frames, 240u);
  }

  // The tone came through: its period from the median zero-crossing spacing, its level from the
  // median RMS of 10 ms windows (an under-run on a loaded machine leaves a gap that must bias
  // neither).
  const std::span<const float> tail(heard->samples.end() - 24'000, heard->samples.end());
  std::vector<double> window_rms;
  for (std::size_t start = 0; start + 480 <= tail.size(); start += 480) {
    double energy = 0.0;
    for (std::size_t i = start; i < start + 480; ++i) energy += tail[i] * tail[i];
    window_rms.push_back(std::sqrt(energy / 480.0));
  }
  std::vector<std::size_t> spacing;
  for (std::size_t i = 1, last = 0; i < tail.size(); ++i) {
    if ((tail[i - 1] < 0.0f) == (tail[i] < 0.0f)) continue;
    if (last != 0) spacing.push_back(i - last);
    last = i;
  }
  ASSERT_FALSE(spacing.empty());
  std::nth_element(spacing.begin(), spacing.begin() + static_cast<std::ptrdiff_t>(spacing.size() / 2), spacing.end());
  EXPECT_EQ(spacing[spacing.size() / 2], 24u) << seen.str();  // half a 1 kHz period at 48 kHz
  std::nth_element(window_rms.begin(), window_rms.begin() + static_cast<std::ptrdiff_t>(window_rms.size() / 2),
                   window_rms.end());
  EXPECT_NEAR(window_rms[window_rms.size() / 2], 0.25 / std::numbers::sqrt2, 0.03) << seen.str();
  // Destroyed streams call nothing more.
  ASSERT_TRUE(host_->devices().has_value());
  EXPECT_EQ(played->calls, calls_at_end);
}

TEST_P(PulseHostTest, RemovedDeviceEndsItsStreamsOnce) {
  const auto module = server_->pactl({"load-module", "module-null-sink", "sink_name=usb",
                                      "sink_properties=device.description=USB"});
  ASSERT_TRUE(module.has_value()) << module.error();
  ASSERT_TRUE(server_->pactl({"load-module", "module-remap-source", "source_name=usb_in", "master=usb.monitor"})
                  .has_value());
  const StreamConfig stereo{2, 48'000, BufferSize::fixed(256), SampleFormat::f32};

  auto state = std::make_shared<Recorded>();
  const auto on_error = [state](const StreamError& error) {
    state->last_error = error;
    ++state->errors;
  };
  auto playing = host_->build_output_stream(
      id("usb"), stereo, [](std::span<float>, const OutputTimestamps&) {}, on_error);
  auto recording = host_->build_input_stream(
      id("usb_in"), stereo, [](std::span<const float>, const InputTimestamps&) {}, on_error);
  auto idle = host_->build_output_stream(
      id("usb"), stereo, [](std::span<float>, const OutputTimestamps&) {}, on_error);
  ASSERT_TRUE(playing && recording && idle);
  ASSERT_TRUE((*playing)->play().has_value());
  ASSERT_TRUE((*recording)->play().has_value());
  const DeviceId usb = id("usb");

  ASSERT_TRUE(server_->pactl({"unload-module", module->substr(0, module->find('\n'))}).has_value());
  // PulseAudio removes the source that recorded the sink's monitor with it; PipeWire keeps it.
  const int lost = GetParam() == ServerKind::pipewire ? 1 : 2;
  ASSERT_TRUE(eventually([&] { return state->errors >= lost; }));
  EXPECT_EQ(state->last_error.kind, StreamErrorKind::device_lost);
  EXPECT_EQ(state->last_error.text, kDeviceNotAvailableText);
  // On PipeWire the idle stream has a connection of its own: play() learns of the removal first.
  const auto replayed = (*idle)->play();
  ASSERT_FALSE(replayed.has_value()) << "an idle stream on a removed device starts";
  EXPECT_EQ(replayed.error(), kDeviceNotAvailableText);
  const auto rebuilt = host_->build_output_stream(usb, stereo, nullptr, nullptr);
  ASSERT_FALSE(rebuilt.has_value());
  EXPECT_EQ(rebuilt.error(), kDeviceNotAvailableText);
  ASSERT_TRUE(host_->devices().has_value());
  EXPECT_EQ(state->errors, lost) << "once per playing stream, none for the idle one";
}

TEST_P(PulseHostTest, VirtualMicrophonePairCreatedOnceAndRemoved) {
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(ensure_virtual_microphone().has_value());
  }
  EXPECT_EQ(modules("module-null-sink\tsink_name=Quavora_UID").size(), 1u);
  EXPECT_EQ(modules("module-remap-source\tsource_name=Quavora_2_UID").size(), 1u);
  EXPECT_EQ(host_->device_name(id("Quavora_UID")), "Voice Changer Output");
  EXPECT_EQ(host_->device_name(id("Quavora_2_UID")), "Quavora Mic");
  EXPECT_EQ(host_->default_config(id("Quavora_UID"), Direction::output),
            (SupportedStreamConfig{2, 48'000, {}, SampleFormat::f32}));
  if (GetParam() == ServerKind::pulseaudio) {  // PipeWire does not show a remapped source's master
    EXPECT_THAT(server_->pactl({"list", "sources"}).value_or(""),
                HasSubstr("device.master_device = \"Quavora_UID.monitor\""));
  }

  // A pair missing its microphone gets only the microphone back.
  const auto mic = modules("source_name=Quavora_2_UID");
  ASSERT_EQ(mic.size(), 1u);
  ASSERT_TRUE(server_->pactl({"unload-module", mic[0]}).has_value());
  ASSERT_TRUE(ensure_virtual_microphone().has_value());
  EXPECT_EQ(modules("sink_name=Quavora_UID").size(), 1u);
  EXPECT_EQ(modules("source_name=Quavora_2_UID").size(), 1u);

  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(remove_virtual_microphone().has_value());
  }
  EXPECT_EQ(modules("Quavora").size(), 0u);
  EXPECT_FALSE(host_->device_for_uid("Quavora_UID").has_value());
  EXPECT_EQ(ensure_virtual_microphone("unix:/nonexistent/native").error(), kNoServerText);
}

TEST_P(PulseHostTest, WatchSignalsDeviceAndDefaultChangesOnly) {
  // The set-up's default sink in force first: PipeWire's session manager may apply it only later,
  // or keep its own choice when it met the sink after the request.
  ASSERT_TRUE(eventually([&] {
    if (host_->default_device(Direction::output) == id("desk")) return true;
    (void)server_->pactl({"set-default-sink", "desk"});
    return false;
  }));
  std::mutex mutex;
  std::condition_variable changed;
  int signals = 0;
  auto watch = host_->watch_devices([&] {
    std::lock_guard lock(mutex);
    ++signals;
    changed.notify_all();
  });
  ASSERT_TRUE(watch.has_value()) << watch.error();
  const auto wait_for = [&](int at_least, std::chrono::seconds limit = 10s) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, limit, [&] { return signals >= at_least; });
    return signals;
  };

  // Events arrive in order: had the volume change signalled, the default change would make two.
  ASSERT_TRUE(server_->pactl({"set-sink-volume", "desk", "50%"}).has_value());
  ASSERT_TRUE(server_->pactl({"set-default-sink", "hdmi"}).has_value());
  // PipeWire's server once told the watch nothing of the change in 10 s, on a loaded machine, yet
  // went on to tell it of the devices below. There a change to the other sink is a second chance.
  const bool pipewire = GetParam() == ServerKind::pipewire;
  if (const int first = wait_for(1, pipewire ? 5s : 10s); first == 0 && pipewire) {
    const bool on_hdmi = host_->default_device(Direction::output) == id("hdmi");
    ASSERT_TRUE(server_->pactl({"set-default-sink", on_hdmi ? "desk" : "hdmi"}).has_value());
    EXPECT_GE(wait_for(1), 1);
  } else {
    EXPECT_EQ(first, 1);
  }
  const auto module = server_->pactl({"load-module", "module-null-sink", "sink_name=dock"});
  ASSERT_TRUE(module.has_value());
  const int added = wait_for(2);
  EXPECT_GE(added, 2);
  ASSERT_TRUE(server_->pactl({"unload-module", module->substr(0, module->find('\n'))}).has_value());
  EXPECT_GT(wait_for(added + 1), added);

  watch->reset();
  const int before = signals;
  ASSERT_TRUE(server_->pactl({"set-default-sink", "desk"}).has_value());
  ASSERT_TRUE(host_->devices().has_value());
  EXPECT_EQ(signals, before) << "a destroyed watch signals nothing";
}

TEST_P(PulseHostTest, DefaultHostFollowsTheEnvironment) {
  const auto is_simulated = [](const std::expected<std::unique_ptr<AudioHost>, std::string>& host) {
    return host && dynamic_cast<SimulatedHost*>(host->get()) != nullptr;
  };
  auto pulse = default_host();
  ASSERT_TRUE(pulse.has_value()) << pulse.error();
  EXPECT_NE(dynamic_cast<PulseHost*>(pulse->get()), nullptr);
  EXPECT_EQ((*pulse)->device_name(*(*pulse)->device_for_uid("mic")), "Desk Mic");

  ::setenv("QUAVORA_AUDIO", "sim", 1);
  auto builtin = default_host();
  EXPECT_TRUE(is_simulated(builtin));
  EXPECT_TRUE(builtin && (*builtin)->device_for_uid("Quavora_2_UID").has_value());
  ::setenv("QUAVORA_AUDIO", "pulse", 1);
  ::setenv("QUAVORA_AUDIO_SIM", R"([{"name": "Described", "input": {}}])", 1);
  auto described = default_host();
  EXPECT_TRUE(is_simulated(described));
  EXPECT_TRUE(described && (*described)->device_for_uid("Described").has_value());
  ::unsetenv("QUAVORA_AUDIO_SIM");
  EXPECT_FALSE(is_simulated(default_host()));

  // No server: the reason, never simulated devices in its place.
  ::setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
  auto none = default_host();
  ::unsetenv("QUAVORA_AUDIO");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), kNoServerText);
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseHostTest, ::testing::Values(ServerKind::pulseaudio, ServerKind::pipewire),
                         [](const auto& info) { return testsupport::server_kind_name(info.param); });

}  // namespace
}  // namespace quavora::audio::testing
