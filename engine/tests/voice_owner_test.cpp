// The voice pipeline in process, on simulated devices running in real time, with fixture models.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "audio/levels.hpp"
#include "audio/voice_owner.hpp"
#include "quavora/platform/audio_sim.hpp"
#include "support/model_fixture.hpp"

namespace quavora::engine::voice_owner_test {
namespace {

using namespace std::chrono_literals;

// 16 kHz devices: the low-latency mode's output reaches the device without resampling.
constexpr const char* kDevices = R"([
  {"name": "Desk Mic", "input": {"channels": 1, "rates": [16000], "rate": 16000,
   "source": {"kind": "sine", "frequency": 220, "amplitude": 0.25}}},
  {"name": "Out", "output": {"channels": 1, "rates": [16000], "rate": 16000,
   "sink": {"kind": "capture", "seconds": 10}}}
])";

// A voice model whose echo is twelve times the voice: with the input levelled to -22 dBFS RMS the
// converted voice peaks above full scale. Without an effect the output is held at the ceiling of
// the presets' output limiter.
TEST(VoiceOwner, OutputWithoutAnEffectStaysUnderTheCeiling) {
  ::setenv("QUAVORA_START_LEVELS", "0", 1);
  testing::ModelFixture fixture({.echo_gain = 12.0f});
  ASSERT_TRUE(fixture.loaded());
  std::vector<float> reference = tools::synthesize_voice({.seconds = 6.0, .f0_hz = 210, .seed = 3});
  reference.resize(tools::kReferenceSamples, 0.0f);
  fixture.condition(reference, "loud");

  auto host = audio::open_simulated_host(kDevices, audio::ClockKind::realtime);
  ASSERT_TRUE(host.has_value()) << host.error();
  level_store().gate = -60.0f;  // a steady tone must not be gated
  auto live = start_audio_owner(**host, fixture.shared(),
                                {.input_device = "Desk Mic",
                                 .output_device = "Out",
                                 .reference_id = "loud",
                                 .quality_mode = "low-latency"});
  ASSERT_TRUE(live.has_value()) << live.error();
  for (int i = 0; i < 1000 && snapshot_session(*live).chunks < 16; ++i) std::this_thread::sleep_for(10ms);
  const LiveStats stats = snapshot_session(*live);
  stop_live_audio(*live);
  level_store().gate = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(stats.state, "running");
  EXPECT_GE(stats.chunks, 16u);

  const auto captured = (*host)->captured("Out");
  ASSERT_EQ(captured.size(), 1u);
  float peak = 0.0f;
  for (const float v : captured[0].samples) peak = std::max(peak, std::fabs(v));
  EXPECT_LE(peak, kOutputCeiling);
  EXPECT_GT(peak, 0.8f) << "the converted voice was held at the ceiling, not quiet";
}

}  // namespace
}  // namespace quavora::engine::voice_owner_test
