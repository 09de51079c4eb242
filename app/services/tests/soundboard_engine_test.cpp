// The soundboard's engine requests against a real quavora-engine on simulated devices.
#include <cmath>
#include <fstream>
#include <numbers>

#include "service_fixture.hpp"
#include "services/soundboard_methods.hpp"
#include "support/engine_process.hpp"

namespace quavora::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kToken = "soundboard-token";

// Half a second of a 1 kHz tone, 16-bit mono WAV at 48 kHz.
void write_tone(const fs::path& path) {
  const auto le = [](std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
  };
  constexpr std::uint32_t kFrames = 24000;
  std::string data;
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    const auto v = static_cast<std::int16_t>(std::lround(16000 * std::sin(2 * std::numbers::pi * 1000.0 * i / 48000.0)));
    data += le(static_cast<std::uint16_t>(v), 2);
  }
  std::ofstream(path, std::ios::binary) << "RIFF" << le(36 + kFrames * 2, 4) << "WAVEfmt " << le(16, 4) << le(1, 2)
                                        << le(1, 2) << le(48000, 4) << le(96000, 4) << le(2, 2) << le(16, 2) << "data"
                                        << le(kFrames * 2, 4) << data;
}

class SoundboardOnEngine : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    fs::create_directories(root);
    write_tone(root / "beep.wav");
    const json wav_sink = {{"kind", "wav"}, {"path", (root / "out.wav").string()}};
    const json devices = json::array(
        {json{{"name", "Desk Mic"},
              {"input", {{"channels", 1}, {"source", {{"kind", "sine"}, {"frequency", 440}, {"amplitude", 0.1}}}}}},
         json{{"name", "Out"}, {"output", {{"channels", 1}, {"sink", wav_sink}}}},
         json{{"name", "Phones"}, {"output", {{"channels", 1}, {"sink", {{"kind", "discard"}}}}}}});
    engine_process = std::make_unique<engine::testing::EngineProcess>(
        std::vector<std::string>{"--token", kToken, "--effects-only", "1"},
        std::map<std::string, std::optional<std::string>>{
            {"HOME", (root / "home").string()},
            {"QUAVORA_AUDIO_SIM", json{{"clock", "realtime"}, {"devices", devices}}.dump()}});
    // The engine "starts" when a method asks for a running one.
    register_soundboard_methods(
        *methods, {.engine = {.running = [this](AppHandle&) { return endpoint; },
                              .ensure_running = [this](AppHandle&) -> std::expected<EngineEndpoint, std::string> {
                                ++starts;
                                endpoint = live();
                                return *endpoint;
                              }}});
  }

  EngineEndpoint live() const { return {"http://127.0.0.1:" + std::to_string(engine_process->port()), kToken}; }
  json call(const std::string& method, const json& payload) {
    const auto text = answer(method, payload);
    return text.starts_with("failed: ") ? json(text) : json::parse(text);
  }
  json sounds(const json& body = nullptr) {
    return call("soundboardRequest", {{"path", "/product/sounds"}, {"body", body}});
  }

  std::unique_ptr<engine::testing::EngineProcess> engine_process;
  std::optional<EngineEndpoint> endpoint;
  int starts = 0;
};

TEST_F(SoundboardOnEngine, RequestsNeedASoundRouteAndARunningEngine) {
  const json not_running = {{"ok", false}, {"code", "engine_not_running"}};
  EXPECT_EQ(sounds(), not_running);
  EXPECT_EQ(call("soundboardPreviewOutput", {{"device", " "}}), not_running);
  EXPECT_EQ(call("soundboardOpenOutput", {{"outputDevice", "Out"}, {"reopenOnly", true}}), not_running);
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(call("soundboardOpenOutput", {{"outputDevice", "  "}}), (json{{"ok", false}, {"code", "not_running"}}));

  endpoint = live();
  for (const json& payload : {json{{"path", "/product/sound"}}, json{{"path", "/product/status"}},
                              json{{"path", "/product/sounds/../start"}}, json{{"path", "/product/sounds?x=1"}},
                              json{{"path", "/product/sounds#x"}}, json{{"path", "/product/sounds/\r\nX: y"}},
                              json{{"path", 5}}, json::object(), json("/product/sounds")}) {
    EXPECT_EQ(call("soundboardRequest", payload), "failed: Not a soundboard request.") << payload;
  }

  // Failure answers: the engine's code and detail, or one of the proxy's own.
  EXPECT_EQ(call("soundboardRequest", {{"path", "/product/sounds/play"}, {"body", {{"id", "none"}}}}),
            (json{{"ok", false}, {"code", "not_loaded"}, {"detail", "Load the sound before playing it."}}));
  EXPECT_EQ(call("soundboardRequest", {{"path", "/product/soundsX"}}),
            (json{{"ok", false}, {"code", "engine_outdated"}, {"detail", nullptr}}));
  endpoint->token = "wrong";
  const json refused = sounds();
  EXPECT_EQ(refused["code"], "engine_error") << refused;
  EXPECT_EQ(refused["detail"], "Unauthorized local engine request.");
  endpoint = EngineEndpoint{"http://127.0.0.1:1", kToken};
  EXPECT_EQ(sounds(), not_running);
}

