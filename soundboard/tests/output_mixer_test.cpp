#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "mixer_rig.hpp"

namespace quavora::soundboard {
namespace {

using testing::make_sound;
using testing::Rig;

constexpr float kFade48k = 1.0f / 384.0f;  // 8 ms at 48 kHz

TEST(RenderMix, IdleMixerLeavesTheBufferUntouched) {
  Rig rig;
  const std::vector<float> voice{0.95f, -3.0f, std::numeric_limits<float>::quiet_NaN(), 0.2f};
  const auto out = rig.render(voice, 2);
  for (std::size_t i = 0; i < voice.size(); ++i) {
    EXPECT_EQ(std::memcmp(&out[i], &voice[i], sizeof(float)), 0) << i;
  }
}

TEST(RenderMix, At48kHzSamplesAreCopiedToEveryChannel) {
  Rig rig;
  const std::vector<float> samples{0.1f, -0.2f, 0.3f, 0.05f};
  rig.play(make_sound(samples), 1);
  const auto out = rig.render(std::vector<float>(12, 0.0f), 2);
  const std::vector<float> expected{0.1f, 0.1f, -0.2f, -0.2f, 0.3f, 0.3f, 0.05f, 0.05f, 0, 0, 0, 0};
  EXPECT_EQ(out, expected);
  // A non-looping sound ends at its last sample, without a fade, and is handed back.
  EXPECT_EQ(rig.mixer->voices()[0].state, MixerVoice::State::empty);
  EXPECT_EQ(rig.released(), 1u);
}

TEST(RenderMix, StartPositionDecidesTheFadeIn) {
  const std::vector<float> ones(2000, 0.5f);
  struct Case {
    double start;
    std::size_t full_from;  // first frame at full level
  };
  for (const Case c : {Case{0.0, 0}, Case{1.0, 383}, Case{250.0, 383}}) {
    Rig rig;
    rig.play(make_sound(ones), 1, MicMode::mix, c.start);
    const auto out = rig.render_silence(600);
    for (std::size_t f = 0; f < out.size(); ++f) {
      const float level = f >= c.full_from ? 1.0f : kFade48k * static_cast<float>(f + 1);
      ASSERT_NEAR(out[f], 0.5f * level, 1e-5f) << c.start << " at " << f;
    }
  }
}

TEST(RenderMix, StopFadesOutOver8msThenFreesTheSlot) {
  Rig rig;
  rig.play(make_sound(std::vector<float>(48000, 0.5f)), 7, MicMode::mix, 0.0, true);
  rig.render_silence(100);
  rig.stop(7);
  const auto out = rig.render_silence(500);
  EXPECT_NEAR(out[0], 0.5f, 1e-6f);
  EXPECT_NEAR(out[192], 0.25f, 1e-3f);
  EXPECT_NEAR(out[384], 0.0f, 1e-5f);
  EXPECT_EQ(out[386], 0.0f);
  EXPECT_EQ(rig.mixer->voices()[0].state, MixerVoice::State::empty);
  EXPECT_EQ(rig.released(), 1u);
}

TEST(RenderMix, ThirteenthPlayReplacesTheSmallestPlayIdAtOnce) {
  Rig rig;
  const auto sound = make_sound(std::vector<float>(1000, 0.01f));
  const std::uint64_t ids[] = {40, 31, 52, 17, 60, 29, 44, 17, 90, 71, 33, 25};  // 17 twice: slots 3 and 7
  for (const std::uint64_t id : ids) rig.play(sound, id);
  rig.render_silence(1);
  rig.play(sound, 100);
  rig.render_silence(1);
  EXPECT_EQ(rig.mixer->voices()[3].play_id, 100u);
  EXPECT_EQ(rig.mixer->voices()[3].level, 1.0f);
  EXPECT_EQ(rig.mixer->voices()[7].play_id, 17u);
  EXPECT_EQ(rig.released(), 1u);
}

TEST(RenderMix, PreviewOutputsTakeOnlyPreviewPlays) {
  const auto sound = make_sound(std::vector<float>(100, 0.25f));
  struct Case {
    OutputRole role;
    bool preview;
    bool heard;
  };
  const Case cases[] = {{OutputRole::preview, false, false}, {OutputRole::preview, true, true},
                        {OutputRole::output, true, true},    {OutputRole::monitor, false, true},
                        {OutputRole::monitor, true, true}};
  for (const Case& c : cases) {
    Rig rig(48000, c.role);
    rig.play(sound, 1, MicMode::mix, 0.0, false, c.preview);
    EXPECT_EQ(rig.render_silence(4)[0], c.heard ? 0.25f : 0.0f) << int(c.role) << c.preview;
    EXPECT_EQ(rig.released(), c.heard ? 0u : 1u);
  }
}

// The voice in the buffer under a playing sound: the duck gain follows a 10 ms time constant down
// and 150 ms back up once the sound stops.
TEST(RenderMix, MicModesDuckOrReplaceTheVoice) {
  const auto quiet = make_sound(std::vector<float>(96000, 0.0f));
  struct Case {
    std::vector<MicMode> modes;
    float target;
  };
  const Case cases[] = {{{MicMode::mix}, 1.0f},
                        {{MicMode::duck}, 0.178f},
                        {{MicMode::replace}, 0.0f},
                        {{MicMode::mix, MicMode::duck}, 0.178f}};
  const float e = std::exp(-1.0f);
  for (const Case& c : cases) {
    Rig rig;
    for (std::size_t i = 0; i < c.modes.size(); ++i) rig.play(quiet, i + 1, c.modes[i], 0.0, true);
    const auto ducked = rig.render(std::vector<float>(480, 0.5f));  // 10 ms
    const float after_10ms = c.target + (1.0f - c.target) * e;
    EXPECT_NEAR(rig.mixer->duck_gain(), c.target == 1.0f ? 1.0f : after_10ms, 2e-3f);
    EXPECT_NEAR(ducked.back(), 0.5f * rig.mixer->duck_gain(), 1e-6f);
    rig.render(std::vector<float>(4800, 0.5f));  // settles on the target
    EXPECT_EQ(rig.mixer->duck_gain(), c.target);

    for (std::size_t i = 0; i < c.modes.size(); ++i) rig.stop(i + 1);
    rig.render(std::vector<float>(7200, 0.5f));  // 150 ms
    EXPECT_NEAR(rig.mixer->duck_gain(), c.target == 1.0f ? 1.0f : 1.0f - (1.0f - c.target) * e, 2e-3f);
  }
}

TEST(RenderMix, LoopsWrapAndInterpolateAcrossTheLoopPoint) {
  {
    Rig rig;
    rig.play(make_sound({0.1f, 0.2f, 0.3f}), 1, MicMode::mix, 0.0, true);
    EXPECT_EQ(rig.render_silence(7), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.1f, 0.2f, 0.3f, 0.1f}));
  }
  // One period of a sine looped and read at 44.1 kHz is the same sine at 48/44.1 times the step,
  // also across the loop point.
  std::vector<float> period(48);
  for (std::size_t i = 0; i < period.size(); ++i) period[i] = 0.5f * float(std::sin(2 * std::numbers::pi * double(i) / 48.0));
  Rig rig(44100);
  rig.play(make_sound(period), 1, MicMode::mix, 0.0, true);
  const auto out = rig.render_silence(200);
  const double step = 48000.0 / 44100.0;
  for (std::size_t f = 0; f < out.size(); ++f) {
    ASSERT_NEAR(out[f], 0.5 * std::sin(2 * std::numbers::pi * double(f) * step / 48.0), 2e-3) << f;
  }
}

