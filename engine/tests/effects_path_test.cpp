#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "effects/effects_stage.hpp"
#include "effects/level_analyzer.hpp"
#include "effects/voice_gate.hpp"

namespace quavora::engine {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::size_t kWindow = 480;  // 10 ms at 48 kHz

float db_to_amplitude(float db) { return std::pow(10.0f, db / 20.0f); }

std::vector<float> sine(std::size_t n, float amplitude, double frequency, double rate, std::size_t offset = 0) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i + offset) / rate));
  }
  return out;
}

double rms(std::span<const float> x) {
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

// ---------------------------------------------------------------------------------------------
// Leveller

TEST(LevelAnalyzer, SoftLimitsAboveKnee) {
  struct Case {
    float in;
    float out;
  };
  const Case cases[] = {
      {0.5f, 0.5f},
      {-0.94f, -0.94f},
      {0.95f, 0.94f + 0.06f * std::tanh(0.01f / 0.06f)},
      {-1.0f, -(0.94f + 0.06f * std::tanh(0.06f / 0.06f))},
      {1.2f, 0.999f},  // the tanh curve would pass 0.999
      {-50.0f, -0.999f},
  };
  // Fewer samples than a window, so the gain stays at 1.
  LevellerState state;
  std::vector<float> block;
  for (const Case& c : cases) block.push_back(c.in);
  level_analyzer(state, block);
  for (std::size_t i = 0; i < block.size(); ++i) {
    EXPECT_FLOAT_EQ(block[i], cases[i].out) << "input " << cases[i].in;
  }
  EXPECT_EQ(state.gain, 1.0f);
}

TEST(LevelAnalyzer, GainGlidesTowardClampedTargetAfterQuietFloor) {
  struct Case {
    const char* name;
    float amplitude;  // sine, after a silent floor
    float target;     // both targets lie beyond the clamp
    float rate;
  };
  const Case cases[] = {
      {"quiet sine rises to +12 dB", 0.01f, 3.981072f, 0.015266895f},
      {"loud sine falls to -6 dB", 1.2f, 0.5011872f, 0.11750311f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevellerState state;
    std::vector<float> silence(100 * kWindow, 0.0f);
    level_analyzer(state, silence);
    ASSERT_EQ(state.gain, 1.0f) << "silence stays below the -52 dB threshold";

    // 500 Hz: five whole periods per window, so every window has the same RMS.
    const std::vector<float> window = sine(kWindow, c.amplitude, 500.0, 48'000.0);
    float expected = 1.0f;
    for (int k = 0; k < 150; ++k) {
      const float before = state.gain;
      std::vector<float> block = window;
      level_analyzer(state, block);
      expected += (c.target - expected) * c.rate;
      ASSERT_NEAR(state.gain, expected, 1e-4f * c.target) << "window " << k;
      // Only ever toward the target, never past it.
      if (c.target > 1.0f) {
        ASSERT_GE(state.gain, before);
        ASSERT_LE(state.gain, c.target);
      } else {
        ASSERT_LE(state.gain, before);
        ASSERT_GE(state.gain, c.target);
      }
    }

    // Within a window the gain of the previous window end applies, linearly below the knee.
    const float gain = state.gain;
    std::vector<float> block = window;
    level_analyzer(state, block);
    for (std::size_t i = 0; i + 1 < kWindow; ++i) ASSERT_FLOAT_EQ(block[i], window[i] * gain) << i;
  }
}

TEST(LevelAnalyzer, AdjustsOnlyWhenLevelOrPeakClearsTheFloorThreshold) {
  struct Case {
    const char* name;
    float floor;  // DC level of the first 100 windows
    float probe;  // DC level of the probe windows
    float spike;  // one sample of this size in each probe window (0: none)
    bool adjusts;
  };
  const float floor45 = db_to_amplitude(-45.0f);  // threshold -35, peak rule at -25.5
  const Case cases[] = {
      {"below the -52 dB lower clamp", 0.0f, db_to_amplitude(-55.0f), 0.0f, false},
      {"above the -52 dB lower clamp", 0.0f, db_to_amplitude(-50.0f), 0.0f, true},
      {"steady floor alone", floor45, floor45, 0.0f, false},
      {"peak short of threshold + 9.5 dB", floor45, floor45, db_to_amplitude(-26.0f), false},
      {"peak past threshold + 9.5 dB", floor45, floor45, db_to_amplitude(-25.0f), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevellerState state;
    std::vector<float> floor(100 * kWindow, c.floor);
    level_analyzer(state, floor);
    ASSERT_EQ(state.gain, 1.0f);
    for (int k = 0; k < 5; ++k) {
      std::vector<float> probe(kWindow, c.probe);
      probe[kWindow / 2] = std::max(c.spike, c.probe);
      level_analyzer(state, probe);
    }
    EXPECT_EQ(state.gain != 1.0f, c.adjusts) << "gain " << state.gain;
  }
}

TEST(LevelAnalyzer, NonFiniteSamplesCountAsZero) {
  // Silence, then a quiet sine that makes the gain move; some samples zeroed.
  std::vector<float> clean(50 * kWindow, 0.0f);
  const std::vector<float> tone = sine(50 * kWindow, 0.01f, 500.0, 48'000.0);
  clean.insert(clean.end(), tone.begin(), tone.end());
  const std::size_t holes[] = {10, 4'000, 30'000, 30'001, 40'000};
  for (std::size_t i : holes) clean[i] = 0.0f;

  std::vector<float> dirty = clean;
  const float bad[] = {kNaN, kInf, -kInf, kNaN, kInf};
  for (std::size_t k = 0; k < std::size(holes); ++k) dirty[holes[k]] = bad[k];

  LevellerState a;
  LevellerState b;
  level_analyzer(a, clean);
  level_analyzer(b, dirty);
  EXPECT_GT(a.gain, 1.5f);
  EXPECT_EQ(a.gain, b.gain);
  EXPECT_EQ(a.smoothed_db, b.smoothed_db);
  for (std::size_t i = 0; i < clean.size(); ++i) ASSERT_EQ(clean[i], dirty[i]) << i;
  for (std::size_t i : holes) EXPECT_EQ(dirty[i], 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Voice gate

// Runs `dry` through the gate with an output of ones, so the output is the gain per sample.
std::vector<float> gate_gains(EffectsVoiceGate& gate, std::span<const float> dry) {
  std::vector<float> out(dry.size(), 1.0f);
  apply_voice_gate(gate, dry, out);
  return out;
}

float threshold_amplitude(float threshold_db) { return db_to_amplitude(threshold_db + 10.0f); }

TEST(EffectsVoiceGate, SilenceKeepsItClosedWithTheThresholdAtMinus50) {
  EffectsVoiceGate gate;
  const std::vector<float> silence(300 * kWindow, 0.0f);
  const std::vector<float> gains = gate_gains(gate, silence);
  EXPECT_TRUE(std::all_of(gains.begin(), gains.end(), [](float g) { return g == 0.0f; }));
  EXPECT_FLOAT_EQ(gate.open_amplitude, threshold_amplitude(-50.0f));
  EXPECT_FLOAT_EQ(min_level_history(gate), threshold_amplitude(-50.0f));
}

TEST(EffectsVoiceGate, AutomaticThresholdSitsTenDbAboveSteadyNoise) {
  struct Case {
    float noise_db;
    float threshold_db;
    bool opens;
  };
  const Case cases[] = {
      {-70.0f, -50.0f, false},  // raised to the -50 dB floor
      {-58.0f, -48.0f, false},
      {-55.0f, -45.0f, false},
      {-45.0f, -42.0f, false},  // capped at upper_db
      {-40.0f, -42.0f, true},   // steady noise above the cap opens the gate
      {-30.0f, -42.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noise_db);
    EffectsVoiceGate gate;
    const std::vector<float> noise(50 * kWindow, db_to_amplitude(c.noise_db));
    const std::vector<float> gains = gate_gains(gate, noise);
    EXPECT_NEAR(gate.open_amplitude, threshold_amplitude(c.threshold_db), 1e-3f * threshold_amplitude(c.threshold_db));
    EXPECT_EQ(gains.back() > 0.0f, c.opens);
  }
}

TEST(EffectsVoiceGate, AutomaticThresholdKeepsTheQuietestOfTheLast200Windows) {
  EffectsVoiceGate gate;
  gate_gains(gate, std::vector<float>(50 * kWindow, db_to_amplitude(-58.0f)));
  const std::vector<float> louder(kWindow, db_to_amplitude(-52.0f));
  for (int k = 0; k < 199; ++k) gate_gains(gate, louder);
  EXPECT_NEAR(gate.open_amplitude, threshold_amplitude(-48.0f), 1e-5f) << "the last -58 dB window is still held";
  gate_gains(gate, louder);
  // Oldest held level: the first louder window, smoothed to -58 + 0.3 * 6.
  EXPECT_NEAR(gate.open_amplitude, threshold_amplitude(-46.2f), 1e-5f);
  for (int k = 0; k < 60; ++k) gate_gains(gate, louder);
  EXPECT_NEAR(gate.open_amplitude, threshold_amplitude(-42.0f), 1e-5f);
}

TEST(EffectsVoiceGate, WindowPeakRuleUsesTheThresholdAfterRecordingTheWindow) {
  // Noise at -58 dB sets the threshold to -48 dB (re-arm above -38 dB). A quiet window that
  // follows pulls the floor down, so its threshold drops to -50 dB and a peak of -39 dB holds
  // the gate open, though no single sample reached the re-arm level.
  struct Case {
    float peak_db;
    bool opens;
  };
  for (const Case c : {Case{-39.0f, true}, Case{-40.5f, false}}) {
    SCOPED_TRACE(c.peak_db);
    EffectsVoiceGate gate;
    gate_gains(gate, std::vector<float>(50 * kWindow, db_to_amplitude(-58.0f)));
    ASSERT_GT(gate.open_amplitude, db_to_amplitude(c.peak_db));
    std::vector<float> window(kWindow, 0.0f);
    window[100] = db_to_amplitude(c.peak_db);
    EXPECT_EQ(gate_gains(gate, window).back() > 0.0f, c.opens);
  }
}

TEST(EffectsVoiceGate, SingleSampleOpensHoldsThenReleases) {
  EffectsVoiceGate gate;
  // The spike is the last sample of its window, so the window's own detection re-arms the
  // hold on that same sample.
  const std::size_t spike = 10 * kWindow + kWindow - 1;
  std::vector<float> dry(spike + 20'000, 0.0f);
  dry[spike] = 0.5f;
  const std::vector<float> g = gate_gains(gate, dry);

  for (std::size_t i = 0; i < spike; ++i) ASSERT_EQ(g[i], 0.0f) << i;
  EXPECT_FLOAT_EQ(g[spike], 1.0f / 144.0f);
  EXPECT_NEAR(g[spike + 71], 0.5f, 1e-4f);
  EXPECT_NEAR(g[spike + 143], 1.0f, 1e-5f);  // open within 3 ms
  const std::size_t release = spike + 14'400;
  for (std::size_t i = spike + 144; i < release; ++i) ASSERT_EQ(g[i], 1.0f) << i;
  EXPECT_FLOAT_EQ(g[release], 1.0f - 1.0f / 1920.0f);
  EXPECT_NEAR(g[release + 959], 0.5f, 1e-4f);
  EXPECT_GT(g[release + 1900], 0.0f);
  EXPECT_LT(g[release + 1919], 1e-4f);  // closed after 40 ms
  for (std::size_t i = release + 1921; i < g.size(); ++i) ASSERT_EQ(g[i], 0.0f) << i;
}

TEST(EffectsVoiceGate, FixedLevelOpensOnWindowRmsOrPeak) {
  struct Case {
    const char* name;
    float rms_db;   // DC level of the window (0 for silence)
    float peak_db;  // one sample of this level (NaN: none)
    bool opens;
  };
  const Case cases[] = {
      {"rms at -29 dB", -29.0f, kNaN, true},
      {"rms at -31 dB", -31.0f, kNaN, false},
      {"peak at -19.9 dB", -200.0f, -19.9f, true},
      {"peak at -20.5 dB", -200.0f, -20.5f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EffectsVoiceGate gate;
    configure_voice_gate(gate, -30.0f);
    std::vector<float> window(kWindow, db_to_amplitude(c.rms_db));
    if (!std::isnan(c.peak_db)) window[100] = db_to_amplitude(c.peak_db);
    const std::vector<float> g = gate_gains(gate, window);
    EXPECT_EQ(g.back() > 0.0f, c.opens);
  }
}

TEST(EffectsVoiceGate, NonFiniteDryCountsAsZeroButOutputIsScaled) {
  EffectsVoiceGate gate;
  std::vector<float> dry(3 * kWindow, 0.0f);
  dry[5] = kInf;
  dry[600] = -kInf;
  dry[900] = kNaN;
  std::vector<float> out(dry.size(), 2.0f);
  out[7] = kInf;
  apply_voice_gate(gate, dry, out);
  EXPECT_TRUE(std::isnan(out[7])) << "inf times the closed gain";
  out[7] = 0.0f;
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float y) { return y == 0.0f; }));
  EXPECT_FLOAT_EQ(gate.open_amplitude, threshold_amplitude(-50.0f));

  // Detection still works afterwards.
  std::vector<float> spike(kWindow, 0.0f);
  spike[0] = 0.5f;
  EXPECT_GT(gate_gains(gate, spike).back(), 0.0f);
}

TEST(EffectsVoiceGate, ScalesOnlyTheOverlapOfDryAndOutput) {
  EffectsVoiceGate gate;
  const std::vector<float> dry(10, 0.0f);
  std::vector<float> out(20, 1.0f);
  apply_voice_gate(gate, dry, out);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(out[i], 0.0f);
  for (std::size_t i = 10; i < 20; ++i) EXPECT_EQ(out[i], 1.0f);
  EXPECT_EQ(gate.window_count, 10u);
}

TEST(EffectsVoiceGate, ConfigureSwitchesBetweenFixedAndAutomatic) {
  EffectsVoiceGate gate;
  gate_gains(gate, std::vector<float>(20 * kWindow, db_to_amplitude(-55.0f)));  // automatic: -45

  configure_voice_gate(gate, -30.0f);
  EXPECT_TRUE(gate.fixed);
  EXPECT_EQ(gate.fixed_db, -30.0f);
  EXPECT_FLOAT_EQ(gate.open_amplitude, threshold_amplitude(-30.0f));

  configure_voice_gate(gate, -60.0f);
  EXPECT_FLOAT_EQ(gate.open_amplitude, threshold_amplitude(-60.0f));

  configure_voice_gate(gate, kNaN);
  EXPECT_FALSE(gate.fixed);
  EXPECT_NEAR(gate.open_amplitude, threshold_amplitude(-45.0f), 1e-5f) << "history kept while fixed";
}

TEST(EffectsVoiceGate, GateSettingChange) {
  struct Case {
    float configured;
    float current;
    bool changed;
  };
  const Case cases[] = {
      {kNaN, kNaN, false}, {kNaN, -30.0f, true}, {-30.0f, kNaN, true}, {-30.0f, -30.0f, false}, {-30.0f, -40.0f, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gate_setting_changed(c.configured, c.current), c.changed) << c.configured << " -> " << c.current;
  }
}

// ---------------------------------------------------------------------------------------------
// Effects stage

// A one-block chain that scales by `gain` (and reports `latency` without delaying).
class Scale : public fx::EffectBlock {
 public:
  explicit Scale(float gain) : gain_(gain) {}
  void process(std::span<float> samples) override {
    for (float& x : samples) x *= gain_;
  }

 private:
  float gain_;
};

EffectChain chain(std::string id, float gain, std::uint64_t latency = 0) {
  EffectChain c{.id = id, .name = id, .latency = latency};
  c.blocks.push_back(std::make_unique<Scale>(gain));
  return c;
}

bool has_resamplers(const EffectsStage& stage) { return stage.input_resampler || stage.output_resampler; }

TEST(EffectsStage, PassesBlocksUnchangedWithoutEffect) {
  for (std::uint64_t rate : {48'000u, 44'100u, 16'000u}) {
    SCOPED_TRACE(rate);
    EffectsStage stage = new_effects_stage(rate, std::nullopt);
    const std::vector<float> in{0.1f, -3.0f, 1.5f, 0.0f, 0.25f};
    std::vector<float> block = in;
    apply_effects(stage, block);
    EXPECT_EQ(block, in);
    EXPECT_FALSE(has_resamplers(stage));
  }
}

// Records the size of every call it gets.
class CallSizes final : public fx::EffectBlock {
 public:
  explicit CallSizes(std::vector<std::size_t>& sizes) : sizes_(sizes) {}
  void process(std::span<float> samples) override { sizes_.push_back(samples.size()); }

 private:
  std::vector<std::size_t>& sizes_;
};

TEST(EffectsStage, AppliesTheEffectInSlicesOfAtMost512) {
  std::vector<std::size_t> sizes;
  EffectChain sized = chain("half", 0.5f);
  sized.blocks.push_back(std::make_unique<CallSizes>(sizes));
  EffectsStage stage = new_effects_stage(48'000, std::move(sized));
  std::vector<float> block(2'000);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i) * 0.001f - 0.6f;
  const std::vector<float> in = block;
  apply_effects(stage, block);
  for (std::size_t i = 0; i < block.size(); ++i) ASSERT_EQ(block[i], in[i] * 0.5f) << i;
  EXPECT_EQ(sizes, (std::vector<std::size_t>{512, 512, 512, 464}));
}

TEST(EffectsStage, CrossfadeIsCosSinOverExactly1200Samples) {
  struct Case {
    const char* name;
    std::optional<float> from;  // none: the dry signal
    std::optional<float> to;
  };
  const Case cases[] = {
      {"dry to effect", std::nullopt, 0.5f},
      {"effect to effect", 2.0f, 0.5f},
      {"effect to dry", 2.0f, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EffectsStage stage = new_effects_stage(48'000, c.from ? std::optional(chain("from", *c.from)) : std::nullopt);
    set_effect_chain(stage, c.to ? std::optional(chain("to", *c.to)) : std::nullopt);
    ASSERT_TRUE(crossfade_pending(stage));
    EXPECT_EQ(std::holds_alternative<EffectChain>(stage.outgoing), c.from.has_value());

    // An input of 0.25 keeps every sum under the ceiling.
    const float old_gain = 0.25f * c.from.value_or(1.0f);
    const float new_gain = 0.25f * c.to.value_or(1.0f);
    std::vector<float> out;
    // Block ends at 1,199 and 1,200 show the moment the outgoing chain is dropped.
    const std::size_t sizes[] = {700, 499, 1, 401};
    const bool pending_after[] = {true, true, false, false};
    for (std::size_t k = 0; k < std::size(sizes); ++k) {
      std::vector<float> block(sizes[k], 0.25f);
      apply_effects(stage, block);
      out.insert(out.end(), block.begin(), block.end());
      EXPECT_EQ(crossfade_pending(stage), pending_after[k]) << "after " << out.size() << " samples";
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
      const double theta = std::min(static_cast<double>(i) / 1200.0, 1.0) * std::numbers::pi / 2.0;
      const double expected = old_gain * std::cos(theta) + new_gain * std::sin(theta);
      ASSERT_NEAR(out[i], expected, 1e-5) << i;
    }
    EXPECT_EQ(out[1200], new_gain);
  }
}

TEST(EffectsStage, SecondChangeWithinCrossfadeRestartsFromTheCurrentChain) {
  EffectsStage stage = new_effects_stage(48'000, chain("a", 2.0f));
  set_effect_chain(stage, chain("b", 0.5f));
  std::vector<float> block(600, 0.25f);
  apply_effects(stage, block);

  set_effect_chain(stage, chain("c", 0.25f));
  ASSERT_TRUE(std::holds_alternative<EffectChain>(stage.outgoing));
  EXPECT_EQ(std::get<EffectChain>(stage.outgoing).id, "b");
  EXPECT_EQ(stage.current->id, "c");
  EXPECT_EQ(stage.crossfade_position, 0u);

  block.assign(1'300, 1.0f);
  apply_effects(stage, block);
  for (std::size_t i = 0; i < block.size(); ++i) {
    const double theta = std::min(static_cast<double>(i) / 1200.0, 1.0) * std::numbers::pi / 2.0;
    ASSERT_NEAR(block[i], 0.5 * std::cos(theta) + 0.25 * std::sin(theta), 1e-5) << i;
  }
  EXPECT_FALSE(crossfade_pending(stage));
}

TEST(EffectsStage, ClearingAStageWithoutEffectChangesNothing) {
  EffectsStage stage = new_effects_stage(16'000, std::nullopt);
  set_effect_chain(stage, std::nullopt);
  EXPECT_FALSE(crossfade_pending(stage));
  EXPECT_FALSE(has_resamplers(stage));
  EXPECT_FALSE(stage.current);
  std::vector<float> block{0.3f, -0.2f};
  apply_effects(stage, block);
  EXPECT_EQ(block, (std::vector<float>{0.3f, -0.2f}));
}

TEST(EffectsStage, At48kHzNeverCreatesResamplers) {
  EffectsStage stage = new_effects_stage(48'000, chain("a", 0.5f));
  EXPECT_FALSE(has_resamplers(stage));
  std::vector<float> block(480, 0.1f);
  for (const bool with_effect : {true, false}) {
    set_effect_chain(stage, with_effect ? std::optional(chain("b", 2.0f)) : std::nullopt);
    for (int k = 0; k < 4; ++k) {
      apply_effects(stage, block);
      EXPECT_FALSE(has_resamplers(stage));
    }
  }
}

TEST(EffectsStage, ResamplersLiveOnlyWhileAnEffectIsSetOrFading) {
  EffectsStage stage = new_effects_stage(16'000, std::nullopt);
  EXPECT_FALSE(has_resamplers(stage));
  set_effect_chain(stage, chain("a", 0.5f));
  EXPECT_TRUE(stage.input_resampler && stage.output_resampler);

  const std::vector<float> tone = sine(160, 0.5f, 500.0, 16'000.0);  // whole periods
  for (int k = 0; k < 5; ++k) {
    std::vector<float> block = tone;
    apply_effects(stage, block);
    EXPECT_TRUE(has_resamplers(stage));
  }

  set_effect_chain(stage, std::nullopt);
  int blocks = 0;
  while (crossfade_pending(stage)) {
    std::vector<float> block = tone;
    apply_effects(stage, block);
    ++blocks;
    ASSERT_EQ(has_resamplers(stage), crossfade_pending(stage)) << "block " << blocks;
    ASSERT_LT(blocks, 10);
  }
  EXPECT_EQ(blocks, 3) << "1,200 samples at 48 kHz are 2.5 blocks of 10 ms";

  std::vector<float> block = tone;
  apply_effects(stage, block);
  EXPECT_EQ(block, tone);
}

std::vector<float> run_in_blocks(EffectsStage& stage, std::span<const float> in, std::size_t block_size) {
  std::vector<float> out;
  out.reserve(in.size());
  for (std::size_t start = 0; start < in.size(); start += block_size) {
    const std::span<const float> part = in.subspan(start, std::min(block_size, in.size() - start));
    std::vector<float> block(part.begin(), part.end());
    apply_effects(stage, block);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

TEST(EffectsStage, ResamplesAroundTheEffectAtOtherRates) {
  struct Case {
    std::uint64_t rate;
    std::size_t block;
  };
  const Case cases[] = {{16'000, 160}, {44'100, 512}, {44'100, 441}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, blocks of " << c.block);
    const double rate = static_cast<double>(c.rate);
    const std::vector<float> in = sine(c.rate / 2, 0.8f, 1'000.0, rate);
    EffectsStage stage = new_effects_stage(c.rate, chain("half", 0.5f));
    const std::vector<float> out = run_in_blocks(stage, in, c.block);
    ASSERT_EQ(out.size(), in.size());

    // A short delay of leading silence, then the sine at half its level.
    const auto first = std::find_if(out.begin(), out.end(), [](float y) { return y != 0.0f; });
    EXPECT_LT(first - out.begin(), static_cast<std::ptrdiff_t>(rate * 0.003));
    const std::size_t settled = c.rate / 100;
    const std::span<const float> tail = std::span(out).subspan(settled);
    EXPECT_NEAR(rms(tail), 0.5 * rms(std::span(in).subspan(settled)), 0.01);

    // No gaps or repeats: the sine never steps further than its steepest slope.
    const double max_step = 0.5 * 0.8 * 2.0 * std::numbers::pi * 1'000.0 / rate;
    double largest = 0.0;
    for (std::size_t i = 1; i < tail.size(); ++i) largest = std::max(largest, std::fabs(double{tail[i]} - tail[i - 1]));
    EXPECT_LT(largest, max_step * 1.05);

    // The delay does not depend on how the stream is cut into blocks.
    EffectsStage tiny = new_effects_stage(c.rate, chain("half", 0.5f));
    const std::vector<float> by_sevens = run_in_blocks(tiny, in, 7);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(by_sevens[i], out[i], 1e-5f) << i;
  }
}

// Presets whose own limiters hold a loud input at the ceiling: the equal-power sum of two of them
// would reach √2 times it. Without an effect, a stage told to limit keeps the dry signal under it.
TEST(EffectsStage, LoudSwitchesAndUnprocessedAudioStayUnderTheCeiling) {
  const auto loud = [](const char* id) {
    auto preset = parse_preset(id, nlohmann::json{{"chain", nlohmann::json::array()}, {"output_gain_db", 20}});
    EXPECT_TRUE(preset.has_value());
    return std::move(*preset);
  };
  struct Case {
    const char* name;
    std::uint64_t rate;
    bool from_effect;
    bool to_effect;
    bool limit_without_effect;
  };
  const Case cases[] = {
      {"loud preset to loud preset", 48'000, true, true, false},
      {"loud preset to another, at 16 kHz", 16'000, true, true, false},
      {"dry to loud preset", 48'000, false, true, true},
      {"loud preset to dry", 48'000, true, false, true},
      {"no effect at all", 48'000, false, false, true},
      {"no effect at all, at 16 kHz", 16'000, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double rate = static_cast<double>(c.rate);
    EffectsStage stage = new_effects_stage(c.rate, c.from_effect ? std::optional(loud("a")) : std::nullopt);
    stage.limit_without_effect = c.limit_without_effect;
    const std::vector<float> in = sine(c.rate / 5, 2.0f, 220.0, rate);  // 6 dB over full scale
    std::vector<float> out = run_in_blocks(stage, std::span(in).first(c.rate / 20), c.rate / 100);
    set_effect_chain(stage, c.to_effect ? std::optional(loud("b")) : std::nullopt);
    const std::vector<float> rest = run_in_blocks(stage, std::span(in).subspan(c.rate / 20), c.rate / 100);
    out.insert(out.end(), rest.begin(), rest.end());
    // Resampling back to 16 kHz may ring a little past the limiter's ceiling, never past full scale.
    const float bound = c.rate == 48'000 ? kOutputCeiling : 1.0f;
    EXPECT_LE(std::fabs(std::ranges::max(out, {}, [](float v) { return std::fabs(v); })), bound);
    EXPECT_GT(rms(std::span(out).subspan(out.size() / 2)), 0.5);
  }
}

TEST(EffectsStage, EmptyBlockIsHarmless) {
  for (std::uint64_t rate : {48'000u, 16'000u}) {
    EffectsStage stage = new_effects_stage(rate, chain("a", 0.5f));
    set_effect_chain(stage, chain("b", 2.0f));
    std::vector<float> empty;
    apply_effects(stage, empty);
    EXPECT_TRUE(crossfade_pending(stage));
    EXPECT_EQ(stage.crossfade_position, 0u);
  }
}

TEST(EffectsStage, ReportsEffectLatency) {
  struct Case {
    std::uint64_t rate;
    std::optional<std::uint64_t> latency;  // none: no effect
    double ms;
  };
  const Case cases[] = {
      {48'000, 480, 10.0}, {16'000, 480, 12.0}, {44'100, 0, 2.0}, {48'000, std::nullopt, 0.0}, {16'000, std::nullopt, 0.0},
  };
  for (const Case& c : cases) {
    const EffectsStage stage =
        new_effects_stage(c.rate, c.latency ? std::optional(chain("a", 1.0f, *c.latency)) : std::nullopt);
    EXPECT_DOUBLE_EQ(effect_latency_ms(stage), c.ms) << c.rate;
  }

  // Fading out to dry counts as no effect.
  EffectsStage stage = new_effects_stage(16'000, chain("a", 1.0f, 480));
  set_effect_chain(stage, std::nullopt);
  EXPECT_EQ(effect_latency_ms(stage), 0.0);
}

}  // namespace
}  // namespace quavora::engine
