// The local control API's voice-changer routes against the built quavora-engine with the fixture
// models on simulated audio devices.
#include <cstdlib>

#include "core/native_engine_state.hpp"
#include "engine_control/engine_client.hpp"
#include "engine_control/engine_launch.hpp"
#include "engine_control/runtime_files.hpp"
#include "engine_control/runtime_resolution.hpp"
#include "engine_testing.hpp"
#include "local_api_fixture.hpp"
#include "quavora/common/sha256.hpp"
#include "quavora/platform/audio.hpp"
#include "quavora/platform/http_test_server.hpp"
#include "quavora/testsupport/temp_dir.hpp"
#include "sample_package_fixture.hpp"

namespace quavora::app::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = QUAVORA_FIXTURES_DIR;

// The engines of this program read the devices from one file; set before any thread.
const testsupport::TempDir kAudioDir;
const bool kSimulatedAudio = [] {
  write_text(kAudioDir.path() / "devices.json", R"({"devices": [
    {"name": "Test Mic", "uid": "test-mic", "input": {"channels": 1, "source": {"kind": "sine", "frequency": 220, "amplitude": 0.2}}},
    {"name": "Test Speakers", "uid": "test-speakers", "output": {}},
    {"name": "Test Phones", "uid": "test-phones", "output": {}}]})");
  return ::setenv("QUAVORA_AUDIO_SIM", (kAudioDir.path() / "devices.json").c_str(), 1) == 0;
}();

class LocalApiEngineTest : public LocalApiTest {
 protected:
  void SetUp() override {
    LocalApiTest::SetUp();
    ASSERT_TRUE(kSimulatedAudio);
    connect_local_api_engine(api().engine);
    auto& limits = engine().limits;
    limits.readiness_poll = std::chrono::milliseconds(20);
    limits.terminate_poll = std::chrono::milliseconds(10);
    limits.monitor_interval = std::chrono::milliseconds(100);
    engine().audio_host = [] { return std::unexpected(std::string("the default input stays as it is here")); };
    install_engine_runtime(root, QUAVORA_BIN_DIR "/quavora-engine");
    const auto descriptor = bundled_engine_descriptor(app.paths());
    ASSERT_TRUE(descriptor) << descriptor.error();
    engine().resolved_runtime.replace(*activated_runtime(*descriptor, "fixture", "coreml-fp32", kFixtures / "models"));
    ASSERT_EQ(start(port), "null");
  }
  void TearDown() override {
    engine().monitor_generation.fetch_add(1);
    (void)stop_engine_locked(app, engine());
    LocalApiTest::TearDown();
  }
};

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex();
}

