// Starting, monitoring, changing and stopping a run against a stand-in engine that records what
// engine control asks of it.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "core/backend_methods.hpp"
#include "core/error_reporter.hpp"
#include "core/native_api_state.hpp"
#include "core/paths.hpp"
#include "core/testing/fake_app.hpp"
#include "engine_control/engine_methods.hpp"
#include "engine_control/reference.hpp"
#include "engine_control/status_monitor.hpp"
#include "engine_control/voice_run.hpp"
#include "engine_control/voice_state.hpp"
#include "engine_testing.hpp"
#include "quavora/common/sha256.hpp"
#include "quavora/platform/audio.hpp"
#include "quavora/platform/http_test_server.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app::voice_run_test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using http_testing::Faults;
using http_testing::ReceivedRequest;
using http_testing::Reply;
using http_testing::TestServer;
using namespace std::chrono_literals;

Reply json_reply(const Json& body, unsigned status = 200) {
  return Reply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
}

template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex();
}

const Json kDevices = Json::parse(R"([
  {"id": "mic-0", "name": "Desk Mic", "maxInputChannels": 0, "maxOutputChannels": 2},
  {"id": "mic-1", "name": "Desk Mic", "maxInputChannels": 1, "maxOutputChannels": 0},
  {"id": "out-1", "name": "Speakers", "maxInputChannels": 0, "maxOutputChannels": 2},
  {"id": "Phones", "name": "Headset", "maxInputChannels": 0, "maxOutputChannels": 2},
  {"id": 7, "name": "Numbered", "maxInputChannels": 0, "maxOutputChannels": 2}])");

// A stand-in engine: ready, answering each route with what the test set.
class FakeEngine {
 public:
  FakeEngine() {
    server.route("/health", [](const ReceivedRequest&) { return json_reply({{"state", "ready"}}); });
    for (const char* path : {"/configure", "/product/levels", "/product/effect", "/product/stop", "/product/monitor",
                             "/product/prewarm"}) {
      server.route(path, [](const ReceivedRequest&) { return json_reply(Json::object()); });
    }
    server.route("/devices", [](const ReceivedRequest&) { return json_reply({{"devices", kDevices}}); });
    server.route("/product/reference", [this](const ReceivedRequest& request) {
      std::lock_guard lock(mutex);
      if (reference_reply) return json_reply(*reference_reply);
      return json_reply({{"reference_id", request.header("x-reference-id").value_or("")}, {"reference_scope", "product"}});
    });
    server.route("/product/start", [this](const ReceivedRequest&) {
      std::lock_guard lock(mutex);
      return json_reply(start_reply);
    });
    server.route("/product/status", [this](const ReceivedRequest&) {
      std::lock_guard lock(mutex);
      return status_reply ? json_reply(*status_reply) : Reply{.status = 503, .body = "busy"};
    });
  }

  // Paths of the requests so far, in order, without /health and /product/status.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& request : server.received()) {
      if (request.path != "/health" && request.path != "/product/status") out.push_back(request.path);
    }
    return out;
  }
  Json last_body(std::string_view path) const {
    Json body;
    for (const auto& request : server.received()) {
      if (request.path == path) body = Json::parse(request.body);
    }
    return body;
  }
  void set_status(std::optional<Json> reply) {
    std::lock_guard lock(mutex);
    status_reply = std::move(reply);
  }

  TestServer server;
  std::mutex mutex;
  Json start_reply{{"state", "running"}};
  std::optional<Json> status_reply;
  std::optional<Json> reference_reply;
};

class VoiceRunTest : public ::testing::Test {
 protected:
  VoiceRunTest() {
    reports_ = &testing::record_error_reports(app_);
    state().audio_host = [] { return std::unexpected(std::string("no audio system in this test")); };
    state().engine_endpoint.replace(EngineEndpoint{engine_.server.base_url(), "tok"});
    state().limits.monitor_interval = 5ms;
    sample_ = dir_.path() / "voice.wav";
    testing::write_text(sample_, "RIFF-sample-bytes");
  }
  ~VoiceRunTest() override { stop_monitor(); }

