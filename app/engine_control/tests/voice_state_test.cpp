// The voice changer's published state: startedAt, the local-API broadcast and its latency, the
// GPU failure words, and the default-microphone switch and restore on a simulated audio system.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/native_api_state.hpp"
#include "core/paths.hpp"
#include "core/testing/fake_app.hpp"
#include "engine_control/default_microphone.hpp"
#include "engine_control/voice_state.hpp"
#include "engine_testing.hpp"
#include "quavora/platform/audio_sim.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::FakeApp;

class VoiceStateTest : public ::testing::Test {
 protected:
  VoiceStateTest() {
    app_.states().api->publish_event = [this](std::string_view name, const nlohmann::json& value) {
      broadcasts_.push_back({std::string(name), value});
    };
    restore_default_microphone(app_, state().audio_host);  // a fresh switch flag for every test
  }

  NativeEngineState& state() { return *app_.states().engine; }
  std::vector<Json> status_events() const { return testing::backend_events(app_, "voiceTransformStatus"); }

  Json running(double estimate) {
    return set_engine_state(state(), "running", "Voice changer is running.",
                            Json{{"estimatedE2eLatencyMs", estimate}});
  }

  quavora::testsupport::TempDir dir_;
  FakeApp app_{AppPaths::under(dir_.path(), testing::env_of({}))};
  std::vector<std::pair<std::string, nlohmann::json>> broadcasts_;
};

TEST_F(VoiceStateTest, StartedAtCarriesOverByState) {
  state().audio_host = [] { return std::unexpected(std::string("no audio system")); };
  const auto started_at = [&] { return state().published_state.copy()["startedAt"]; };
  publish_engine_state(app_, state(), set_engine_state(state(), "starting", "s"));
  EXPECT_TRUE(started_at().is_null());
  publish_engine_state(app_, state(), set_engine_state(state(), "running", "r"));
  const Json first = started_at();
  ASSERT_TRUE(first.is_number_unsigned());
  for (const char* name : {"running", "error", "starting", "stopping", "running"}) {
    publish_engine_state(app_, state(), set_engine_state(state(), name, "m"));
    EXPECT_EQ(started_at(), first) << name;
  }
  publish_engine_state(app_, state(), set_engine_state(state(), "idle", "i"));
  EXPECT_TRUE(started_at().is_null());
  publish_engine_state(app_, state(), set_engine_state(state(), "error", "e"));
  EXPECT_TRUE(started_at().is_null());

  // A recorded run id rides along; performance only when given.
  state().current_run_id.replace("run-1");
  const Json value = set_engine_state(state(), "running", "r", Json{{"rtf", 0.5}});
  EXPECT_EQ(value["runId"], "run-1");
  EXPECT_EQ(value["performance"]["rtf"], 0.5);
  EXPECT_FALSE(set_engine_state(state(), "idle", "i").contains("performance"));
}

TEST_F(VoiceStateTest, LatencyRoundingAndBroadcastDeduplication) {
  state().audio_host = [] { return std::unexpected(std::string("no audio system")); };
  const struct {
    double latency;
    Json expected;
  } rounding[] = {{124.9, 120}, {125.0, 130}, {4.9, 0}, {0, nullptr}, {-5, nullptr}};
  for (const auto& c : rounding) {
    EXPECT_EQ(engine_state_json(Json{{"state", "running"}}, true, c.latency)["latencyMs"], c.expected) << c.latency;
  }
  EXPECT_TRUE(engine_state_json(Json{{"state", "error"}}, true, 120)["latencyMs"].is_null());
  EXPECT_TRUE(engine_state_json(Json{{"state", "running"}}, false, 120)["latencyMs"].is_null());

  // 240 then 250 (smoothed 243): two interface events, one broadcast. 300 smooths to 260.1, which
  // is 20 away from the 240 sent, so it goes out.
  publish_engine_state(app_, state(), running(240));
  publish_engine_state(app_, state(), running(250));
  EXPECT_EQ(status_events().size(), 2u);
  ASSERT_EQ(broadcasts_.size(), 1u);
  EXPECT_EQ(broadcasts_[0].first, "status");
  EXPECT_EQ(broadcasts_[0].second["latencyMs"], 240);
  publish_engine_state(app_, state(), running(300));
  ASSERT_EQ(broadcasts_.size(), 2u);
  EXPECT_EQ(broadcasts_[1].second["latencyMs"], 260);

  // A running state without an estimate keeps the smoothed value; a new message is sent at once.
  publish_engine_state(app_, state(), set_engine_state(state(), "running", "Other sentence."));
  ASSERT_EQ(broadcasts_.size(), 3u);
  EXPECT_EQ(broadcasts_[2].second["latencyMs"], 260);
  // Any other state clears it; the next run's first estimate is taken as it is.
  publish_engine_state(app_, state(), set_engine_state(state(), "stopping", "s"));
  EXPECT_TRUE(broadcasts_.back().second["latencyMs"].is_null());
  publish_engine_state(app_, state(), running(500));
  EXPECT_EQ(broadcasts_.back().second["latencyMs"], 500);
  EXPECT_EQ(broadcasts_.back().second.size(), 5u);
}

