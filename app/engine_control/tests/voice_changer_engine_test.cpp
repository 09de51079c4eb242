// The voice changer driven end to end against the built quavora-engine with the fixture models, on
// simulated audio devices described in a file that the test rewrites to unplug a device.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <future>

#include "core/error_reporter.hpp"
#include "core/testing/fake_app.hpp"
#include "engine_control/default_microphone.hpp"
#include "engine_control/engine_client.hpp"
#include "engine_control/engine_launch.hpp"
#include "engine_control/engine_methods.hpp"
#include "engine_control/runtime_files.hpp"
#include "engine_control/runtime_resolution.hpp"
#include "engine_control/voice_run.hpp"
#include "engine_control/voice_state.hpp"
#include "engine_testing.hpp"
#include "quavora/platform/audio.hpp"
#include "quavora/platform/audio_pulse.hpp"
#include "quavora/testsupport/eventually.hpp"
#include "quavora/testsupport/pulse_server.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

const fs::path kFixtures = QUAVORA_FIXTURES_DIR;

constexpr const char* kDevices = R"({"devices": [
  {"name": "Test Mic", "uid": "test-mic", "input": {"channels": 1, "source": {"kind": "sine", "frequency": 220, "amplitude": 0.2}}},
  {"name": "Test Speakers", "uid": "test-speakers", "output": {}},
  {"name": "Test Phones", "uid": "test-phones", "output": {}}]})";
constexpr const char* kSpeakersUnplugged = R"({"devices": [
  {"name": "Test Mic", "uid": "test-mic", "input": {"channels": 1, "source": {"kind": "sine", "frequency": 220, "amplitude": 0.2}}},
  {"name": "Test Phones", "uid": "test-phones", "output": {}}]})";

// The engines of this program read the devices from one file; set before any thread.
const testsupport::TempDir kAudioDir;
const bool kSimulatedAudio = [] {
  testing::write_text(kAudioDir.path() / "devices.json", kDevices);
  return ::setenv("QUAVORA_AUDIO_SIM", (kAudioDir.path() / "devices.json").c_str(), 1) == 0;
}();

class VoiceChangerEngineTest : public ::testing::Test {
 protected:
  VoiceChangerEngineTest() : app_(AppPaths::under(temp_.path(), testing::env_of({}))) {
    EXPECT_TRUE(kSimulatedAudio);
    reports_ = &testing::record_error_reports(app_);
    auto& limits = state().limits;
    limits.readiness_poll = 20ms;
    limits.terminate_poll = 10ms;
    limits.monitor_interval = 100ms;
    state().audio_host = [] { return std::unexpected(std::string("the default input stays as it is here")); };
    testing::install_engine_runtime(temp_.path(), QUAVORA_BIN_DIR "/quavora-engine");
    const auto descriptor = bundled_engine_descriptor(app_.paths());
    EXPECT_TRUE(descriptor) << descriptor.error();
    state().resolved_runtime.replace(*activated_runtime(*descriptor, "fixture", "coreml-fp32", kFixtures / "models"));
  }
  ~VoiceChangerEngineTest() override {
    state().monitor_generation.fetch_add(1);
    (void)stop_engine_locked(app_, state());
    testing::write_text(kAudioDir.path() / "devices.json", kDevices);
  }

  NativeEngineState& state() { return *app_.states().engine; }
  std::vector<Json> statuses() const { return testing::backend_events(app_, "voiceTransformStatus"); }
  std::vector<std::string> report_messages() const { return testing::report_messages(*reports_); }
  // Waits up to 15 s for a published state that passes `check`.
  bool wait_for_state(const std::function<bool(const Json&)>& check) {
    return testsupport::eventually([&] { return check(state().published_state.copy()); }, 15s);
  }
  Json start_payload() const {
    return Json{{"voiceId", "demo"},
                {"inputDevice", "Test Mic"},
                {"outputDevice", "Test Speakers"},
                {"refWav", (kFixtures / "demo/reference.wav").string()},
                {"qualityMode", "high-quality"}};
  }
  Json start() {
    const auto answer = start_voice_transform(app_, state(), *read_start_request(nlohmann::json(start_payload())));
    EXPECT_TRUE(answer);
    return answer ? *answer : Json();
  }

  quavora::testsupport::TempDir temp_;
  testing::FakeApp app_;
  RecordingTransport* reports_ = nullptr;
};