TEST_F(SoundboardOnEngine, LoadPlayAndStopDuringARun) {
  endpoint = live();
  const json loaded = call("soundboardRequest", {{"path", "/product/sounds/load"},
                                                 {"body", {{"id", "beep"}, {"path", (root / "beep.wav").string()}}}});
  ASSERT_TRUE(loaded.contains("sound")) << loaded;
  EXPECT_NEAR(loaded["sound"]["durationSeconds"].get<double>(), 0.5, 0.01);
  EXPECT_EQ(sounds()["sounds"].size(), 1u);

  const json idle = call("soundboardRequest", {{"path", "/product/sounds/play"}, {"body", {{"id", "beep"}}}});
  EXPECT_EQ(idle["code"], "not_running") << idle;

  const auto started = engine_process->request({.method = "POST",
                                                .target = "/product/start",
                                                .headers = {{"Authorization", std::string("Bearer ") + kToken},
                                                            {"Content-Type", "application/json"}},
                                                .body = R"({"input_device": "Desk Mic", "output_device": "Out"})"});
  ASSERT_EQ(started.status, 200u) << started.body;
  const json played =
      call("soundboardRequest", {{"path", "/product/sounds/play"}, {"body", {{"id", "beep"}, {"loop", true}}}});
  ASSERT_TRUE(played.contains("playId")) << played;
  const json playing = sounds();
  ASSERT_EQ(playing["playing"].size(), 1u) << playing;
  EXPECT_EQ(playing["playing"][0]["playId"], played["playId"]);

  EXPECT_EQ(call("soundboardRequest", {{"path", "/product/sounds/stop"}, {"body", json::object()}}),
            (json{{"ok", true}, {"playing", json::array()}}));
  EXPECT_EQ(sounds()["playing"], json::array());
}

TEST_F(SoundboardOnEngine, OutputsAndPreviewByDeviceName) {
  // Opening an output starts the engine; a monitor equal to the output (once trimmed) is sent as
  // none, so one output opens.
  EXPECT_EQ(call("soundboardOpenOutput", {{"outputDevice", " Out "}, {"monitorDevice", "Out\t"}}),
            (json{{"ok", true}, {"open", true}}));
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(sounds()["outputs"], 1);
  EXPECT_EQ(call("soundboardOpenOutput", {{"outputDevice", "Out"}, {"monitorDevice", "Phones"}, {"reopenOnly", true}}),
            (json{{"ok", true}, {"open", true}}));
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(sounds()["outputs"], 2);

  EXPECT_EQ(call("soundboardPreviewOutput", {{"device", "Phones"}})["ok"], true);
  EXPECT_EQ(sounds()["preview"], "Phones");
  EXPECT_EQ(call("soundboardPreviewOutput", json::object())["ok"], true);
  EXPECT_EQ(sounds()["preview"], nullptr);

  const json unknown = call("soundboardOpenOutput", {{"outputDevice", "Nowhere"}});
  EXPECT_EQ(unknown["code"], "output_failed") << unknown;
  EXPECT_EQ(call("soundboardOpenOutput", {{"outputDevice", nullptr}}), (json{{"ok", false}, {"code", "not_running"}}));
}

}  // namespace
}  // namespace quavora::app
