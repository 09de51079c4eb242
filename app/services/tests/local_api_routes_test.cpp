// The voice-changer routes of the local control API, with engine control faked.
#include "desktop/protected_values.hpp"
#include "local_api_fixture.hpp"
#include "quavora/platform/secret_store_fake.hpp"
#include "quavora/common/sha256.hpp"
#include "quavora/platform/http_test_server.hpp"
#include "sample_package_fixture.hpp"

namespace quavora::app::testing {
namespace {

using Result = std::expected<json, std::string>;

class RoutesTest : public LocalApiTest {
 protected:
  void SetUp() override {
    LocalApiTest::SetUp();
    ASSERT_EQ(start(port), "null");
    const json running = {{"state", "running"}, {"message", "On"}, {"startedAt", 5}, {"updatedAt", 6}, {"pid", 1}};
    api().engine.start = record("start", starts, json{{"ok", true}, {"status", running}});
    api().engine.stop = [this](AppHandle&) -> Result {
      std::lock_guard lock(mutex);
      calls.push_back("stop");
      return json{{"ok", false}, {"error", "not running"}};
    };
    api().engine.set_audio_devices = record("devices", devices, json{{"ok", false}, {"error", "no device"}});
    api().engine.set_monitoring = record("monitor", monitors, json{{"ok", true}});
    api().engine.status = [this](AppHandle&) { return status; };
    api().engine.smoothed_latency_ms = [](AppHandle&) { return std::optional<double>(84.9); };
    app.listen("native-backend-event", [this](const AppHandle::Json& envelope) {
      std::lock_guard lock(mutex);
      emitted.push_back(json(envelope));
    });
  }

  // An operation that keeps its requests and answers `result`.
  template <class Request>
  LocalApiEngine::Operation<Request> record(std::string name, std::vector<Request>& requests, Result result) {
    return [this, name, &requests, result](AppHandle&, const Request& request) {
      std::lock_guard lock(mutex);
      calls.push_back(name);
      requests.push_back(request);
      return result;
    };
  }

  std::mutex mutex;
  std::vector<std::string> calls;  // the operations, in order
  std::vector<StartRequest> starts;
  std::vector<AudioDevicesRequest> devices;
  std::vector<MonitoringRequest> monitors;
  std::vector<SetVoiceRequest> voices;
  std::vector<SetEffectRequest> effects;
  std::vector<json> emitted;
  json status = {{"state", "idle"}, {"message", "Ready"}, {"startedAt", nullptr}};
};

TEST_F(RoutesTest, StatusAndVoices) {
  EXPECT_EQ(call("GET", "/v1/status").body,
            json({{"state", "idle"}, {"message", "Ready"}, {"latencyMs", nullptr}, {"voiceId", nullptr}}));
  status = {{"state", "running"}, {"message", "On"}};
  store("quavora-selected-voice-id-v1", " v1 ");
  EXPECT_EQ(call("GET", "/v1/status").body,
            json({{"state", "running"}, {"message", "On"}, {"latencyMs", 80}, {"voiceId", " v1 "}}));

  EXPECT_EQ(call("GET", "/v1/voices").body, json({{"voices", json::array()}}));
  store("quavora-app-store", R"({"state":{"voiceLibrary":{"not":"an array"}}})");
  EXPECT_EQ(call("GET", "/v1/voices").body, json({{"voices", json::array()}}));
  store("quavora-app-store", R"({"state":{"voiceLibrary":[
      "bare",
      {"id":"fx_pitch","name":"Pitch","effect":{"id":"pitch","preset":{}}},
      {"id":"v1","name":"One","image":"http://img/v1.webp","isCustom":true,"isCommunity":1},
      {"id":"v2","image":"ftp://img/v2.webp","isCommunity":true}]}})");
  const json voices = call("GET", "/v1/voices").body["voices"];
  ASSERT_EQ(voices.size(), 4u);
  EXPECT_EQ(voices[0], json({{"id", nullptr}, {"name", nullptr}, {"imageUrl", nullptr}, {"isCustom", false},
                             {"isCommunity", false}}));
  EXPECT_TRUE(voices[1]["imageUrl"].get<std::string>().ends_with("/voice_images/fx_pitch.webp"));
  EXPECT_EQ(voices[2]["imageUrl"], "http://img/v1.webp");
  EXPECT_EQ(voices[2]["isCustom"], true);
  EXPECT_EQ(voices[2]["isCommunity"], false);
  EXPECT_EQ(voices[3]["imageUrl"], nullptr);
}