  NativeEngineState& state() { return *app_.states().engine; }
  // A backend method as the pages call it: its payload read at the edge, then the run's bodies.
  BackendResult call(std::string_view method, const nlohmann::json& payload) {
    return methods_.handle(app_, method, payload);
  }
  std::vector<std::string> published() const {
    std::vector<std::string> names;
    for (const auto& value : testing::backend_events(app_, "voiceTransformStatus")) {
      names.push_back(value["state"].get<std::string>());
    }
    return names;
  }
  void stop_monitor() { state().monitor_generation.fetch_add(1); }
  std::vector<std::string> report_messages() const { return testing::report_messages(*reports_); }
  Json library_start() const {
    return Json{{"voiceId", "voice-1"},       {"inputDevice", "Desk Mic"},     {"outputDevice", " Speakers "},
                {"refWav", sample_.string()}, {"monitorEnabled", true},        {"monitorDevice", "out-1"},
                {"qualityMode", "low-latency"}, {"refSha256", "SHA256:" + sha256_hex("RIFF-sample-bytes")}};
  }
  bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(2ms);
    return done();
  }

  quavora::testsupport::TempDir dir_;
  testing::FakeApp app_{AppPaths::under(dir_.path(), testing::env_of({}))};
  FakeEngine engine_;
  BackendMethods methods_ = [] {
    BackendMethods methods;
    register_engine_methods(methods);
    return methods;
  }();
  RecordingTransport* reports_ = nullptr;
  fs::path sample_;
};

TEST_F(VoiceRunTest, LibraryVoiceStartsRunsAndStops) {
  state().level_settings.replace({{"output", 0.5}});
  const auto answer = call("voiceTransformStart", nlohmann::json(library_start()));
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ((*answer)["ok"], true) << answer->dump();
  EXPECT_EQ((*answer)["status"]["state"], "running");
  EXPECT_EQ((*answer)["status"]["message"], "Voice changer is running in Low Latency mode.");
  EXPECT_EQ((*answer)["status"]["runId"].get<std::string>().size(), 36u);

  EXPECT_EQ(engine_.calls(), (std::vector<std::string>{"/configure", "/product/reference", "/product/levels",
                                                        "/product/effect", "/devices", "/product/start"}));
  EXPECT_EQ(engine_.last_body("/product/start"),
            Json::parse(R"({"input_device":"mic-1","output_device":"out-1","quality_mode":"low-latency",)"
                        R"("monitor_device":null,"reference_id":")" +
                        sha256_hex("RIFF-sample-bytes") + R"(","latency_override":null,"test_input":null})"));
  EXPECT_EQ(engine_.last_body("/product/effect"), Json::parse(R"({"preset":null})"));
  EXPECT_EQ(state().run_options.copy()->voice_id, "voice-1");
  EXPECT_EQ(testing::logged(app_, "info").back(),
            "Quavora-VC started in Low Latency mode with EMA, 6 s clean reference selection, conservative silence "
            "gate, speech leveler, crossfaded chunk boundaries, and LavaSR bypassed.");

  // The monitor republishes "running" with the figures; startedAt stays.
  engine_.set_status(Json::parse(R"({"state":"running","currentMs":160,"rtf":0.5,"qualityMode":"adaptive",
      "defaults":{"futureMs":40,"smoothMs":20,"outputBufferMs":30},"outputBufferedMs":100,"instantRtf":[1]})"));
  ASSERT_TRUE(wait_for([&] { return state().published_state.copy().contains("performance"); }));
  const Json monitored = state().published_state.copy();
  EXPECT_EQ(monitored["message"], "Voice changer is running in Low Latency mode.");
  EXPECT_EQ(monitored["startedAt"], (*answer)["status"]["startedAt"]);
  EXPECT_EQ(monitored["performance"]["route"], "output");

  const auto stopped = stop_voice_transform(app_, state());
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["ok"], true);
  EXPECT_TRUE((*stopped)["error"].is_null());
  EXPECT_EQ((*stopped)["status"]["state"], "idle");
  EXPECT_FALSE((*stopped)["status"].contains("runId"));
  EXPECT_EQ(engine_.calls().back(), "/product/stop");
  // Once stopped, the monitor publishes nothing more.
  const auto events = published();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(published(), events);
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 2), (std::vector<std::string>{"starting", "running"}));
  EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()), (std::vector<std::string>{"stopping", "idle"}));
}

