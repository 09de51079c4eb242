// The effects-only pipeline end to end on simulated devices running in real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <cmath>
#include <thread>

#include "audio/effects_owner.hpp"
#include "audio/levels.hpp"
#include "audio/owner_support.hpp"
#include "audio/sounds_output.hpp"
#include "quavora/platform/audio_sim.hpp"

namespace quavora::engine {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDevices = R"([
  {"name": "Desk Mic", "input": {"channels": 1, "source": {"kind": "sine", "frequency": 440, "amplitude": 0.25}}},
  {"name": "Flaky Mic", "input": {"channels": 1, "source": {"kind": "sine", "frequency": 440, "amplitude": 0.25}},
   "faults": {"stream_error": {"after_ms": 200, "text": "unplugged"}}},
  {"name": "Out", "output": {"channels": 2, "sink": {"kind": "capture", "seconds": 10}}},
  {"name": "Monitor", "output": {"channels": 2, "sink": {"kind": "capture", "seconds": 10}}},
  {"name": "Flaky Out", "output": {"channels": 2}, "faults": {"stream_error": {"after_ms": 100, "text": "gone"}}}
])";

bool sounds_thread_running() {
  const auto names = running_thread_names();
  return std::find(names.begin(), names.end(), "quavora-sounds-output") != names.end();
}

class EffectsOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = audio::open_simulated_host(kDevices, audio::ClockKind::realtime);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    host_ = std::move(*opened);
    level_store().gate = -60.0f;  // a steady tone must not be gated
  }
  void TearDown() override {
    // An owner whose start failed is left detached; it may still be closing streams of this host.
    for (int i = 0; i < 1000 && engine_threads_running(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(engine_threads_running());
    host_.reset();
    level_store().gate = std::numeric_limits<float>::quiet_NaN();
  }

  static bool engine_threads_running() {
    const auto names = running_thread_names();
    return std::ranges::any_of(names, [](const std::string& name) {
      return name == "quavora-ostrel-effects-owner" || name == "quavora-sounds-output" ||
             name == "quavora-test-input";
    });
  }

  // Waits (bounded) until the status record satisfies `done`.
  template <class Pred>
  LiveStats wait_for(const LiveAudio& live, Pred done) {
    for (int i = 0; i < 1000; ++i) {
      auto stats = snapshot_session(live);
      if (done(stats)) return stats;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "status never reached the expected state";
    return snapshot_session(live);
  }

  std::unique_ptr<audio::SimulatedHost> host_;
};

// Dominant frequency, from the median spacing of zero crossings (so a short under-run gap on a
// loaded machine does not bias it), and RMS, of one channel of the last `seconds`.
std::pair<double, double> tone(const audio::CapturedAudio& capture, double seconds) {
  const std::size_t frames = capture.samples.size() / capture.channels;
  const std::size_t count = static_cast<std::size_t>(seconds * capture.sample_rate);
  const std::size_t first = frames > count ? frames - count : 0;
  double sum = 0.0;
  std::vector<std::size_t> crossings;
  for (std::size_t f = first; f < frames; ++f) {
    const float v = capture.samples[f * capture.channels];
    sum += v * v;
    if (f > first && (capture.samples[(f - 1) * capture.channels] < 0.0f) != (v < 0.0f)) crossings.push_back(f);
  }
  std::vector<std::size_t> spacing;
  for (std::size_t i = 1; i < crossings.size(); ++i) spacing.push_back(crossings[i] - crossings[i - 1]);
  double frequency = 0.0;
  if (!spacing.empty()) {
    std::nth_element(spacing.begin(), spacing.begin() + static_cast<std::ptrdiff_t>(spacing.size() / 2), spacing.end());
    frequency = capture.sample_rate / (2.0 * static_cast<double>(spacing[spacing.size() / 2]));
  }
  return {frequency, std::sqrt(sum / static_cast<double>(frames - first))};
}

TEST_F(EffectsOwner, CarriesTheMicrophoneToOutputAndMonitor) {
  auto live = start_effects_owner(*host_, {.input_device = "desk mic", .output_device = "Out",
                                           .monitor_device = "Monitor"});
  ASSERT_TRUE(live.has_value()) << live.error();
  const auto running = wait_for(*live, [](const LiveStats& s) { return s.chunks >= 1500; });
  EXPECT_EQ(running.state, "running");
  EXPECT_EQ(running.quality_mode, "effects");
  EXPECT_EQ(running.monitor_device, "Monitor");
  EXPECT_TRUE(running.measured_latency_ms.has_value());
  stop_live_audio(*live);

  for (const char* device : {"Out", "Monitor"}) {
    const auto captured = host_->captured(device);
    ASSERT_EQ(captured.size(), 1u) << device;
    const auto [frequency, rms] = tone(captured[0], 0.5);
    EXPECT_NEAR(frequency, 440.0, 10.0) << device;
    EXPECT_GT(rms, 0.03) << device;  // levelled toward about -22 dBFS
    EXPECT_LT(rms, 0.3) << device;
  }
}

// Power at 440 and 880 Hz (Goertzel per 20 ms window) summed over the windows of channel 0 from
// frame `from` on that hold sound, and how many did: an under-run on a loaded machine leaves
// silent windows, which are skipped.
struct OctavePowers {
  double at_440 = 0.0;
  double at_880 = 0.0;
  std::size_t windows = 0;
};
OctavePowers octave_powers(const audio::CapturedAudio& capture, std::size_t from) {
  const std::size_t frames = capture.samples.size() / capture.channels;
  const std::size_t window = capture.sample_rate / 50;
  const auto sample = [&](std::size_t frame) { return double(capture.samples[frame * capture.channels]); };
  const auto power = [&](std::size_t begin, double hz) {
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * hz / capture.sample_rate);
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::size_t f = begin; f < begin + window; ++f) {
      const double s0 = sample(f) + coefficient * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  };
  OctavePowers out;
  for (std::size_t begin = from; begin + window <= frames; begin += window) {
    double energy = 0.0;
    for (std::size_t f = begin; f < begin + window; ++f) energy += sample(f) * sample(f);
    if (energy < 1e-4 * double(window)) continue;  // RMS below 0.01
    out.at_440 += power(begin, 440.0);
    out.at_880 += power(begin, 880.0);
    ++out.windows;
  }
  return out;
}

// A 16-bit mono PCM WAV file of a tone.
std::filesystem::path write_tone_wav(std::uint32_t rate, double frequency, double seconds) {
  const auto frames = static_cast<std::uint32_t>(rate * seconds);
  std::string bytes;
  const auto u32 = [&](std::uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { bytes.append(reinterpret_cast<const char*>(&v), 2); };
  bytes += "RIFF";
  u32(36 + frames * 2);
  bytes += "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  bytes += "data";
  u32(frames * 2);
  for (std::uint32_t i = 0; i < frames; ++i)
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * frequency * i / rate))));
  const auto path = std::filesystem::temp_directory_path() / ("quavora-tone-" + std::to_string(::getpid()) + ".wav");
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The pipeline's thread runs at real-time priority where it may; a reader holding the status lock
// (and descheduled while it does) must not hold up the sound, nor an effect change or a monitor
// change sent meanwhile; the figures and the changes' fields catch up after.
TEST_F(EffectsOwner, AHeldStatusLockDoesNotHoldUpTheSound) {
  auto live = start_effects_owner(*host_, {.input_device = "Desk Mic", .output_device = "Out"});
  ASSERT_TRUE(live.has_value()) << live.error();
  const auto before = wait_for(*live, [](const LiveStats& s) { return s.chunks >= 50; }).chunks;
  auto chain = parse_preset("quiet", nlohmann::json{{"name", "Quiet"}, {"chain", nlohmann::json::array()}});
  ASSERT_TRUE(chain.has_value());
  std::future<OwnerReply> effect, monitor;
  {
    std::lock_guard held(live->status->mutex);
    effect = std::async(std::launch::async, [&] { return send_set_effect(*live, std::move(*chain)); });
    monitor = std::async(std::launch::async, [&] { return send_set_monitor(*live, "Monitor"); });
    std::this_thread::sleep_for(1s);
  }
  ASSERT_TRUE(effect.get().has_value());
  ASSERT_TRUE(monitor.get().has_value());
  const auto changed = snapshot_session(*live);
  EXPECT_EQ(changed.effect_name, "Quiet");
  EXPECT_EQ(changed.monitor_device, "Monitor");
  wait_for(*live, [&](const LiveStats& s) { return s.chunks >= before + 50; });
  const auto captured = host_->captured("Out");  // before the stop, which ends the sound
  stop_live_audio(*live);

  ASSERT_EQ(captured.size(), 1u);
  const auto& audio = captured[0];
  const std::size_t frames = audio.samples.size() / audio.channels;
  const auto loud = [&](std::size_t f) { return std::fabs(audio.samples[f * audio.channels]) >= 0.01f; };
  std::size_t first = 0;
  while (first < frames && !loud(first)) ++first;
  // The longest run of samples near zero; the 440 Hz tone passes zero every 1.1 ms.
  std::size_t longest = 0, run = 0;
  for (std::size_t f = first; f < frames; ++f) {
    run = loud(f) ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  // A thread that waited on the lock left a second of silence.
  EXPECT_LT(static_cast<double>(longest) / audio.sample_rate, 0.5) << "the sound stopped while the lock was held";
  // The monitor opened while the lock was held plays the tone too.
  const auto monitored = host_->captured("Monitor");
  ASSERT_EQ(monitored.size(), 1u);
  EXPECT_GT(monitored[0].samples.size(), 0u);
}

TEST_F(EffectsOwner, TestInputReplacesTheMicrophone) {
  const auto wav = write_tone_wav(22050, 300.0, 0.5);
  auto live = start_effects_owner(*host_, {.input_device = "no such mic", .output_device = "Out",
                                           .test_input = wav.string()});
  ASSERT_TRUE(live.has_value()) << live.error();
  wait_for(*live, [](const LiveStats& s) { return s.chunks >= 150; });  // 10 ms blocks
  stop_live_audio(*live);
  std::filesystem::remove(wav);
  const auto captured = host_->captured("Out");
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_NEAR(tone(captured[0], 0.5).first, 300.0, 10.0);

  auto missing = start_effects_owner(*host_, {.input_device = "Desk Mic", .output_device = "Out",
                                              .test_input = "/nonexistent/input.wav"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Could not read the test input /nonexistent/input.wav: No such file or directory");
}

TEST_F(EffectsOwner, AnswersEffectAndMonitorCommands) {
  auto live = start_effects_owner(*host_, {.input_device = "Desk Mic", .output_device = "Out",
                                           .monitor_device = "Monitor"});
  ASSERT_TRUE(live.has_value()) << live.error();
  auto chain = parse_preset("quiet", nlohmann::json{{"name", "Quiet"}, {"chain", nlohmann::json::array()}});
  ASSERT_TRUE(chain.has_value());
  ASSERT_TRUE(send_set_effect(*live, std::move(*chain)).has_value());
  auto stats = snapshot_session(*live);
  EXPECT_EQ(stats.effect_id, "quiet");
  EXPECT_EQ(stats.effect_name, "Quiet");

  const auto missing = send_set_monitor(*live, "Nowhere");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No output device matching \"nowhere\".");
  EXPECT_EQ(snapshot_session(*live).monitor_device, "Monitor");

  ASSERT_TRUE(send_set_monitor(*live, std::nullopt).has_value());
  stats = snapshot_session(*live);
  EXPECT_FALSE(stats.monitor_device.has_value());
  EXPECT_EQ(stats.monitor_buffered_ms, 0.0);
  stop_live_audio(*live);
  EXPECT_FALSE(live->owner.joinable());
}

// A preset shifting the microphone's 440 Hz tone up an octave, with a reverb after it, then
// switched off while running. (A pure tone has no formants to keep: keeping them would leave the
// shifted tone far quieter.)
TEST_F(EffectsOwner, PresetChangesTheSoundUntilSwitchedOff) {
  auto preset = parse_preset("octave", nlohmann::json::parse(R"({"chain": [
      {"type": "pitch", "semitones": 12, "keep_formants": false}, {"type": "reverb", "time_s": 0.6, "wet": 0.15}]})"));
  ASSERT_TRUE(preset.has_value()) << preset.error();
  auto live = start_effects_owner(*host_, {.input_device = "Desk Mic", .output_device = "Out",
                                           .effect = std::move(*preset)});
  ASSERT_TRUE(live.has_value()) << live.error();
  wait_for(*live, [](const LiveStats& s) { return s.chunks >= 600; });
  const auto shifted = host_->captured("Out");
  ASSERT_EQ(shifted.size(), 1u);
  const std::size_t switched_frames = shifted[0].samples.size() / shifted[0].channels;
  const OctavePowers up = octave_powers(shifted[0], switched_frames / 4);  // past the start
  ASSERT_GE(up.windows, 5u);
  EXPECT_GT(up.at_880, 30.0 * up.at_440);

  ASSERT_TRUE(send_set_effect(*live, std::nullopt).has_value());
  // Counted again after the switch: the device kept playing while the shifted sound was measured.
  const std::size_t switch_frame = host_->captured("Out").at(0).samples.size() / shifted[0].channels;
  const std::uint64_t switched_at = snapshot_session(*live).chunks;
  wait_for(*live, [&](const LiveStats& s) { return s.chunks >= switched_at + 600; });
  stop_live_audio(*live);
  const auto captured = host_->captured("Out");
  ASSERT_EQ(captured.size(), 1u);
  // 150 ms after the switch: past the queued output and the 25 ms crossfade.
  const OctavePowers dry = octave_powers(captured[0], switch_frame + captured[0].sample_rate * 3 / 20);
  ASSERT_GE(dry.windows, 5u);
  EXPECT_GT(dry.at_440, 30.0 * dry.at_880);
}

// A start stops the previous pipeline, then its handle goes when the new one takes its place:
// the soundboard is silenced by the stop only, not again when the handle goes.
TEST_F(EffectsOwner, AStoppedHandleLeavesTheSoundboardAlone) {
  auto live = start_effects_owner(*host_, {.input_device = "Desk Mic", .output_device = "Out"});
  ASSERT_TRUE(live.has_value()) << live.error();
  stop_live_audio(*live);
  auto& mixer = soundboard::sound_mixer();
  auto sound = std::make_shared<sounds::PreparedSound>();
  sound->samples.assign(4800, 0.1f);
  ASSERT_TRUE(mixer.play({.sound_id = "beep", .sound = sound, .loop = true}).play_id.has_value());
  *live = LiveAudio();
  EXPECT_EQ(mixer.current_plays().size(), 1u);
  mixer.clear();
}

TEST_F(EffectsOwner, DeviceLossEndsThePipelineWithItsText) {
  auto live = start_effects_owner(*host_, {.input_device = "Flaky Mic", .output_device = "Out"});
  ASSERT_TRUE(live.has_value()) << live.error();
  const auto ended = wait_for(*live, [](const LiveStats& s) { return s.state == "error"; });
  ASSERT_TRUE(ended.error.has_value());
  EXPECT_EQ(*ended.error, "The input device stopped working: unplugged. Reconnect your microphone and start again.");
  for (int i = 0; i < 500 && live->owner_running(); ++i) std::this_thread::sleep_for(10ms);
  const auto refused = send_set_monitor(*live, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Ostrel audio thread is not running: " + *ended.error);
}

TEST_F(EffectsOwner, OpenFailuresAreTheStartText) {
  struct Case {
    EffectsStartRequest request;
    std::string text;
  } cases[] = {
      {{.input_device = "Desk Mic", .output_device = "Speakers"}, "No output device matching \"speakers\"."},
      {{.input_device = "Desk Mic", .output_device = "Out", .monitor_device = "Nope"},
       "No output device matching \"nope\"."},
      {{.input_device = "Camera", .output_device = "Out"}, "No input device matching \"camera\"."},
  };
  for (auto& c : cases) {
    auto live = start_effects_owner(*host_, std::move(c.request));
    ASSERT_FALSE(live.has_value());
    EXPECT_EQ(live.error(), c.text);
  }
}

TEST_F(EffectsOwner, SoundsOutputRunsUntilTakenOrLost) {
  const auto failed = start_sounds_output(*host_, "Out", SoundsOutputMonitor{"Nope"}, OutputRole::output);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "No output device matching \"nope\".");

  auto started = start_sounds_output(*host_, "Out", SoundsOutputMonitor{"Monitor"}, OutputRole::output);
  ASSERT_TRUE(started.has_value()) << started.error();
  {
    auto& slot = sounds_output_slot();
    std::lock_guard lock(slot.mutex);
    slot.handle = std::move(*started);
    slot.output_device = "Out";
  }
  EXPECT_TRUE(sounds_thread_running());
  take_live_audio_slot();
  EXPECT_FALSE(sounds_thread_running());
  EXPECT_FALSE(sounds_output_slot().handle.has_value());
  take_live_audio_slot();  // nothing to take

  auto lost = start_sounds_output(*host_, "Flaky Out", std::nullopt, OutputRole::preview);
  ASSERT_TRUE(lost.has_value()) << lost.error();
  for (int i = 0; i < 1000 && sounds_thread_running(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(sounds_thread_running());
}

// A command whose sender stopped waiting is never applied later, and what comes back of it reaches
// the sender's side to be freed there: the test plays the owner, which answers only once the first
// command has timed out.
TEST(LiveAudioCommands, ACommandThatTimesOutIsNeverAppliedLater) {
  auto [sender, receiver] = make_channel<AudioCommand>(kCommandSlots);
  LiveAudio live;
  live.commands = std::move(sender);
  live.status = std::make_shared<LiveStatusCell>();
  live.finished = std::make_shared<std::atomic<bool>>(false);
  live.command_timeout = 100ms;
  std::promise<void> late;
  EffectsStage stage = new_effects_stage(kEffectsRate, std::nullopt);
  std::optional<OutputStage> monitor;
  std::vector<bool> delivered;  // per command: its answer found a receiver
  auto owner = NamedThread::spawn(
      "test-owner", [&, answering = late.get_future(), commands = std::move(receiver), finished = live.finished]() mutable {
        answering.wait();
        for (;;) {  // each command goes at the end of its turn, as in the owners
          auto command = commands.recv();
          if (!command || std::holds_alternative<StopCommand>(*command)) break;
          delivered.push_back(handle_owner_command(*command, stage, monitor));
        }
        finished->store(true);
      });
  ASSERT_TRUE(owner.has_value()) << owner.error();
  live.owner = std::move(*owner);
  const auto chain = [](const char* id) {
    return parse_preset(id, nlohmann::json{{"name", id}, {"chain", nlohmann::json::array()}}).value();
  };

  const auto first = send_set_effect(live, chain("late"));
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), "Timed out while changing the effect.");
  EXPECT_EQ(live.withdrawn_count(), 1u);
  late.set_value();
  ASSERT_TRUE(send_set_effect(live, chain("next")).has_value());
  ASSERT_TRUE(stage.current.has_value());
  EXPECT_EQ(stage.current->id, "next");
  // Had the first been applied, the stage would be fading out of it.
  EXPECT_TRUE(std::holds_alternative<CrossfadeFromDry>(stage.outgoing));
  EXPECT_EQ(snapshot_session(live).effect_id, "next");
  stop_live_audio(live);
  EXPECT_EQ(delivered, (std::vector<bool>{true, true}));
  EXPECT_EQ(live.withdrawn_count(), 0u);
}

}  // namespace
}  // namespace quavora::engine