TEST_F(RoutesTest, StartAndStop) {
  const Reply refused = call("POST", "/v1/start");
  EXPECT_EQ(refused.code, 400);
  EXPECT_EQ(refused.body,
            json({{"ok", false}, {"state", "idle"}, {"error", "No voice selected. Use POST /v1/voice first."}}));
  store("quavora-selected-voice-id-v1", "fx_pitch");
  store("quavora-voice-config-v1", R"({"qualityMode":"adaptive","inputDevice":"mic"})");
  store("quavora-app-store", R"({"state":{"voiceLibrary":[{"id":"fx_pitch","effect":{"id":"pitch","preset":{"a":1}}}]}})");
  engine().id_token.replace("token");
  const Reply started = call("POST", "/v1/start");
  EXPECT_EQ(started.code, 200);
  EXPECT_EQ(started.body["status"], json({{"state", "running"}, {"message", "On"}, {"startedAt", 5},
                                          {"updatedAt", 6}, {"latencyMs", 80}}));
  ASSERT_EQ(starts.size(), 1u);
  const RunOptions& options = starts[0].options;
  EXPECT_EQ(options.voice_id, "fx_pitch");
  EXPECT_EQ(options.quality_mode, "adaptive");
  EXPECT_EQ(options.input_device, "mic");
  ASSERT_TRUE(options.effect);
  EXPECT_EQ(options.effect->id, "pitch");
  EXPECT_EQ(options.effect->preset, (json{{"a", 1}}));
  EXPECT_EQ(starts[0].id_token, "token");
  const Reply stopped = call("POST", "/v1/stop");
  EXPECT_EQ(stopped.code, 400);
  EXPECT_EQ(stopped.body, json({{"ok", false}, {"error", "not running"}}));
  api().engine.stop = nullptr;
  EXPECT_EQ(call("POST", "/v1/stop").code, 500);
}

TEST_F(RoutesTest, QualityAndMonitoring) {
  struct Case {
    std::string method, path, body;
    json reply;
  };
  const Case refusals[] = {
      {"PUT", "/v1/quality", "{", {{"ok", false}, {"error", "Invalid JSON body"}}},
      {"PUT", "/v1/quality", "[]", {{"ok", false}, {"error", "Missing required field: mode"}}},
      {"PUT", "/v1/quality", R"({"mode":"fast"})",
       {{"ok", false}, {"error", "Invalid mode. Use adaptive, high-quality, or low-latency."}}},
      {"PUT", "/v1/monitor", "{", {{"error", "Invalid JSON body"}}},
      {"PUT", "/v1/monitor", R"({"enabled":"yes"})", {{"error", "Missing required field: enabled (boolean)"}}},
  };
  for (const auto& c : refusals) EXPECT_EQ(call(c.method, c.path, c.body).body, c.reply) << c.body;
  EXPECT_TRUE(calls.empty());

  store("quavora-voice-config-v1", "[1]");
  const Reply quality = call("PUT", "/v1/quality", R"({"mode":"low-latency"})");
  EXPECT_EQ(quality.code, 400);
  EXPECT_EQ(quality.body, json({{"ok", false}, {"qualityMode", "low-latency"}, {"error", "no device"}}));
  EXPECT_EQ(read_store_value(app.paths(), "quavora-voice-config-v1").value(), R"({"qualityMode":"low-latency"})");

  store("quavora-voice-config-v1", R"({"lastMonitorDevice":"phones","monitorEnabled":false})");
  const Reply monitor = call("PUT", "/v1/monitor", R"({"enabled":true})");
  EXPECT_EQ(monitor.code, 200);
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_TRUE(monitors[0].enabled);
  EXPECT_EQ(monitors[0].monitor_device, "phones");
  EXPECT_EQ(json::parse(read_store_value(app.paths(), "quavora-voice-config-v1").value().value())["monitorEnabled"],
            true);
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0], json({{"event", "qualitySelectedFromApi"}, {"payload", {{"qualityMode", "low-latency"}}}}));
  EXPECT_EQ(emitted[1], json({{"event", "monitoringChangedFromApi"}, {"payload", {{"enabled", true}}}}));
}