TEST_F(VoiceRunTest, RejectedStartsInCheckOrder) {
  const Json fx_without_preset{{"voiceId", "fx_robot"}, {"inputDevice", "a"}, {"outputDevice", "b"},
                               {"effect", {{"id", "robot"}}}};
  const struct {
    nlohmann::json payload;
    std::string error;
    bool call_fails;
  } cases[] = {
      {nullptr, "invalid type: null, expected struct StartRequest", true},
      {{{"idToken", "t"}}, "missing field `voiceId`", true},
      {{{"voiceId", 5}}, "voiceId: invalid type: number, expected a string", true},
      {{{"voiceId", ""}, {"customPreview", true}}, "Invalid voice preview authorization.", false},
      {{{"voiceId", "custom-voice-preview"}}, "Invalid voice preview authorization.", false},
      {{{"voiceId", ""}}, "A voice must be selected before starting.", false},
      {{{"voiceId", "v"}, {"inputDevice", " "}, {"outputDevice", "b"}}, "Select a microphone and an output device first.", false},
      {{{"voiceId", "v"}, {"inputDevice", "a"}, {"outputDevice", "b"}}, "Voice sample is missing. Download the voice and try again.", false},
      {nlohmann::json(fx_without_preset), "Voice sample is missing. Download the voice and try again.", false},
      {{{"voiceId", "custom-voice-preview"}, {"customPreview", true}, {"refWav", "/nowhere.wav"}},
       "The voice preview is no longer available.", false},
  };
  for (const auto& c : cases) {
    const auto answer = call("voiceTransformStart", c.payload);
    if (c.call_fails) {
      EXPECT_EQ(error_of(answer), c.error) << c.payload.dump();
      continue;
    }
    ASSERT_TRUE(answer) << c.payload.dump();
    EXPECT_EQ((*answer)["ok"], false);
    EXPECT_EQ((*answer)["error"], c.error) << c.payload.dump();
    EXPECT_EQ(state().published_state.copy()["message"], c.error);
  }
  EXPECT_EQ(engine_.calls(), std::vector<std::string>{});
  // A start rejected at the voice check still names its new run; a kept token is replaced only by
  // a non-empty one, also when the start then fails.
  (void)call("voiceTransformStart", {{"voiceId", ""}});
  EXPECT_EQ(state().published_state.copy()["runId"].get<std::string>().size(), 36u);
  (void)call("voiceTransformStart", {{"voiceId", "v"}, {"idToken", "token-1"}});
  (void)call("voiceTransformStart", {{"voiceId", "v"}, {"idToken", ""}});
  EXPECT_EQ(state().id_token.copy(), "token-1");
}

TEST_F(VoiceRunTest, EffectRunAndEngineRefusal) {
  engine_.start_reply = {{"state", "error"}, {"error", "No output device named Speakers."}};
  nlohmann::json payload{{"voiceId", "fx_robot"}, {"inputDevice", "Desk Mic"}, {"outputDevice", "Speakers"},
                         {"effect", {{"id", "robot"}, {"preset", {{"blocks", nlohmann::json::array()}}}}},
                         {"testInput", "  "}, {"latencyOverride", {{"currentMs", 80}, {"marginMs", 4.5}}}};
  const auto answer = call("voiceTransformStart", payload);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["error"], "No output device named Speakers.");
  EXPECT_EQ(engine_.calls(), (std::vector<std::string>{"/product/effect", "/devices", "/product/start"}));
  EXPECT_EQ(engine_.last_body("/product/effect"), Json::parse(R"({"id":"robot","preset":{"blocks":[]}})"));
  const Json start = engine_.last_body("/product/start");
  EXPECT_TRUE(start["reference_id"].is_null());
  EXPECT_TRUE(start["test_input"].is_null());
  EXPECT_EQ(start["quality_mode"], "adaptive");
  EXPECT_EQ(start["latency_override"],
            Json::parse(R"({"current_ms":80,"future_ms":null,"smooth_ms":null,"margin_ms":4.5})"));
  EXPECT_FALSE(state().current_run_id.copy());

  // Running without a reply error text; the effect run's log texts.
  engine_.start_reply = {{"state", "idle"}};
  EXPECT_EQ((*call("voiceTransformStart", payload))["error"], "Quavora Engine did not start its audio stream.");
  engine_.start_reply = {{"state", "running"}};
  payload["testInput"] = "/clips/loop.wav";
  ASSERT_EQ((*call("voiceTransformStart", payload))["ok"], true);
  EXPECT_EQ(published()[published().size() - 2], "starting");
  EXPECT_EQ(testing::logged(app_, "info").back(),
            "Quavora-VC started in Adaptive mode with EMA, 6 s clean reference selection, conservative silence "
            "gate, speech leveler, crossfaded chunk boundaries, and LavaSR. Latency override: 80 ms chunk, null ms "
            "lookahead, null ms crossfade, 4.5 ms output margin. Test input: looping loop.wav instead of the "
            "microphone.");
  EXPECT_EQ(std::ranges::count(engine_.calls(), "/product/stop"), 0);
}