TEST_F(VoiceStateTest, FailedStartPublishesErrorAndGpuWordsMarkRestart) {
  state().audio_host = [] { return std::unexpected(std::string("no audio system")); };
  const struct {
    const char* text;
    bool gpu;
  } cases[] = {{"DXGI error", true},       {"d3d12 crashed", true}, {"Device Hung", true},
               {"DmlCommandRecorder", true}, {"No output device.", false}, {"", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_gpu_device_failure(c.text), c.gpu) << c.text;
    state().engine_restart_pending = false;
    const Json answer = fail_run_start(app_, state(), c.text);
    EXPECT_EQ(state().engine_restart_pending.load(), c.gpu) << c.text;
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"], c.text);
    EXPECT_EQ(answer["status"]["state"], "error");
    EXPECT_EQ(state().published_state.copy(), answer["status"]);
  }
  EXPECT_EQ(cancelled_start_reply(state()), (Json{{"ok", true}, {"status", state().published_state.copy()}}));
}

// An audio system of its own that the opener hands out again and again.
class SharedHost final : public audio::AudioHost {
 public:
  explicit SharedHost(std::shared_ptr<audio::AudioHost> host) : host_(std::move(host)) {}
  std::expected<std::vector<audio::DeviceId>, std::string> devices() override { return host_->devices(); }
  std::expected<audio::DeviceId, std::string> default_device(audio::Direction d) override {
    return host_->default_device(d);
  }
  std::expected<void, std::string> set_default_device(audio::Direction d, audio::DeviceId id) override {
    if (refuse) return std::unexpected(std::string("refused"));
    return host_->set_default_device(d, id);
  }
  std::expected<audio::DeviceId, std::string> device_for_uid(std::string_view uid) override {
    return host_->device_for_uid(uid);
  }
  std::expected<std::string, std::string> device_name(audio::DeviceId id) override { return host_->device_name(id); }
  std::expected<std::string, std::string> device_uid(audio::DeviceId id) override { return host_->device_uid(id); }
  std::expected<audio::SupportedStreamConfig, std::string> default_config(audio::DeviceId id,
                                                                          audio::Direction d) override {
    return host_->default_config(id, d);
  }
  std::expected<std::vector<audio::SupportedConfigRange>, std::string> supported_configs(audio::DeviceId id,
                                                                                         audio::Direction d) override {
    return host_->supported_configs(id, d);
  }
  std::expected<std::unique_ptr<audio::Stream>, std::string> build_input_stream(audio::DeviceId, const audio::StreamConfig&,
                                                                                audio::InputCallback,
                                                                                audio::ErrorCallback) override {
    return std::unexpected(std::string("not here"));
  }
  std::expected<std::unique_ptr<audio::Stream>, std::string> build_output_stream(audio::DeviceId,
                                                                                 const audio::StreamConfig&,
                                                                                 audio::OutputCallback,
                                                                                 audio::ErrorCallback) override {
    return std::unexpected(std::string("not here"));
  }
  static inline bool refuse = false;

 private:
  std::shared_ptr<audio::AudioHost> host_;
};

class DefaultMicrophoneTest : public VoiceStateTest {
 protected:
  void open(const std::string& description) {
    auto host = audio::open_simulated_host(description);
    ASSERT_TRUE(host) << host.error();
    host_ = std::shared_ptr<audio::AudioHost>(std::move(*host));
    state().audio_host = [host = host_]() -> std::expected<std::unique_ptr<audio::AudioHost>, std::string> {
      return std::make_unique<SharedHost>(host);
    };
    SharedHost::refuse = false;
  }
  std::string default_input_uid() { return *host_->device_uid(*host_->default_device(audio::Direction::input)); }
  fs::path record() { return *default_microphone_state_path(app_.paths()); }

  std::shared_ptr<audio::AudioHost> host_;
};