// A protected value the keyring cannot open: the routes answer the keyring's text and replace
// nothing that is stored.
TEST_F(RoutesTest, UnreadableValuesAreReportedNeverReplaced) {
  const auto keyring = std::make_shared<platform::FakeSecretStore>();
  keyring->fail_find(platform::SecretError{platform::SecretFailure::timed_out, "no answer"});
  use_secret_store(keyring);
  std::vector<std::uint8_t> container(kProtectedMagic.begin(), kProtectedMagic.end());
  container.resize(40);
  const std::string sealed = "enc1:" + encode_base64(container);
  store("quavora-selected-voice-id-v1", "fx_pitch");
  store("quavora-app-store", R"({"state":{"voiceLibrary":[{"id":"fx_pitch","effect":{"id":"pitch","preset":{}}}]}})");
  store("quavora-voice-config-v1", sealed);

  const json keyring_text = {{"error", std::string(kKeyringSilent)}};
  for (const auto& [method, path, body] : {std::tuple{"POST", "/v1/start", ""},
                                           std::tuple{"PUT", "/v1/quality", R"({"mode":"low-latency"})"},
                                           std::tuple{"PUT", "/v1/monitor", R"({"enabled":true})"}}) {
    const Reply reply = call(method, path, body);
    EXPECT_EQ(reply.code, 500) << path;
    EXPECT_EQ(reply.body, keyring_text) << path;
  }
  EXPECT_EQ(keyring->finds(), 1);  // the keyring that did not answer is not asked again
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(file_bytes(*store_key_path(app.paths(), "quavora-voice-config-v1")), sealed);

  store("quavora-app-store", sealed);
  EXPECT_EQ(call("GET", "/v1/voices").body, keyring_text);
  use_secret_store(nullptr);
}

// A voice configuration that does not read is kept beside its file and told once; the start goes
// on from the defaults, as the window's own does.
TEST_F(RoutesTest, AVoiceConfigurationThatDoesNotReadIsKeptAsideAndTheStartGoesOn) {
  store("quavora-selected-voice-id-v1", "fx_pitch");
  store("quavora-app-store", R"({"state":{"voiceLibrary":[{"id":"fx_pitch","effect":{"id":"pitch","preset":{}}}]}})");
  const std::string broken = "{\"qualityMode\":\"low-lat\xff\xfe";
  store("quavora-voice-config-v1", broken);
  const std::filesystem::path file = *store_key_path(app.paths(), "quavora-voice-config-v1");
  engine().id_token.replace("token");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(call("POST", "/v1/start").code, 200);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].options.quality_mode, RunOptions{}.quality_mode);
  EXPECT_FALSE(std::filesystem::exists(file));
  std::vector<json> told;
  for (const auto& event : emitted) {
    if (event["event"] == "storeRecovered") told.push_back(event["payload"]);
  }
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0]["key"], "quavora-voice-config-v1");
  EXPECT_EQ(told[0]["reset"], json::array());
  const std::filesystem::path kept = told[0]["keptAs"].get<std::string>();
  EXPECT_EQ(kept.parent_path(), file.parent_path());
  EXPECT_TRUE(kept.filename().string().starts_with("quavora-voice-config-v1.json.unreadable-")) << kept;
  EXPECT_EQ(file_bytes(kept), broken);
}

TEST_F(RoutesTest, VoiceSelection) {
  http_testing::TestServer product;
  api().product_api_base = product.base_url();
  product.route("/api/v1/realtime/voices/v1/download", [](const http_testing::ReceivedRequest&) {
    return http_testing::Reply{.status = 403, .body = R"({"status":"error","reason":"Quota exceeded"})"};
  });
  store("quavora-app-store", R"({"state":{"voiceLibrary":[
      {"id":"v1","realtime_sample_checksum":7,"sample_checksum":"  abc  "},
      {"id":"v2","realtime_sample_checksum":"  "},
      {"id":"../x","sample_checksum":"abc"},
      {"id":"fx_pitch","effect":{"id":"pitch","preset":{}}}]}})");
  struct Case {
    std::string body;
    int code;
    json reply;
  };
  const Case refusals[] = {
      {"{", 400, {{"error", "Invalid JSON body"}}},
      {R"({"id":1})", 400, {{"error", "Missing required field: id"}}},
      {R"({"id":"nope"})", 404, {{"error", "Voice \"nope\" not found."}}},
      {R"({"id":"fx_pitch"})", 503, {{"error", "Open the desktop app and sign in before using the local API."}}},
  };
  for (const auto& c : refusals) {
    const Reply reply = call("POST", "/v1/voice", c.body);
    EXPECT_EQ(reply.code, c.code) << c.body;
    EXPECT_EQ(reply.body, c.reply) << c.body;
  }
  engine().id_token.replace("id-token");
  EXPECT_EQ(call("POST", "/v1/voice", R"({"id":"v2"})").body,
            json({{"ok", false}, {"error", "Voice integrity metadata is unavailable."}}));
  EXPECT_EQ(call("POST", "/v1/voice", R"({"id":"../x"})").body,
            json({{"ok", false}, {"error", "Voice identifier is invalid."}}));
  EXPECT_EQ(call("POST", "/v1/voice", R"({"id":"v1"})").body, json({{"ok", false}, {"error", "Quota exceeded"}}));
  const auto asked = product.received();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].target, "/api/v1/realtime/voices/v1/download?version=v2&distribution=standalone");
  EXPECT_EQ(asked[0].header("authorization"), "id-token");
  EXPECT_TRUE(emitted.empty());

  // Not running: stored, published and emitted only.
  EXPECT_EQ(call("POST", "/v1/voice", R"({"id":"fx_pitch"})").body, json({{"ok", true}}));
  EXPECT_EQ(read_store_value(app.paths(), "quavora-selected-voice-id-v1").value(), "fx_pitch");
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0], json({{"event", "voiceSelectedFromApi"}, {"payload", {{"voiceId", "fx_pitch"}}}}));
  EXPECT_TRUE(calls.empty());

  // Running a model voice: switching to an effect voice starts over the run (no stop between, which
  // would hand the default microphone back).
  status = {{"state", "running"}};
  engine().run_options.replace(RunOptions{.effects_only = false});
  EXPECT_EQ(call("POST", "/v1/voice", R"({"id":"fx_pitch"})").body, json({{"ok", true}}));
  EXPECT_EQ(calls, (std::vector<std::string>{"start"}));
  ASSERT_TRUE(starts.back().options.effect);
  EXPECT_EQ(starts.back().options.effect->id, "pitch");
  EXPECT_EQ(starts.back().options.effect->preset, json::object());

  // Same kind: only the effect changes.
  engine().run_options.replace(RunOptions{.effects_only = true, .effect = RunEffect{.id = "echo"}});
  api().engine.set_effect = record("effect", effects, json{{"ok", false}, {"error", "busy"}});
  const Reply same_kind = call("POST", "/v1/voice", R"({"id":"fx_pitch"})");
  EXPECT_EQ(same_kind.code, 400);
  EXPECT_EQ(same_kind.body, json({{"ok", false}, {"error", "busy"}}));
  ASSERT_EQ(effects.size(), 1u);
  ASSERT_TRUE(effects[0].effect);
  EXPECT_EQ(effects[0].effect->id, "pitch");
  EXPECT_EQ(effects[0].effect->preset, json::object());
}