TEST_F(VoiceChangerEngineTest, RunsChangesAndStops) {
  const Json answer = start();
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["status"]["message"], "Voice changer is running in High Quality mode.");
  // Once the engine has measured its latency, the monitor publishes it with the breakdown.
  ASSERT_TRUE(wait_for_state([](const Json& s) { return s.contains("performance") && s["performance"].contains("breakdown"); }))
      << state().published_state.copy().dump();
  const Json performance = state().published_state.copy()["performance"];
  EXPECT_EQ(performance["latencyMeasured"], true);
  EXPECT_GT(performance["estimatedE2eLatencyMs"].get<double>(), 0.0);
  EXPECT_GT(performance["breakdown"]["chunkMs"].get<double>(), 0.0);
  EXPECT_EQ(performance["route"], "output");
  std::vector<std::string> names;
  for (const auto& status : statuses()) names.push_back(status["state"].get<std::string>());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"starting", "running", "running"}));

  // Voice, effect, monitoring and device changes while running.
  const auto voice = set_voice_transform_voice(
      app_, state(), SetVoiceRequest{.voice_id = "other", .ref_wav = (kFixtures / "demo/input.wav").string()});
  ASSERT_TRUE(voice);
  EXPECT_EQ((*voice)["ok"], true) << voice->dump();
  const auto effect = set_voice_transform_effect(
      app_, state(),
      read_set_effect_request({{"effect", {{"id", "down"}, {"preset", {{"name", "Down"}, {"chain", {{{"type", "gain"}, {"db", -6}}}}}}}}}));
  ASSERT_TRUE(effect);
  EXPECT_EQ((*effect)["ok"], true) << effect->dump();
  const auto monitoring =
      set_voice_transform_monitoring(app_, state(), MonitoringRequest{.enabled = true, .monitor_device = "Test Phones"});
  ASSERT_TRUE(monitoring);
  EXPECT_EQ((*monitoring)["ok"], true) << monitoring->dump();
  const auto devices = set_voice_transform_audio_devices(
      app_, state(), AudioDevicesRequest{.input_device = "Test Mic", .output_device = "Test Phones", .quality_mode = "low-latency"});
  ASSERT_TRUE(devices);
  EXPECT_EQ((*devices)["ok"], true) << devices->dump();
  EXPECT_EQ(state().published_state.copy()["message"], "Voice changer is running in Low Latency mode.");

  const auto stopped = stop_voice_transform(app_, state());
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["ok"], true) << stopped->dump();
  const auto engine_status =
      engine_request(*state().engine_endpoint.copy(), "/product/status", "GET", std::nullopt, std::nullopt);
  ASSERT_TRUE(engine_status);
  EXPECT_NE((*engine_status)["state"], "running");
}

TEST_F(VoiceChangerEngineTest, UnpluggedOutputAndKilledEngineEndTheRun) {
  ASSERT_EQ(start()["ok"], true);
  testing::write_text(kAudioDir.path() / "devices.json", kSpeakersUnplugged);
  ASSERT_TRUE(wait_for_state([](const Json& s) { return s["state"] == "error"; }));
  const std::string message = state().published_state.copy()["message"];
  EXPECT_FALSE(message.empty());
  EXPECT_TRUE(state().engine_endpoint.copy());  // the engine keeps running
  // The state is published before its event is sent; count once the event is there.
  ASSERT_TRUE(testsupport::eventually(
      [&] { return !statuses().empty() && statuses().back()["state"] == "error"; }, 15s));
  const auto reports = statuses().size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(statuses().size(), reports);  // the monitor ended

  testing::write_text(kAudioDir.path() / "devices.json", kDevices);
  std::this_thread::sleep_for(200ms);  // the simulation re-reads its file every 100 ms
  ASSERT_EQ(start()["ok"], true);
  const auto endpoint = *state().engine_endpoint.copy();
  const pid_t wrapper = state().engine_process.copy()->wrapper->id();
  const std::string port = endpoint.base_url.substr(endpoint.base_url.rfind(':') + 1);
  for (const pid_t pid : testing::processes_with_argument(port)) {
    if (pid != wrapper) ::kill(pid, SIGKILL);
  }
  ASSERT_TRUE(wait_for_state([](const Json& s) { return s["state"] == "error"; }));
  EXPECT_TRUE(state().published_state.copy()["message"].get<std::string>().starts_with(
      "The local Quavora Engine exited unexpectedly (exit status 137). Restart the app"))
      << state().published_state.copy().dump();
  EXPECT_FALSE(state().engine_endpoint.copy());
  EXPECT_EQ(report_messages().back(), "engine running: engine_process_exited");
}