TEST_F(LocalApiEngineTest, RoutesDriveTheVoiceChanger) {
  // Two sample voices, each a package on the product API's download server.
  http_testing::TestServer product;
  api().product_api_base = product.base_url();
  std::string library;
  for (const auto& [id, wav] : {std::pair{"demo", "reference.wav"}, std::pair{"other", "input.wav"}}) {
    const std::string sample = file_bytes(kFixtures / "demo" / wav);
    ASSERT_FALSE(sample.empty());
    const std::string package = zip({{std::string(id) + "/" + wav, sample}});
    const std::string address = product.url("/files/" + std::string(id) + ".zip");
    product.route("/api/v1/realtime/voices/" + std::string(id) + "/download", [address](const auto&) {
      return http_testing::Reply{.body = json{{"status", "ok"}, {"data", address}}.dump()};
    });
    product.route("/files/" + std::string(id) + ".zip",
                  [package](const auto&) { return http_testing::Reply{.body = package}; });
    library += json{{"id", id}, {"sample_checksum", sha256_hex(sample)}}.dump() + ",";
  }
  const auto prepared_sample = [&]() -> std::string {
    const auto id = engine().prepared_reference_id.copy();
    return id == sha256_hex(file_bytes(kFixtures / "demo/reference.wav")) ? "demo"
           : id == sha256_hex(file_bytes(kFixtures / "demo/input.wav"))   ? "other"
                                                                          : "none";
  };
  store("quavora-app-store", R"({"state":{"voiceLibrary":[)" + library + R"(
      {"id":"fx_down","effect":{"id":"down","preset":{"name":"Down","chain":[{"type":"gain","db":-6}]}}},
      {"id":"fx_up","effect":{"id":"up","preset":{"name":"Up","chain":[{"type":"gain","db":3}]}}}]}})");
  store("quavora-voice-config-v1", json({{"inputDevice", "Test Mic"},
                                         {"outputDevice", "Test Speakers"},
                                         {"monitorDevice", "Test Phones"},
                                         {"qualityMode", "high-quality"}})
                                       .dump());
  engine().id_token.replace("token");

  // Selected while idle: the sample is downloaded, and the start runs on it.
  const Reply selected = call("POST", "/v1/voice", R"({"id":"demo"})");
  ASSERT_EQ(selected.code, 200) << selected.body.dump();
  const Reply started = call("POST", "/v1/start");
  ASSERT_EQ(started.code, 200) << started.body.dump();
  EXPECT_EQ(started.body["status"]["state"], "running");
  EXPECT_EQ(started.body["status"]["message"], "Voice changer is running in High Quality mode.");
  EXPECT_EQ(call("GET", "/v1/status").body["voiceId"], "demo");
  const std::optional<std::string> sample_run = engine().current_run_id.copy();

  const Reply quality = call("PUT", "/v1/quality", R"({"mode":"low-latency"})");
  EXPECT_EQ(quality.code, 200) << quality.body.dump();
  EXPECT_EQ(call("GET", "/v1/status").body["message"], "Voice changer is running in Low Latency mode.");
  const Reply monitor = call("PUT", "/v1/monitor", R"({"enabled":true})");
  EXPECT_EQ(monitor.code, 200) << monitor.body.dump();
  EXPECT_EQ(prepared_sample(), "demo");

  // Sample to sample: the downloaded sample replaces the reference of the same run.
  const Reply other = call("POST", "/v1/voice", R"({"id":"other"})");
  EXPECT_EQ(other.code, 200) << other.body.dump();
  EXPECT_EQ(engine().current_run_id.copy(), sample_run);
  EXPECT_EQ(prepared_sample(), "other");
  EXPECT_EQ(call("GET", "/v1/status").body["state"], "running");

  // The other kind restarts as an effect-only run; the same kind changes the effect in place.
  const Reply effect = call("POST", "/v1/voice", R"({"id":"fx_down"})");
  EXPECT_EQ(effect.code, 200) << effect.body.dump();
  EXPECT_EQ(engine().published_state.copy()["state"], "running");
  const std::optional<std::string> run = engine().current_run_id.copy();
  EXPECT_NE(run, sample_run);
  const Reply other_effect = call("POST", "/v1/voice", R"({"id":"fx_up"})");
  EXPECT_EQ(other_effect.code, 200) << other_effect.body.dump();
  EXPECT_EQ(engine().current_run_id.copy(), run);
  EXPECT_EQ(call("GET", "/v1/status").body["voiceId"], "fx_up");

  // Back to a sample voice: a model run again, on the stored sample.
  const Reply back = call("POST", "/v1/voice", R"({"id":"demo"})");
  EXPECT_EQ(back.code, 200) << back.body.dump();
  EXPECT_NE(engine().current_run_id.copy(), run);
  EXPECT_EQ(engine().published_state.copy()["state"], "running");
  EXPECT_EQ(prepared_sample(), "demo");

  const Reply stopped = call("POST", "/v1/stop");
  EXPECT_EQ(stopped.code, 200) << stopped.body.dump();
  EXPECT_EQ(stopped.body["status"]["state"], "idle");
  const auto engine_status =
      engine_request(*engine().engine_endpoint.copy(), "/product/status", "GET", std::nullopt, std::nullopt);
  ASSERT_TRUE(engine_status);
  EXPECT_NE((*engine_status)["state"], "running");
}

}  // namespace
}  // namespace quavora::app::testing
