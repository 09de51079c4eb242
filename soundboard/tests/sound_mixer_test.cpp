#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "mixer_rig.hpp"

namespace quavora::soundboard {
namespace {

using namespace std::chrono_literals;
using testing::make_sound;

// A registry on a clock the test moves.
struct Registry {
  std::chrono::steady_clock::time_point now{1000s};
  SoundMixer mixer{[this] { return now; }};

  PlayOutcome play(const char* id, const SoundHandle& sound, RetriggerMode retrigger = RetriggerMode::restart,
                   bool loop = false) {
    return mixer.play(PlayRequest{.sound_id = id, .sound = sound, .retrigger = retrigger, .loop = loop});
  }
  std::vector<std::uint64_t> playing() {
    std::vector<std::uint64_t> ids;
    for (const PlayRecord& record : mixer.current_plays()) ids.push_back(record.play_id);
    return ids;
  }
};

// Applies the commands waiting for an output without advancing it.
void take(OutputMixer& output) {
  std::vector<float> none;
  render_mix(output, none, 1);
}

struct Heard {
  std::uint64_t play_id;
  bool stopping;
};
std::vector<Heard> heard(const OutputMixer& output) {
  std::vector<Heard> out;
  for (const MixerVoice& voice : output.voices()) {
    if (voice.state != MixerVoice::State::empty) out.push_back({voice.play_id, voice.stopping});
  }
  return out;
}
bool operator==(const Heard& a, const Heard& b) { return a.play_id == b.play_id && a.stopping == b.stopping; }

const SoundHandle kTenSeconds = make_sound(std::vector<float>(480000, 0.1f));
const SoundHandle kOneSecond = make_sound(std::vector<float>(48000, 0.1f));

TEST(SoundMixer, PlayIdsRetriggerAndTheEightPlayLimit) {
  Registry r;
  auto output = r.mixer.register_output(OutputRole::output, 48000);
  EXPECT_EQ(r.play("a", kTenSeconds).play_id, 1u);
  r.mixer.clear();
  EXPECT_TRUE(r.playing().empty());  // at once, while the output still fades out
  EXPECT_EQ(r.play("a", kTenSeconds).play_id, 2u);

  // Restart stops the old play of the sound and starts a new one.
  EXPECT_EQ(r.play("a", kTenSeconds).play_id, 3u);
  take(*output);
  EXPECT_EQ(heard(*output), (std::vector<Heard>{{1, true}, {2, true}, {3, false}}));

  // Overlap keeps it; toggle stops every play of the sound, then starts it again.
  EXPECT_EQ(r.play("a", kTenSeconds, RetriggerMode::overlap).play_id, 4u);
  const PlayOutcome toggled = r.play("a", kTenSeconds, RetriggerMode::toggle);
  EXPECT_TRUE(toggled.stopped);
  EXPECT_FALSE(toggled.play_id.has_value());
  EXPECT_TRUE(r.playing().empty());
  EXPECT_EQ(r.play("a", kTenSeconds, RetriggerMode::toggle).play_id, 5u);

  // The ninth play stops the oldest first.
  for (const char* id : {"b", "c", "d", "e", "f", "g", "h"}) r.play(id, kTenSeconds);
  EXPECT_EQ(r.playing(), (std::vector<std::uint64_t>{5, 6, 7, 8, 9, 10, 11, 12}));
  r.play("i", kTenSeconds);
  EXPECT_EQ(r.playing(), (std::vector<std::uint64_t>{6, 7, 8, 9, 10, 11, 12, 13}));

  r.mixer.stop_plays_of_sound("c");
  r.mixer.stop_play(12);
  EXPECT_EQ(r.playing(), (std::vector<std::uint64_t>{6, 8, 9, 10, 11, 13}));
}

TEST(SoundMixer, OutputsOpenedLaterJoinRunningPlays) {
  Registry r;
  auto nothing_running = r.mixer.register_output(OutputRole::output, 48000);
  take(*nothing_running);
  EXPECT_TRUE(heard(*nothing_running).empty());

  r.play("long", kTenSeconds);
  r.play("loop", kOneSecond, RetriggerMode::restart, true);
  r.play("short", kOneSecond);
  r.now += 2500ms;
  auto monitor = r.mixer.register_output(OutputRole::monitor, 48000);
  take(*monitor);
  const auto& voices = monitor->voices();
  ASSERT_EQ(heard(*monitor), (std::vector<Heard>{{1, false}, {2, false}}));  // the short sound has ended
  EXPECT_DOUBLE_EQ(voices[0].position, 120000.0);
  EXPECT_DOUBLE_EQ(voices[1].position, 24000.0);
  for (const std::size_t slot : {0u, 1u}) {
    EXPECT_EQ(voices[slot].state, MixerVoice::State::fading_in);
    EXPECT_FLOAT_EQ(voices[slot].level, 1.0f / 384.0f);
  }
}

TEST(SoundMixer, OpenOutputCountLeavesPreviewOut) {
  Registry r;
  const auto count = [&] { return r.mixer.levels()->open_outputs.load(); };
  auto preview = r.mixer.register_output(OutputRole::preview, 48000);
  EXPECT_EQ(count(), 0u);
  auto output = r.mixer.register_output(OutputRole::output, 44100);
  auto monitor = r.mixer.register_output(OutputRole::monitor, 48000);
  EXPECT_EQ(count(), 2u);
  monitor.reset();
  preview.reset();
  EXPECT_EQ(count(), 1u);
}

// An output whose channel is full misses a play; the others still get it, and an output that
// is gone leaves the list on the next send.
TEST(SoundMixer, FullChannelMissesOneCommand) {
  Registry r;
  auto busy = r.mixer.register_output(OutputRole::output, 48000);
  auto ready = r.mixer.register_output(OutputRole::output, 48000);
  auto gone = r.mixer.register_output(OutputRole::output, 48000);
  gone.reset();
  for (std::size_t i = 0; i < kCommandSlots; ++i) r.mixer.stop_play(999);
  take(*ready);
  const auto play_id = r.play("a", kTenSeconds).play_id;
  take(*busy);
  take(*ready);
  EXPECT_TRUE(heard(*busy).empty());
  EXPECT_EQ(heard(*ready), (std::vector<Heard>{{*play_id, false}}));
}

// Plays whose end has passed are forgotten with their sounds, so the registry does not keep a
// sound alive after it played.
TEST(SoundMixer, PruningReleasesTheSoundsOfEndedPlays) {
  Registry r;
  const SoundHandle sound = make_sound(std::vector<float>(4800, 0.1f));
  r.play("blip", sound);
  EXPECT_EQ(sound.use_count(), 2);
  r.now += 99ms;
  EXPECT_EQ(r.playing().size(), 1u);
  r.now += 1ms;
  EXPECT_TRUE(r.playing().empty());
  EXPECT_EQ(sound.use_count(), 1);
}

TEST(SoundMixer, ReleasedSoundsAreFreedByTheDrain) {
  Registry r;
  const SoundHandle sound = make_sound(std::vector<float>(10, 0.1f));
  auto output = r.mixer.register_output(OutputRole::output, 48000);
  r.play("blip", sound);
  r.now += 1s;
  r.playing();  // prunes the record and its entry
  std::vector<float> buffer(64, 0.0f);
  render_mix(*output, buffer, 1);  // plays to the end and hands the sound back
  EXPECT_EQ(sound.use_count(), 2);
  r.mixer.drain_released_sounds();
  EXPECT_EQ(sound.use_count(), 1);
}

}  // namespace
}  // namespace quavora::soundboard