// The run switched the default input of an audio server to the virtual microphone; an engine killed
// mid-run puts it back as soon as the application notices, without a new run.
TEST_F(VoiceChangerEngineTest, KilledEngineRestoresTheDefaultMicrophone) {
  auto server = testsupport::PulseServer::start({testsupport::PulseServer::sine_source("desk", "Desk Mic", 440)});
  if (!server) QUAVORA_SKIP_OR_FAIL_WITHOUT_SERVER(::quavora::testsupport::ServerKind::pulseaudio, server.error());
  ASSERT_TRUE(audio::ensure_virtual_microphone((*server)->address()));
  ASSERT_TRUE((*server)->pactl({"set-default-source", "desk"}));
  state().audio_host = [address = (*server)->address()]() -> std::expected<std::unique_ptr<audio::AudioHost>, std::string> {
    auto host = audio::open_pulse_host(address);
    if (!host) return std::unexpected(host.error());
    return std::unique_ptr<audio::AudioHost>(std::move(*host));
  };
  const auto default_source = [&] { return (*server)->pactl({"get-default-source"}).value_or("?"); };

  ASSERT_EQ(start()["ok"], true);
  ASSERT_TRUE(wait_for_state([](const Json& s) { return s.value("defaultMicSwitched", false); }));
  EXPECT_EQ(default_source(), "Quavora_2_UID\n");
  const auto endpoint = *state().engine_endpoint.copy();
  const pid_t wrapper = state().engine_process.copy()->wrapper->id();
  for (const pid_t pid : testing::processes_with_argument(endpoint.base_url.substr(endpoint.base_url.rfind(':') + 1))) {
    if (pid != wrapper) ::kill(pid, SIGKILL);
  }
  ASSERT_TRUE(wait_for_state([](const Json& s) { return s["state"] == "error"; }));
  EXPECT_EQ(default_source(), "desk\n");
  EXPECT_FALSE(fs::exists(*default_microphone_state_path(app_.paths())));
}

TEST_F(VoiceChangerEngineTest, StopDuringLaunchCancelsTheStart) {
  auto answer = std::async(std::launch::async, [&] { return start_voice_transform(app_, state(), *read_start_request(nlohmann::json(start_payload()))); });
  ASSERT_TRUE(wait_for_state([](const Json& s) { return s["state"] == "starting"; }));
  ASSERT_TRUE(stop_voice_transform(app_, state()));
  const auto cancelled = answer.get();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)["ok"], true);
  EXPECT_EQ((*cancelled)["status"]["state"], "idle");
  // The engine came up but was never asked to start its stream.
  const auto endpoint = state().engine_endpoint.copy();
  ASSERT_TRUE(endpoint);
  const auto engine_status = engine_request(*endpoint, "/product/status", "GET", std::nullopt, std::nullopt);
  ASSERT_TRUE(engine_status);
  EXPECT_NE((*engine_status)["state"], "running");
}

TEST_F(VoiceChangerEngineTest, DeviceListingWithAndWithoutAnEngine) {
  const auto device_names = [](const Json& answer) {
    std::vector<std::string> names;
    for (const auto& device : answer["devices"]) names.push_back(device["name"].get<std::string>());
    std::ranges::sort(names);
    return names;
  };
  const std::vector<std::string> all{"Test Mic", "Test Phones", "Test Speakers"};
  // No runtime resolved yet: the engine in the application's resources runs "list-devices".
  const auto runtime = state().resolved_runtime.copy();
  state().resolved_runtime.replace(std::nullopt);
  Json listed = list_audio_devices(app_, state());
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  EXPECT_EQ(device_names(listed), all);
  // A ready engine answers itself.
  state().resolved_runtime.replace(runtime);
  ASSERT_EQ(start()["ok"], true);
  listed = list_audio_devices(app_, state());
  EXPECT_EQ(device_names(listed), all);

  // Without a shipped engine.
  {
    quavora::testsupport::TempDir empty;
    testing::FakeApp bare(AppPaths::under(empty.path(), testing::env_of({})));
    EXPECT_EQ(list_audio_devices(bare, *bare.states().engine)["error"], "The Quavora Engine is still being prepared.");
  }

  // Discovery runs that fail, print garbage or hang.
  quavora::testsupport::TempDir fake_root;
  testing::install_engine_runtime(fake_root.path(), QUAVORA_BIN_DIR "/quavora-fake-engine");
  testing::FakeApp fake_app(AppPaths::under(fake_root.path(), testing::env_of({})));
  NativeEngineState& fake = *fake_app.states().engine;
  fake.limits.terminate_poll = 10ms;
  const struct {
    const char* mode;
    std::chrono::milliseconds deadline;
    const char* error;
  } cases[] = {
      {"list-garbage", 5s, "Engine device discovery returned invalid data: "},
      {"list-hang", 300ms, "Engine device discovery timed out."},
      {"ready", 5s, "Engine device discovery failed: quavora-coreml-runner: Expected serve, bench, list-devices, "
                    "audio-check or decode-model"},
  };
  for (const auto& c : cases) {
    ::setenv("QUAVORA_FAKE_ENGINE", c.mode, 1);
    fake.limits.device_discovery_deadline = c.deadline;
    const Json answer = list_audio_devices(fake_app, fake);
    EXPECT_EQ(answer["ok"], false) << c.mode;
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with(c.error)) << answer.dump();
    EXPECT_EQ(answer["devices"], Json::array());
  }
  ::unsetenv("QUAVORA_FAKE_ENGINE");
}

}  // namespace
}  // namespace quavora::app