TEST_F(VoiceRunTest, AStartWhileRunningStartsOverTheRunAndAFailedOneLeavesItRunning) {
  ASSERT_EQ((*call("voiceTransformStart", nlohmann::json(library_start())))["ok"], true);
  const auto states_from = [this](std::size_t first) {
    const auto names = published();
    return std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(first), names.end());
  };
  // To an effect: the engine starts over its pipeline, which it hands over without a gap; nothing
  // stops it and no "idle" (which gives the default microphone back) comes between.
  const nlohmann::json effect{{"voiceId", "fx_robot"}, {"inputDevice", "Desk Mic"}, {"outputDevice", "Speakers"},
                              {"effect", {{"id", "robot"}, {"preset", {{"blocks", nlohmann::json::array()}}}}}};
  std::size_t before = published().size();
  ASSERT_EQ((*call("voiceTransformStart", effect))["ok"], true);
  EXPECT_EQ(states_from(before), (std::vector<std::string>{"starting", "running"}));
  EXPECT_EQ(std::ranges::count(engine_.calls(), "/product/start"), 2);
  EXPECT_EQ(std::ranges::count(engine_.calls(), "/product/stop"), 0);

  // A start over it that fails, before the engine's start or refused by it, leaves the run going
  // (the engine plays it on): it is published as running again under its own run id, with the
  // reason in the answer, and nothing stops it.
  const auto run_id = state().current_run_id.copy();
  nlohmann::json missing = library_start();
  missing["refWav"] = (dir_.path() / "gone.wav").string();
  before = published().size();
  const auto failed = call("voiceTransformStart", missing);
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["ok"], false);
  EXPECT_EQ((*failed)["error"], "Voice sample is missing. Download the voice and try again.");
  EXPECT_EQ((*failed)["status"]["state"], "running");
  EXPECT_EQ((*failed)["status"]["runId"], *run_id);
  EXPECT_EQ(states_from(before), (std::vector<std::string>{"running"}));

  engine_.start_reply = {{"state", "error"}, {"error", "Input device busy."}};
  before = published().size();
  const auto refused = call("voiceTransformStart", nlohmann::json(library_start()));
  EXPECT_EQ((*refused)["error"], "Input device busy.");
  EXPECT_EQ(states_from(before), (std::vector<std::string>{"starting", "running"}));
  EXPECT_EQ(state().current_run_id.copy(), run_id);
  EXPECT_EQ(std::ranges::count(engine_.calls(), "/product/stop"), 0);
  // Its status monitor watched it all along.
  engine_.set_status(Json{{"state", "error"}, {"error", "The input device disconnected."}});
  EXPECT_TRUE(wait_for([&] { return published().back() == "error"; }));
}

TEST_F(VoiceRunTest, StopOvertakesStart) {
  // A stop while the start waits for the engine: the start gives way before /product/start.
  engine_.server.set_faults("/health", Faults{.stall = true});
  auto start = std::async(std::launch::async, [&] { return call("voiceTransformStart", nlohmann::json(library_start())); });
  ASSERT_TRUE(engine_.server.wait_for_requests("/health", 1, 5s));
  const auto stopped = stop_voice_transform(app_, state());
  engine_.server.set_faults("/health", {});
  engine_.server.release_stalls();
  const auto answer = start.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (Json{{"ok", true}, {"status", state().published_state.copy()}}));
  EXPECT_EQ((*answer)["status"]["state"], "idle");
  EXPECT_EQ(std::ranges::count(engine_.calls(), "/product/start"), 0);

  // A stream that comes up after the stop is stopped again.
  engine_.server.set_faults("/product/start", Faults{.stall = true});
  start = std::async(std::launch::async, [&] { return call("voiceTransformStart", nlohmann::json(library_start())); });
  ASSERT_TRUE(engine_.server.wait_for_requests("/product/start", 1, 5s));
  (void)stop_voice_transform(app_, state());
  const auto stops = std::ranges::count(engine_.calls(), "/product/stop");
  engine_.server.release_stalls();
  ASSERT_EQ((*start.get())["ok"], true);
  EXPECT_EQ(std::ranges::count(engine_.calls(), "/product/stop"), stops + 1);
  EXPECT_EQ(state().published_state.copy()["state"], "idle");
}