TEST(RenderMix, SoftClipAboveTheKnee) {
  Rig rig;
  rig.play(make_sound(std::vector<float>(100, 0.0f)), 1);
  const auto out = rig.render({1.0f, 2.0f, 5.0f, -0.5f, 0.891f, -1.0f});
  EXPECT_NEAR(out[0], 0.974f, 5e-4f);
  EXPECT_EQ(out[1], 1.0f);
  EXPECT_EQ(out[2], 1.0f);
  EXPECT_EQ(out[3], -0.5f);
  EXPECT_EQ(out[4], 0.891f);
  EXPECT_NEAR(out[5], -0.974f, 5e-4f);
}

TEST(RenderMix, VolumeGlidesOverTheNextBuffer) {
  Rig rig;
  rig.play(make_sound(std::vector<float>(1000, 0.2f)), 1);
  rig.render_silence(10);
  rig.levels->sound_volume = 0.5f;
  const auto out = rig.render_silence(100);
  for (std::size_t f = 0; f < out.size(); ++f) {
    ASSERT_NEAR(out[f], 0.2f * (1.0f - 0.5f * float(f + 1) / 100.0f), 1e-6f) << f;
  }
  EXPECT_NEAR(rig.render_silence(1)[0], 0.1f, 1e-7f);
}

