// The soundboard's own output and preview routes on the engine's simulated audio system: which
// requests open, keep or close device streams.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "audio/devices.hpp"
#include "quavora/platform/audio_sim.hpp"
#include "quavora/soundboard/mixer.hpp"
#include "server/routes.hpp"
#include "server/sound_replies.hpp"

namespace quavora::engine {
namespace {

using nlohmann::json;

class SoundOutputs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const json capture{{"kind", "capture"}, {"seconds", 1}};
    const json devices = json::array({json{{"name", "Speakers"}, {"output", {{"sink", capture}}}},
                                      json{{"name", "Phones"}, {"output", {{"sink", capture}}}},
                                      json{{"name", "Preview"}, {"output", {{"sink", capture}}}}});
    ::setenv("QUAVORA_AUDIO_SIM", json{{"clock", "realtime"}, {"devices", devices}}.dump().c_str(), 1);
  }
  void SetUp() override { host().clear_captured(); }
  void TearDown() override {
    (void)output(OutputRequest{});
    (void)preview(PreviewRequest{});
  }

  static audio::SimulatedHost& host() {
    auto host = engine_audio_host();
    EXPECT_TRUE(host.has_value());
    return dynamic_cast<audio::SimulatedHost&>(**host);
  }
  // Streams opened on the device so far.
  static std::size_t opened(const char* device) { return host().captured(device).size(); }

  std::pair<unsigned, json> output(const OutputRequest& request) {
    const auto reply = handle_sounds_output(state_, request);
    return {reply.result_int(), json::parse(reply.body())};
  }
  std::pair<unsigned, json> preview(const PreviewRequest& request) {
    const auto reply = handle_sounds_preview(state_, request);
    return {reply.result_int(), json::parse(reply.body())};
  }

  ServerState state_;
};

const json kOpen{{"ok", true}, {"open", true}};
const json kClosed{{"ok", true}, {"open", false}};

TEST_F(SoundOutputs, OutputOpensKeepsReopensAndCloses) {
  const auto& levels = *soundboard::sound_mixer().levels();
  EXPECT_EQ(output({.output_device = "  "}), std::pair(200u, kClosed));
  EXPECT_EQ(output({.output_device = "Speakers", .reopen_only = true}), std::pair(200u, kClosed));
  EXPECT_EQ(opened("Speakers"), 0u);

  EXPECT_EQ(output({.output_device = "Speakers"}), std::pair(200u, kOpen));
  EXPECT_EQ(levels.open_outputs.load(), 1u);
  EXPECT_EQ(output({.output_device = "Speakers", .monitor_device = " "}), std::pair(200u, kOpen));
  EXPECT_EQ(opened("Speakers"), 1u);  // the same request does not reopen

  EXPECT_EQ(output({.output_device = "Speakers", .monitor_device = "Phones"}), std::pair(200u, kOpen));
  EXPECT_EQ(opened("Speakers"), 2u);  // a monitor change reopens both
  EXPECT_EQ(opened("Phones"), 1u);
  EXPECT_EQ(levels.open_outputs.load(), 2u);

  EXPECT_EQ(output({.output_device = "Phones", .reopen_only = true}), std::pair(200u, kOpen));
  EXPECT_EQ(opened("Phones"), 2u);
  EXPECT_EQ(levels.open_outputs.load(), 1u);

  const auto [status, failed] = output({.output_device = "Nowhere"});
  EXPECT_EQ(status, 409u);
  EXPECT_EQ(failed, (json{{"code", "output_failed"}, {"detail", "No output device matching \"nowhere\"."}}));
  EXPECT_EQ(levels.open_outputs.load(), 0u);  // the old output is closed too
  EXPECT_EQ(output({.output_device = "Phones", .reopen_only = true}), std::pair(200u, kClosed));
}

TEST_F(SoundOutputs, RunningVoiceChangerCarriesTheSounds) {
  auto voice_changer_output = soundboard::sound_mixer().register_output(soundboard::OutputRole::output, 48000);
  EXPECT_EQ(output({.output_device = "Speakers"}),
            std::pair(200u, json{{"ok", true}, {"open", false}, {"session", true}}));
  EXPECT_EQ(opened("Speakers"), 0u);
}

TEST_F(SoundOutputs, PreviewIsTrimmedKeptAndClosed) {
  EXPECT_EQ(preview({.device = " Preview "}), std::pair(200u, kOpen));
  EXPECT_EQ(preview({.device = "Preview"}), std::pair(200u, kOpen));
  EXPECT_EQ(opened("Preview"), 1u);
  EXPECT_EQ(preview_device_json(), "Preview");
  EXPECT_EQ(soundboard::sound_mixer().levels()->open_outputs.load(), 0u);  // preview is not counted

  EXPECT_EQ(preview({.device = "\t"}), std::pair(200u, kClosed));
  EXPECT_EQ(preview_device_json(), nullptr);
  EXPECT_EQ(preview({.device = "Nope"}).first, 409u);
}

}  // namespace
}  // namespace quavora::engine