TEST_F(VoiceRunTest, DeviceMatching) {
  const struct {
    const char* wanted;
    const char* direction;
    const char* expected;
  } cases[] = {
      {"Desk Mic", "input", "mic-1"},   // the entry with no input channels is passed over
      {"Desk Mic", "output", "mic-0"},
      {"out-1", "output", "out-1"},     // by id
      {"Speakers", "output", "out-1"},  // by name
      {"Headset", "output", "Phones"},
      {"Phones", "input", "Phones"},    // nothing with input channels: unchanged
      {"Numbered", "output", "Numbered"},  // an id that is no text: the wanted text
      {"speakers", "output", "speakers"},  // names compare exactly
  };
  for (const auto& c : cases) EXPECT_EQ(match_engine_device(kDevices, c.wanted, c.direction), c.expected) << c.wanted;
  EXPECT_EQ(match_engine_device(Json::object(), "x", "output"), "x");
  EXPECT_EQ(drop_same_device(" out-1", "out-1 "), std::nullopt);
  EXPECT_EQ(drop_same_device("out-2", "out-1"), "out-2");
  EXPECT_EQ(effect_request_body(read_run_effect(Json{{"id", "x"}})), Json::parse(R"({"preset":null})"));
  EXPECT_EQ(effect_request_body(read_run_effect(Json{{"preset", Json::object()}})), Json::parse(R"({"id":null,"preset":{}})"));
}

TEST_F(VoiceRunTest, MonitorEstimateAndFailures) {
  const auto performance = [](const char* status) { return monitor_performance(Json::parse(status)); };
  const Json estimated = performance(R"({"state":"running","currentMs":160,"rtf":0.5,"outputBufferedMs":100,
      "defaults":{"futureMs":40,"smoothMs":20,"outputBufferMs":30},"qualityMode":"adaptive"})");
  EXPECT_NEAR(estimated["estimatedE2eLatencyMs"].get<double>(), 260.0 + 2.0 / 3.0, 1e-9);
  EXPECT_EQ(estimated["latencyMeasured"], false);
  EXPECT_FALSE(estimated.contains("breakdown"));
  EXPECT_TRUE(estimated["instantRtf"].is_null());
  const Json low = performance(R"({"currentMs":160,"rtf":0.5,"outputBufferedMs":100,"qualityMode":"low-latency",
      "defaults":{"futureMs":40,"smoothMs":20,"outputBufferMs":30}})");
  EXPECT_NEAR(low["estimatedE2eLatencyMs"].get<double>(), 255.0 + 1.0 / 3.0, 1e-9);
  const Json measured = performance(R"({"currentMs":160,"rtf":0.5,"measuredLatencyMs":180,"measuredQueueMs":12,
      "monitorDevice":"m","monitorBufferedMs":44,"outputBufferedMs":99})");
  EXPECT_EQ(measured["estimatedE2eLatencyMs"], 180.0);
  EXPECT_EQ(measured["route"], "monitor");
  EXPECT_EQ(measured["routeBufferedMs"], 44.0);
  EXPECT_EQ(measured["breakdown"], Json::parse(R"({"chunkMs":160.0,"lookaheadMs":0.0,"crossfadeMs":0.0,)"
                                               R"("inferenceMs":80.0,"outputQueueMs":12.0,"deviceMs":0.0})"));
  EXPECT_FALSE(performance(R"({"measuredLatencyMs":180})").contains("breakdown"));

  // An unanswering engine is reported once per three failures in a row.
  state().published_state.replace(set_engine_state(state(), "running", "Voice changer is running."));
  spawn_status_monitor(app_, state());
  ASSERT_TRUE(engine_.server.wait_for_requests("/product/status", 9, 10s));
  engine_.set_status(Json{{"state", "running"}, {"currentMs", 0}});  // answered, nothing published
  const std::size_t answered = engine_.server.requests("/product/status");
  ASSERT_TRUE(engine_.server.wait_for_requests("/product/status", answered + 2, 10s));
  EXPECT_TRUE(published().empty());
  engine_.set_status(std::nullopt);
  const std::size_t before = engine_.server.requests("/product/status");
  ASSERT_TRUE(engine_.server.wait_for_requests("/product/status", before + 4, 10s));
  EXPECT_EQ(report_messages(), (std::vector<std::string>{"engine running: status_unreachable",
                                                         "engine running: status_unreachable"}));

  // The engine's error state ends the run with its sentence; the engine keeps running.
  state().current_run_id.replace("run");
  engine_.set_status(Json{{"state", "error"}, {"error", "The output device was unplugged."}});
  ASSERT_TRUE(wait_for([&] { return !published().empty() && published().back() == "error"; }));
  EXPECT_EQ(state().published_state.copy()["message"], "The output device was unplugged.");
  EXPECT_FALSE(state().current_run_id.copy());
  EXPECT_EQ(report_messages().back(), "engine running: audio_output_failed");
  const std::size_t polls = engine_.server.requests("/product/status");
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(engine_.server.requests("/product/status"), polls);
  EXPECT_TRUE(state().engine_endpoint.copy());
}