TEST(RenderMix, OddBuffersAndRates) {
  {
    // Channels 0 counts as 1.
    Rig rig;
    rig.play(make_sound({0.25f, 0.5f}), 1);
    EXPECT_EQ(rig.render({0.0f, 0.0f, 0.0f}, 0), (std::vector<float>{0.25f, 0.5f, 0.0f}));
  }
  {
    // Shorter than a frame: left unmixed, and the sound does not advance.
    Rig rig;
    rig.play(make_sound({0.25f, 0.5f}), 1);
    EXPECT_EQ(rig.render({0.7f}, 2), (std::vector<float>{0.7f}));
    EXPECT_EQ(rig.render(std::vector<float>(4, 0.0f), 2), (std::vector<float>{0.25f, 0.25f, 0.5f, 0.5f}));
  }
  {
    // A device rate of 0 counts as 1 Hz: one read per frame jumps a second ahead.
    Rig rig(0);
    rig.play(make_sound(std::vector<float>(100, 0.25f)), 1, MicMode::duck, 1.0);
    const auto out = rig.render(std::vector<float>(4, 0.5f));
    for (const float v : out) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(rig.mixer->voices()[0].state, MixerVoice::State::empty);
  }
}

// With the release queue full the callback keeps what it lets go of, and takes new plays only
// while it has room to keep what they replace; nothing is freed on the audio thread.
TEST(RenderMix, AFullReleaseQueueNeverMakesTheCallbackFreeASound) {
  Rig rig;
  for (std::size_t i = 0; i < kReleaseSlots; ++i) {
    SoundHandle filler = make_sound({0.0f});
    ASSERT_TRUE(rig.release->try_push(filler));
  }
  std::vector<std::weak_ptr<const sounds::PreparedSound>> sounds;
  for (std::uint64_t id = 1; id <= 40; ++id) {  // 28 of them replace an earlier play
    const auto sound = make_sound(std::vector<float>(64, 0.01f));
    sounds.push_back(sound);
    rig.play(sound, id);
  }
  rig.render_silence(8);
  rig.render_silence(100);  // every voice ends
  for (std::size_t i = 0; i < sounds.size(); ++i) EXPECT_FALSE(sounds[i].expired()) << "play " << i + 1;

  // Once the queue is drained the kept handles go back and the held plays are taken.
  for (int round = 0; round < 10; ++round) {
    rig.released();
    rig.render_silence(100);
  }
  rig.released();
  for (std::size_t i = 0; i < sounds.size(); ++i) EXPECT_TRUE(sounds[i].expired()) << "play " << i + 1;
}

TEST(RenderMix, DestroyingTheMixerHandsSoundsBackAndClosesItsChannel) {
  Rig rig;
  rig.levels->open_outputs = 1;
  rig.play(make_sound(std::vector<float>(100, 0.1f)), 1);
  rig.render_silence(1);
  rig.mixer.reset();
  EXPECT_EQ(rig.levels->open_outputs, 0u);
  EXPECT_EQ(rig.released(), 1u);
  EXPECT_FALSE(rig.channel->open);
}

}  // namespace
}  // namespace quavora::soundboard