TEST_F(RoutesTest, DownloadedSampleIsWhatTheRunsUse) {
  const std::string sample = std::string("RIFF\x24\0\0\0WAVE", 12) + std::string(500, 's');
  Sha256 digest;
  digest.update(sample);
  http_testing::TestServer product;
  api().product_api_base = product.base_url();
  product.route("/api/v1/realtime/voices/v1/download", [&](const http_testing::ReceivedRequest&) {
    return http_testing::Reply{.body = json{{"status", "ok"}, {"data", {{"url", product.url("/files/v1.zip")}}}}.dump()};
  });
  product.route("/files/v1.zip", [&](const http_testing::ReceivedRequest&) {
    return http_testing::Reply{.body = zip({{"readme.txt", "x"}, {"v1/take.wav", sample}})};
  });
  store("quavora-app-store", R"({"state":{"voiceLibrary":[
      {"id":"v1","sample_checksum":"sha256:)" + digest.hex() + R"("},
      {"id":"fx_pitch","effect":{"id":"pitch","preset":{}}}]}})");
  engine().id_token.replace("id-token");
  api().engine.set_voice = record("voice", voices, json{{"ok", true}});

  // Running a model voice: the downloaded sample's reference copy replaces the running one.
  status = {{"state", "running"}};
  engine().run_options.replace(RunOptions{.effects_only = false});
  EXPECT_EQ(call("POST", "/v1/voice", R"({"id":"v1"})").body, json({{"ok", true}}));
  EXPECT_EQ(calls, std::vector<std::string>{"voice"});
  ASSERT_EQ(voices.size(), 1u);
  EXPECT_EQ(voices[0].voice_id, "v1");
  EXPECT_EQ(voices[0].id_token, "id-token");
  EXPECT_EQ(file_bytes(voices[0].ref_wav), sample);
  EXPECT_EQ(read_store_value(app.paths(), "quavora-selected-voice-id-v1").value(), "v1");
  EXPECT_EQ(product.received().size(), 2u);

  // The stored sample matches: no second download; an effect-only run restarts on it.
  engine().run_options.replace(RunOptions{.effects_only = true, .effect = RunEffect{.id = "pitch"}});
  EXPECT_EQ(call("POST", "/v1/voice", R"({"id":"v1"})").body, json({{"ok", true}}));
  EXPECT_EQ(product.received().size(), 2u);
  EXPECT_EQ(calls, (std::vector<std::string>{"voice", "start"}));
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].options.voice_id, "v1");
  EXPECT_FALSE(starts[0].options.effect);
  EXPECT_EQ(file_bytes(starts[0].options.ref_wav), sample);

  // A start of the selected model voice runs on its stored sample.
  status = {{"state", "idle"}};
  EXPECT_EQ(call("POST", "/v1/start").code, 200);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(file_bytes(starts[1].options.ref_wav), sample);
}

}  // namespace
}  // namespace quavora::app::testing