TEST(EngineStatusReader, MembersOfOtherTypesReadAsAbsent) {
  const auto read = [](const char* text) {
    const EngineStatusReply r = read_engine_status(Json::parse(text));
    return Json{r.state, r.error ? Json(*r.error) : Json(nullptr), r.current_ms, r.to_monitor,
                r.measured_queue_ms ? Json(*r.measured_queue_ms) : Json(nullptr), r.low_latency, r.future_ms};
  };
  EXPECT_EQ(read(R"({"state":1,"error":5,"currentMs":"160","monitorDevice":null,"measuredQueueMs":"7",
      "qualityMode":1,"defaults":3})"),
            Json({"", nullptr, 0.0, false, nullptr, false, 0.0}));
  EXPECT_EQ(read(R"({"state":"error","error":"Gone","currentMs":160,"monitorDevice":"","measuredQueueMs":7,
      "qualityMode":"low-latency","defaults":{"futureMs":40}})"),
            Json({"error", "Gone", 160.0, true, 7.0, true, 40.0}));
  EXPECT_EQ(read("[1]"), Json({"", nullptr, 0.0, false, nullptr, false, 0.0}));
}

TEST_F(VoiceRunTest, ControlsWhileRunningAndIdle) {
  // Nothing runs and no run reached running: device changes only answer.
  auto devices = call("voiceTransformSetAudioDevices", {{"qualityMode", "high-quality"}});
  ASSERT_TRUE(devices);
  EXPECT_EQ((*devices)["ok"], true);
  EXPECT_EQ((*devices)["requiresRestart"], false);
  EXPECT_EQ((*devices)["inputDevice"], "");
  ASSERT_TRUE(call("voiceTransformSetEffect", {{"effect", {{"preset", Json::object()}}}}));
  EXPECT_EQ(std::ranges::count(engine_.calls(), "/product/effect"), 0);

  ASSERT_EQ((*call("voiceTransformStart", nlohmann::json(library_start())))["ok"], true);
  stop_monitor();

  // Monitoring on the output device: recorded, but the engine gets null.
  auto monitoring = call("voiceTransformSetMonitoring", {{"enabled", true}, {"monitorDevice", " Speakers"}});
  ASSERT_TRUE(monitoring);
  EXPECT_EQ((*monitoring)["monitorDevice"], " Speakers");
  EXPECT_EQ(engine_.last_body("/product/monitor"), Json::parse(R"({"monitor_device":null})"));
  EXPECT_EQ(state().run_options.copy()->monitor_device, " Speakers");

  // Only the monitor changes: no restart.
  const auto starts = std::ranges::count(engine_.calls(), "/product/start");
  devices = call("voiceTransformSetAudioDevices", {{"inputDevice", "Desk Mic"}, {"outputDevice", " Speakers "}, {"qualityMode", "low-latency"},
                      {"monitorEnabled", true}, {"monitorDevice", "Headset"}});
  ASSERT_TRUE(devices);
  EXPECT_EQ(engine_.last_body("/product/monitor"), Json::parse(R"({"monitor_device":"Headset"})"));
  EXPECT_EQ(std::ranges::count(engine_.calls(), "/product/start"), starts);
  // A new quality mode restarts the run.
  devices = call("voiceTransformSetAudioDevices", {{"inputDevice", "Desk Mic"}, {"outputDevice", " Speakers "},
                                                              {"qualityMode", "high-quality"}});
  ASSERT_TRUE(devices);
  EXPECT_EQ((*devices)["ok"], true);
  EXPECT_EQ(std::ranges::count(engine_.calls(), "/product/start"), starts + 1);
  EXPECT_EQ(engine_.last_body("/product/start")["quality_mode"], "high-quality");
  EXPECT_EQ(state().published_state.copy()["message"], "Voice changer is running in High Quality mode.");
  stop_monitor();
  // A restart the engine refuses leaves the run on its options (the engine plays it on) and asks for
  // a restart.
  engine_.start_reply = {{"state", "error"}, {"error", "Input device busy."}};
  devices = call("voiceTransformSetAudioDevices", {{"qualityMode", "adaptive"}});
  EXPECT_EQ((*devices)["requiresRestart"], true);
  EXPECT_EQ((*devices)["error"], "Input device busy.");
  EXPECT_EQ(state().published_state.copy()["state"], "running");
  EXPECT_EQ(state().run_options.copy()->quality_mode, "high-quality");

  // Effect: a non-object is kept as null, and sent as none to the running run.
  const auto effects = std::ranges::count(engine_.calls(), "/product/effect");
  ASSERT_TRUE(call("voiceTransformSetEffect", {{"effect", 3}}));
  EXPECT_FALSE(state().run_options.copy()->effect);
  EXPECT_EQ(std::ranges::count(engine_.calls(), "/product/effect"), effects + 1);
  EXPECT_EQ(engine_.last_body("/product/effect"), Json::parse(R"({"preset":null})"));

  // Voice change: a reply that names no reference is not ok, without an error.
  engine_.reference_reply = Json::object();
  auto voice = call("voiceTransformSetVoice", {{"voiceId", "v2"}, {"refWav", sample_.string()}});
  ASSERT_TRUE(voice);
  EXPECT_EQ(*voice, (Json{{"ok", false}, {"status", state().published_state.copy()}, {"refWav", ""}, {"error", nullptr}}));
  engine_.reference_reply.reset();
  voice = call("voiceTransformSetVoice", {{"voiceId", "v2"}, {"refWav", sample_.string()}});
  EXPECT_EQ((*voice)["ok"], true);
  EXPECT_EQ(state().run_options.copy()->ref_sha256, sha256_hex("RIFF-sample-bytes"));
  EXPECT_EQ(error_of(call("voiceTransformSetVoice", {{"refWav", "x"}})), "missing field `voiceId`");

  // A running preview refuses device changes.
  state().run_options.with([](std::optional<RunOptions>& options) { options->custom_preview = true; });
  state().published_state.replace(set_engine_state(state(), "running", "r"));
  EXPECT_EQ(error_of(call("voiceTransformSetMonitoring", {{"enabled", false}})),
            "Stop the live voice test before changing audio devices.");
  // Running without an engine: monitoring and effect cannot reach it.
  state().run_options.replace(std::nullopt);
  state().engine_endpoint.replace(std::nullopt);
  EXPECT_EQ(error_of(call("voiceTransformSetEffect", {})), "Engine is not running.");
  // A stop without an engine sends nothing and still ends idle.
  const auto requests = engine_.calls().size();
  const auto stopped = stop_voice_transform(app_, state());
  EXPECT_EQ((*stopped)["ok"], true);
  EXPECT_EQ(engine_.calls().size(), requests);
}