constexpr const char* kDevices = R"({"default_input": "desk-mic", "devices": [
  {"name": "Desk Mic", "uid": "desk-mic", "input": {}},
  {"name": "Voice Changer Output", "uid": "Quavora_UID", "output": {}},
  {"name": "Quavora Mic", "uid": "Quavora_2_UID", "input": {}}]})";

TEST_F(DefaultMicrophoneTest, SwitchedWhileRunningAndRestoredOnIdle) {
  open(kDevices);
  publish_engine_state(app_, state(), set_engine_state(state(), "running", "r"));
  EXPECT_EQ(default_input_uid(), "Quavora_2_UID");
  EXPECT_EQ(testing::read_text(record()), R"({"previousUid":"desk-mic"})");
  EXPECT_EQ(status_events().back()["defaultMicSwitched"], true);
  // Later running states of the run copy the result; the stored state carries it too.
  publish_engine_state(app_, state(), set_engine_state(state(), "running", "r"));
  EXPECT_EQ(status_events().back()["defaultMicSwitched"], true);
  EXPECT_EQ(state().published_state.copy()["defaultMicSwitched"], true);

  publish_engine_state(app_, state(), set_engine_state(state(), "idle", "i"));
  EXPECT_EQ(default_input_uid(), "desk-mic");
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_NE(testing::log_file_text(app_).find("This computer's default microphone is desk-mic again."),
            std::string::npos);
}

TEST_F(DefaultMicrophoneTest, AlreadyDefaultPreviewAndLeftoverRecord) {
  open(R"({"default_input": "Quavora_2_UID", "devices": [
    {"name": "Desk Mic", "uid": "desk-mic", "input": {}},
    {"name": "Quavora Mic", "uid": "Quavora_2_UID", "input": {}}]})");
  publish_engine_state(app_, state(), set_engine_state(state(), "running", "r"));
  EXPECT_FALSE(status_events().back().contains("defaultMicSwitched"));
  EXPECT_FALSE(fs::exists(record()));
  publish_engine_state(app_, state(), set_engine_state(state(), "error", "e"));

  // A preview run leaves the default alone.
  open(kDevices);
  state().run_options.replace(RunOptions{.custom_preview = true});
  publish_engine_state(app_, state(), set_engine_state(state(), "running", "r"));
  EXPECT_EQ(default_input_uid(), "desk-mic");
  state().run_options.replace(std::nullopt);
  publish_engine_state(app_, state(), set_engine_state(state(), "idle", "i"));

  // A record left by an earlier process stays as it is through the switch.
  testing::write_text(record(), R"({"previousUid":"older-mic"})");
  publish_engine_state(app_, state(), set_engine_state(state(), "running", "r"));
  EXPECT_EQ(default_input_uid(), "Quavora_2_UID");
  EXPECT_EQ(testing::read_text(record()), R"({"previousUid":"older-mic"})");
  // The older device is gone: the record stays for a later try, with the warning.
  publish_engine_state(app_, state(), set_engine_state(state(), "idle", "i"));
  EXPECT_TRUE(fs::exists(record()));
  EXPECT_NE(testing::log_file_text(app_).find(
                "Could not put this computer's default microphone back to older-mic; it stays Quavora Mic for now."),
            std::string::npos);
}

TEST_F(DefaultMicrophoneTest, RestoreLeavesOtherDefaultsAndDropsBadRecords) {
  open(kDevices);
  const struct {
    const char* text;
    bool kept;
  } records[] = {{"not json", false}, {"[]", false}, {R"({"previousUid": 5})", false}, {R"({"previousUid": "x"})", false}};
  // The virtual microphone is not the default (the user chose another): every record goes.
  for (const auto& c : records) {
    testing::write_text(record(), c.text);
    restore_default_microphone(app_, state().audio_host);
    EXPECT_EQ(fs::exists(record()), c.kept) << c.text;
    EXPECT_EQ(default_input_uid(), "desk-mic");
  }
  // A refused switch removes the record it had just written and leaves the flag "not switched".
  SharedHost::refuse = true;
  EXPECT_FALSE(switch_default_microphone(app_, state().audio_host));
  EXPECT_FALSE(fs::exists(record()));
  SharedHost::refuse = false;
  EXPECT_FALSE(switch_default_microphone(app_, state().audio_host));  // attempted once per run
  restore_default_microphone(app_, state().audio_host);
  EXPECT_TRUE(switch_default_microphone(app_, state().audio_host));
}

}  // namespace
}  // namespace quavora::app