TEST_F(VoiceRunTest, ReferencePreparation) {
  const EngineEndpoint endpoint{engine_.server.base_url(), "tok"};
  const std::string id = sha256_hex("RIFF-sample-bytes");
  // The same sample twice: /configure each time, one upload.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(configure_reference(state(), endpoint, sample_, " SHA-256:" + [&] {
                std::string upper = id;
                for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                return upper;
              }() + " "),
              id);
  }
  EXPECT_EQ(engine_.calls(), (std::vector<std::string>{"/configure", "/product/reference", "/configure"}));
  const auto uploads = engine_.server.received();
  const auto upload = std::ranges::find(uploads, std::string("/product/reference"), &ReceivedRequest::path);
  EXPECT_EQ(upload->header("x-filename"), "voice.wav");
  EXPECT_EQ(upload->header("content-type"), "application/octet-stream");
  EXPECT_EQ(upload->body, "RIFF-sample-bytes");
  EXPECT_EQ(engine_.last_body("/configure"),
            Json::parse(R"({"use_ema":true,"mask_target_condition":false,"optimize_reference":true,"reference_seconds":6})"));

  state().prepared_reference_id.replace(std::nullopt);
  engine_.reference_reply = Json{{"reference_id", id}, {"reference_scope", "live"}};
  EXPECT_EQ(error_of(configure_reference(state(), endpoint, sample_, std::nullopt)),
            "Quavora Engine prepared a different voice than the one selected.");
  EXPECT_EQ(error_of(configure_reference(state(), endpoint, sample_, "sha256:" + std::string(64, '0'))),
            std::string(kSampleIntegrityText));

  // A start whose sample fails its check removes the voice's downloaded files.
  const fs::path voice_dir = *user_data_dir(app_.paths()) / "voice-models" / "voice-1";
  testing::write_text(voice_dir / "sample.bin", "x");
  Json payload = library_start();
  payload["refSha256"] = std::string(64, 'a');
  EXPECT_EQ((*call("voiceTransformStart", nlohmann::json(payload)))["error"], std::string(kSampleIntegrityText));
  EXPECT_FALSE(fs::exists(voice_dir));
}

TEST_F(VoiceRunTest, PrewarmAndRuntimeInfo) {
  const auto prewarm = [&](const nlohmann::json& payload) { return *call("voiceTransformPrewarm", payload); };
  EXPECT_EQ(prewarm({{"refWav", "  "}}), (Json{{"ok", true}, {"started", true}}));
  EXPECT_EQ(prewarm({{"refWav", sample_.string()}}), (Json{{"ok", true}, {"started", true}}));
  EXPECT_EQ(engine_.calls(), (std::vector<std::string>{"/product/prewarm", "/configure", "/product/reference"}));
  EXPECT_EQ(prewarm({{"refWav", (dir_.path() / "missing.wav").string()}}),
            (Json{{"ok", false}, {"started", false}, {"error", "The selected voice sample is not available yet."}}));

  EXPECT_EQ(ensure_lab_service(app_, state())["ok"], false);
  state().deployment.development_build = true;
  EXPECT_EQ(ensure_lab_service(app_, state())["token"], "tok");

  // Runtime information without and with a resolved runtime.
  Json info = voice_transform_runtime_info(state());
  EXPECT_EQ(info["missing"], Json::array({"quavora-engine"}));
  EXPECT_EQ(info["message"], "Checking Quavora Engine\u2026");
  EXPECT_EQ(info["platformKey"], "linux-x86_64-cpu");
  const fs::path models = dir_.path() / "models";
  testing::write_placeholder_models(models);
  ActiveRuntime runtime{.variant = "linux-x86_64-cpu", .engine_version = "1.2.3", .model_version = "m",
                        .model_precision = "coreml-fp32", .engine_root = dir_.path(), .model_root = models,
                        .executable_path = dir_.path() / "quavora-engine", .runtime_path = dir_.path()};
  state().resolved_runtime.replace(runtime);
  info = voice_transform_runtime_info(state());
  EXPECT_EQ(info["ready"], false);
  EXPECT_EQ(info["missing"], Json::array({(dir_.path() / "quavora-engine").string()}));
  EXPECT_EQ(info["checkpoints"], Json::parse(R"({"quavoraVc":true,"referenceConditioner":true,"lavasr":true})"));
  EXPECT_EQ(quavora_development_model(state())["prepared"], true);
  testing::write_text(dir_.path() / "quavora-engine", "#!");
  info = voice_transform_runtime_info(state());
  EXPECT_EQ(info["message"], "Native Quavora Engine 1.2.3 is ready with coreml-fp32.");
}

}  // namespace
}  // namespace quavora::app::voice_run_test
