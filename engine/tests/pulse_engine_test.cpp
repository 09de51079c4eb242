// The engine process on the audio server's devices: a private PulseAudio daemon, and a private
// PipeWire with pipewire-pulse, each with null sinks and a sine source, and the virtual microphone
// pair created on it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <functional>
#include <iterator>
#include <span>
#include <nlohmann/json.hpp>
#include <thread>

#include "quavora/platform/audio_pulse.hpp"
#include "quavora/testsupport/pulse_server.hpp"
#include "quavora/testsupport/temp_dir.hpp"
#include "quavora/testsupport/arrivals.hpp"
#include "quavora/testsupport/eventually.hpp"
#include "quavora/tools/fixture_models.hpp"
#include "quavora/testsupport/tone_faults.hpp"
#include "support/engine_process.hpp"

namespace quavora::engine {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::EngineProcess;
using testsupport::HttpRequest;
using testsupport::ProcessSpec;
using testsupport::PulseServer;
using testsupport::ServerKind;
using Env = std::map<std::string, std::optional<std::string>>;

const std::string kNoServerText =
    "No PulseAudio or PipeWire audio server answers (Connection refused); start one (for example with "
    "`systemctl --user start pipewire-pulse` or `pulseaudio --start`) and try again.";

HttpRequest post(const std::string& target, const std::string& body) {
  return HttpRequest{.method = "POST", .target = target, .headers = {{"Content-Type", "application/json"}}, .body = body};
}

testsupport::ProcessResult engine_command(const std::string& command, const Env& env) {
  ProcessSpec spec{.executable = QUAVORA_ENGINE_EXE, .args = {command}, .env = env};
  return testsupport::run_process(spec);
}

class EngineOnServer : public ::testing::TestWithParam<ServerKind> {
 protected:
  void SetUp() override {
    auto started = PulseServer::start({PulseServer::null_sink("desk", "Desk Speakers"),
                                       PulseServer::sine_source("mic", "Desk Mic", 440), "set-default-sink desk",
                                       "set-default-source mic"},
                                      GetParam());
    if (!started) QUAVORA_SKIP_OR_FAIL_WITHOUT_SERVER(GetParam(), started.error());
    server_ = std::move(*started);
    server_->export_client_env();  // for the helper below, and no client cookie in $HOME
    auto pair = audio::ensure_virtual_microphone();
    ASSERT_TRUE(pair.has_value()) << pair.error();
  }

  // The status document once `done` holds for it (bounded wait).
  template <class Pred>
  json status_when(EngineProcess& engine, Pred done) {
    json status;
    for (int i = 0; i < 1000; ++i) {
      status = json::parse(engine.get("/product/status").body);
      if (done(status)) return status;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "status never reached the expected state: " << status;
    return status;
  }

  std::unique_ptr<PulseServer> server_;
};

TEST_P(EngineOnServer, DeviceCommandsListAndCheckTheServerDevices) {
  // PipeWire reports its remapped sources in stereo.
  const int mic_channels = GetParam() == ServerKind::pipewire ? 2 : 1;
  const auto listed = engine_command("list-devices", server_->client_env());
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  // Sinks 0 to 2, then the sources 3 and 4; monitors are not devices.
  EXPECT_EQ(listed.out,
            R"j({"devices":[)j"
            R"j({"defaultSampleRate":48000.0,"id":"Desk Mic","isDefaultInput":true,"isDefaultOutput":false,)j"
            R"j("legacyIds":["3"],"maxInputChannels":)j" + std::to_string(mic_channels) +
                R"j(,"maxOutputChannels":0,"name":"Desk Mic"},)j"
            R"j({"defaultSampleRate":48000.0,"id":"Desk Mic tone","isDefaultInput":false,"isDefaultOutput":false,)j"
            R"j("legacyIds":["1"],"maxInputChannels":0,"maxOutputChannels":1,"name":"Desk Mic tone"},)j"
            R"j({"defaultSampleRate":48000.0,"id":"Desk Speakers","isDefaultInput":false,"isDefaultOutput":true,)j"
            R"j("legacyIds":["0"],"maxInputChannels":0,"maxOutputChannels":2,"name":"Desk Speakers"},)j"
            R"j({"defaultSampleRate":48000.0,"id":"Quavora Mic","isDefaultInput":false,"isDefaultOutput":false,)j"
            R"j("legacyIds":["4"],"maxInputChannels":2,"maxOutputChannels":0,"name":"Quavora Mic"},)j"
            R"j({"defaultSampleRate":48000.0,"id":"Voice Changer Output","isDefaultInput":false,)j"
            R"j("isDefaultOutput":false,"legacyIds":["2"],"maxInputChannels":0,"maxOutputChannels":2,)j"
            R"j("name":"Voice Changer Output"}],"ok":true})j"
            "\n");
  EXPECT_EQ(listed.err, "");

  const auto checked = engine_command("audio-check", server_->client_env());
  ASSERT_EQ(checked.exit_status, 0) << checked.err;
  const auto check = [](const char* name, const char* direction, int channels) {
    return json{{"name", name},           {"direction", direction},
                {"defaultSampleRate", 48000}, {"defaultFormat", "f32"},
                {"sampleRate", 48000},    {"channels", channels},
                {"format", "f32"},        {"buffer", std::string(direction) == "input" ? "Fixed(1024)" : "Fixed(960)"},
                {"ok", true}};
  };
  EXPECT_EQ(json::parse(checked.out),
            (json{{"devices",
                   {check("Desk Speakers", "output", 2), check("Desk Mic tone", "output", 1),
                    check("Voice Changer Output", "output", 2), check("Desk Mic", "input", mic_channels),
                    check("Quavora Mic", "input", 2)}},
                  {"ok", true},
                  {"streamsStarted", false}}));
}

TEST(EngineWithoutAudioServer, FailsWithOneSentenceNamingTheCause) {
  const Env env{{"PULSE_SERVER", "unix:/nonexistent/native"}, {"QUAVORA_AUDIO_SIM", std::nullopt},
                {"QUAVORA_AUDIO", std::nullopt}};
  for (const char* command : {"list-devices", "audio-check"}) {
    const auto result = engine_command(command, env);
    EXPECT_EQ(result.exit_status, 1) << command;
    EXPECT_EQ(result.out, "") << command;
    EXPECT_EQ(result.err, "quavora-coreml-runner: " + kNoServerText + "\n") << command;
  }
  EngineProcess engine({"--no-auth", "1", "--effects-only", "1"}, env);
  const auto started = engine.request(post("/product/start", R"({"input_device":"Mic","output_device":"Out"})"));
  EXPECT_EQ(started.status, 409);
  EXPECT_EQ(json::parse(started.body)["detail"], kNoServerText);
}

// Dominant frequency (median zero-crossing spacing) and level (median RMS of 10 ms windows) of mono
// samples: medians, so that an under-run gap on a loaded machine does not bias either.
std::pair<double, double> tone(std::span<const float> samples, double rate) {
  const auto median = [](auto values) {
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
  };
  std::vector<std::size_t> spacing;
  std::size_t last = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if ((samples[i - 1] < 0.0f) != (samples[i] < 0.0f)) {
      if (last != 0) spacing.push_back(i - last);
      last = i;
    }
  }
  const auto window = static_cast<std::size_t>(rate / 100.0);
  std::vector<double> window_rms;
  for (std::size_t start = 0; start + window <= samples.size(); start += window) {
    double energy = 0.0;
    for (const float sample : samples.subspan(start, window)) energy += double{sample} * sample;
    window_rms.push_back(std::sqrt(energy / static_cast<double>(window)));
  }
  if (spacing.empty() || window_rms.empty()) return {0.0, 0.0};
  return {rate / (2.0 * static_cast<double>(median(spacing))), median(window_rms)};
}

TEST_P(EngineOnServer, EffectsRunPlaysIntoTheVirtualMicrophone) {
  EngineProcess engine({"--no-auth", "1", "--effects-only", "1"}, server_->client_env());
  // The tone (RMS 0.354) brought near the levelling's -22 dBFS; a steady tone keeps the gate open.
  ASSERT_EQ(engine.request(post("/product/levels", R"({"mic":0.25,"gate":-60})")).status, 200);
  // An octave up, then 12 dB down from the levelled -22 dBFS.
  const auto effect = engine.request(post(
      "/product/effect", R"({"id":"octave","preset":{"name":"Octave","chain":[)"
                         R"({"type":"pitch","semitones":12,"keep_formants":false},{"type":"gain","db":-12}]}})"));
  ASSERT_EQ(effect.status, 200) << effect.body;
  const auto started =
      engine.request(post("/product/start", R"({"input_device":"Desk Mic","output_device":"Voice Changer Output"})"));
  ASSERT_EQ(started.status, 200) << started.body;

  // Both channels, folded here: the servers fold stereo to mono differently.
  testsupport::ChildProcess recorder(server_->client(
      "parec", {"--device=Quavora_2_UID", "--raw", "--format=float32le", "--rate=48000", "--channels=2"}));
  const std::size_t wanted = 3 * 48'000 * 2 * sizeof(float);  // three seconds: past the levelling's settling
  for (int i = 0; i < 1000 && recorder.out().size() < wanted; ++i) std::this_thread::sleep_for(10ms);
  recorder.send_signal(SIGINT);
  ASSERT_TRUE(recorder.wait(10s).has_value());
  const auto running = status_when(engine, [](const json& s) { return s["measuredLatencyMs"].is_number(); });
  EXPECT_EQ(running["state"], "running");
  EXPECT_EQ(running["effectName"], "Octave");
  ASSERT_EQ(engine.request(post("/product/stop", "")).status, 200);

  const std::string bytes = recorder.out();
  ASSERT_GE(bytes.size(), wanted) << recorder.err();
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  std::vector<float> mono(samples.size() / 2);
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (samples[2 * i] + samples[2 * i + 1]);
  const auto [frequency, rms] = tone(std::span(mono).last(48'000), 48'000);
  // On a failure, the run's own figures (levels, under-runs, input drops, latency) as the engine
  // reported them while the recording ended.
  EXPECT_NEAR(frequency, 880.0, 15.0) << running.dump();
  EXPECT_NEAR(rms, 0.0794 / 4, 0.006) << running.dump();
}

TEST_P(EngineOnServer, RemovedOutputEndsTheRunWithTheLossText) {
  const auto module =
      server_->pactl({"load-module", "module-null-sink", "sink_name=usb", "sink_properties=device.description=USB"});
  ASSERT_TRUE(module.has_value()) << module.error();
  EngineProcess engine({"--no-auth", "1", "--effects-only", "1"}, server_->client_env());
  const auto started = engine.request(post("/product/start", R"({"input_device":"Desk Mic","output_device":"USB"})"));
  ASSERT_EQ(started.status, 200) << started.body;
  status_when(engine, [](const json& s) { return s["chunks"].get<int>() > 10; });

  ASSERT_TRUE(server_->pactl({"unload-module", module->substr(0, module->find('\n'))}).has_value());
  const auto ended = status_when(engine, [](const json& s) { return s["state"] == "error"; });
  EXPECT_EQ(ended["error"],
            "The output device stopped working: The requested device is no longer available. For example, it has "
            "been unplugged.. Check your output in Settings and start again.");
}

// The longest run of exact zeros in a mono recording, and where it starts.
std::pair<std::size_t, std::size_t> longest_zero_run(std::span<const float> samples) {
  std::size_t longest = 0, longest_at = 0, run = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    run = samples[i] == 0.0f ? run + 1 : 0;
    if (run > longest) longest = run, longest_at = i + 1 - run;
  }
  return {longest, longest_at};
}

// Every kind of hand-over, twice, while a recorder that asks for no latency of its own records
// "Quavora Mic" and the microphone is a null sink's monitor carrying a tone: the last pipeline plays
// on until the next one's first block and each keeps the microphone recorded, so the recording never
// holds more than a moment of silence. (A null sink left without a stream renders two seconds at
// once, and so does a microphone that is one's monitor when nothing records it.)
TEST_P(EngineOnServer, HandOversLeaveNoSilentHole) {
  testsupport::TempDir dir("handover");
  ASSERT_TRUE(tools::write_fixture_models(dir.path() / "models"));
  const auto demo = tools::write_demo_wavs(dir.path() / "demo");
  ASSERT_TRUE(demo.has_value()) << demo.error();
  EngineProcess engine({"--no-auth", "1", "--model-root", (dir.path() / "models").string()}, server_->client_env());
  ASSERT_TRUE(engine.child().wait_for_stderr_line(
      [](const std::string& line) { return line.find("loaded coreml-fp32 graph") != std::string::npos; }, 60s))
      << engine.child().err();
  // The tone is a steady voice: the gate stays open for it.
  ASSERT_EQ(engine.request(post("/product/levels", R"({"gate":-70})")).status, 200);
  const auto reference = [&](const std::string& id) {
    const auto& wav = id == "demo" ? demo->reference : demo->input;
    std::ifstream in(wav, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return engine.request(HttpRequest{
        .method = "POST", .target = "/product/reference", .headers = {{"X-Reference-Id", id}}, .body = bytes});
  };
  const std::string devices = R"("input_device":"Desk Mic","output_device":"Voice Changer Output")";
  const auto effect = [&] { return post("/product/start", "{" + devices + "}"); };
  const auto voice = [&](const std::string& id, const std::string& mode) {
    return post("/product/start",
                "{" + devices + R"(,"reference_id":")" + id + R"(","quality_mode":")" + mode + R"("})");
  };
  const auto first = engine.request(effect());
  ASSERT_EQ(first.status, 200) << first.body;
  testsupport::ChildProcess recorder(server_->client(
      "parec", {"--device=Quavora_2_UID", "--raw", "--format=float32le", "--rate=48000", "--channels=1"}));
  const auto recorded = [&] { return recorder.out().size() / sizeof(float); };
  // The first run's own start may leave a silence (a microphone that is a null sink's monitor renders
  // long blocks until a stream asks it for less): the hand-overs begin half a second into its sound.
  std::size_t sounding = 0;
  ASSERT_TRUE(testsupport::eventually([&] {
    const std::string bytes = recorder.out();
    for (std::size_t at = 0; sounding == 0 && at + sizeof(float) <= bytes.size(); at += sizeof(float)) {
      float sample = 0.0f;
      std::memcpy(&sample, bytes.data() + at, sizeof sample);
      if (sample != 0.0f) sounding = at / sizeof(float) + 1;
    }
    return sounding > 0 && recorded() > sounding + 24'000;
  }, 20s)) << recorder.err();

  // Each step: what it hands over to, the reference it uploads first (none: keeps the one there).
  struct Step {
    const char* kind;
    std::string reference;
    std::function<HttpRequest()> start;
  };
  const std::vector<Step> steps{
      {"effect to effect", "", effect},
      {"effect to voice", "demo", [&] { return voice("demo", "adaptive"); }},
      {"voice to voice", "other", [&] { return voice("other", "adaptive"); }},
      {"quality mode", "", [&] { return voice("other", "low-latency"); }},
      {"quality mode", "", [&] { return voice("other", "high-quality"); }},
      {"voice to effect", "", effect},
      {"effect to effect", "", effect},
      {"effect to voice", "demo", [&] { return voice("demo", "low-latency"); }},
      {"voice to voice", "other", [&] { return voice("other", "low-latency"); }},
      {"voice to effect", "", effect},
  };
  const std::size_t from = recorded();
  std::string at;  // where each hand-over was asked for, in the recording
  for (const auto& step : steps) {
    if (!step.reference.empty()) {
      const auto uploaded = reference(step.reference);
      ASSERT_EQ(uploaded.status, 200) << uploaded.body;
    }
    at += std::string(" ") + step.kind + " at " + std::to_string((recorded() - from) / 48) + " ms;";
    const auto started = engine.request(step.start());
    ASSERT_EQ(started.status, 200) << step.kind << ": " << started.body;
    std::this_thread::sleep_for(800ms);
  }
  // What the server still holds back of the last second.
  const std::size_t wanted = recorded() + 48'000;
  ASSERT_TRUE(testsupport::eventually([&] { return recorded() >= wanted; }, 10s));
  recorder.send_signal(SIGINT);
  ASSERT_TRUE(recorder.wait(10s).has_value());
  const std::string bytes = recorder.out();
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  const auto [longest, longest_at] = longest_zero_run(std::span(samples).subspan(from));
  std::cout << "longest run of silence on Quavora Mic over " << steps.size() << " hand-overs: " << longest / 48
            << " ms\n";
  EXPECT_LE(longest, 48u * 50) << "the longest run of silence, " << longest / 48 << " ms, began at "
                               << longest_at / 48 << " ms;" << at
                               << " last status: " << engine.get("/product/status").body;
  EXPECT_EQ(json::parse(engine.get("/product/status").body)["state"], "running");
}

// After a stop, nothing plays into the virtual output: its recorders still get their samples at the
// pace they had (a PulseAudio null sink without rewinds renders 50 ms at a time with no stream,
// else two seconds), as the recorder of a call on "Quavora Mic" that outlasts the run does.
TEST_P(EngineOnServer, AStopLeavesTheVirtualMicrophoneItsPace) {
  EngineProcess engine({"--no-auth", "1", "--effects-only", "1"}, server_->client_env());
  const auto started =
      engine.request(post("/product/start", R"({"input_device":"Desk Mic","output_device":"Voice Changer Output"})"));
  ASSERT_EQ(started.status, 200) << started.body;
  testsupport::ChildProcess recorder(server_->client(
      "parec", {"--device=Quavora_2_UID", "--raw", "--format=float32le", "--rate=48000", "--channels=2"}));
  testsupport::ArrivalWatch arrivals;
  const auto record_for = [&](std::chrono::milliseconds span) {
    for (const auto end = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(5ms)) {
      arrivals.poll(recorder.out().size());
    }
  };
  ASSERT_TRUE(testsupport::eventually([&] { return !recorder.out().empty(); }, 10s)) << recorder.err();
  record_for(1500ms);
  const std::size_t before_stop = arrivals.arrivals().size();
  const auto stopped_at = std::chrono::steady_clock::now();
  ASSERT_EQ(engine.request(post("/product/stop", "")).status, 200);
  record_for(3s);
  recorder.send_signal(SIGINT);
  ASSERT_TRUE(recorder.wait(10s).has_value());
  const auto steady = arrivals.longest_watched(0, before_stop).first;
  const auto [longest, longest_at] = arrivals.longest_watched(before_stop, arrivals.arrivals().size());
  // 48 kHz stereo float: 384 bytes a millisecond.
  EXPECT_LT(longest, steady + 200ms) << "steady rhythm " << std::chrono::duration_cast<std::chrono::milliseconds>(steady)
                                     << "; " << arrivals.describe(longest_at, 384, stopped_at);
}

// Bursts of input drops, from the status polled while a run goes on: a rise of the drop count is
// one burst with the rises in the polls right after it.
struct DropBursts {
  void see(const json& status, std::chrono::steady_clock::duration since) {
    const auto drops = status.value("inputDrops", std::uint64_t{0});
    const bool rose = drops > last_;
    if (rose && !rising_) {
      ++count;
      log += " at " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()) + " ms";
    }
    if (rose) log += " " + std::to_string(drops - last_);
    rising_ = rose;
    last_ = drops;
  }
  int count = 0;
  std::string log;  // each burst's start and the drops of each poll in it

 private:
  std::uint64_t last_ = 0;
  bool rising_ = false;
};

// A steady tone through the effects-only path, recorded from outside on one clock: the microphone
// in the left channel of a probe, "Quavora Mic" in the right, each through the server's own
// loopback. The path may add gaps and jumps only where the loopback of the same run shows the
// machine had them, and drop input only in the one burst that a stall of the machine brings.
TEST_P(EngineOnServer, SteadyToneCrossesTheEffectsPathWithoutGaps) {
  for (const auto& line : PulseServer::probe_sink("probe", "mic", "Quavora_2_UID", 40)) {
    const auto done = server_->run_line(line);
    ASSERT_TRUE(done.has_value()) << done.error();
  }
  EngineProcess engine({"--no-auth", "1", "--effects-only", "1"}, server_->client_env());
  ASSERT_EQ(engine.request(post("/product/levels", R"({"mic":0.25,"gate":-60})")).status, 200);
  const auto started =
      engine.request(post("/product/start", R"({"input_device":"Desk Mic","output_device":"Voice Changer Output"})"));
  ASSERT_EQ(started.status, 200) << started.body;
  const auto run_start = std::chrono::steady_clock::now();
  DropBursts bursts;
  json status = json::object();
  const auto poll = [&] {
    status = json::parse(engine.get("/product/status").body);
    bursts.see(status, std::chrono::steady_clock::now() - run_start);
    std::this_thread::sleep_for(20ms);
  };
  // Past the levelling's settling and the start of every stream on the way.
  for (int i = 0; i < 500 && status.value("chunks", 0) <= 500; ++i) poll();
  ASSERT_GT(status.value("chunks", 0), 500) << status;
  for (int i = 0; i < 50; ++i) poll();

  testsupport::ChildProcess recorder(server_->client(
      "parec", {"--device=probe.monitor", "--raw", "--format=float32le", "--rate=48000", "--channels=2",
                "--latency-msec=50"}));
  const std::size_t wanted = 8 * 48'000 * 2 * sizeof(float);
  for (int i = 0; i < 1000 && recorder.out().size() < wanted; ++i) poll();
  recorder.send_signal(SIGINT);
  ASSERT_TRUE(recorder.wait(10s).has_value());
  ASSERT_EQ(engine.request(post("/product/stop", "")).status, 200);

  const std::string bytes = recorder.out();
  ASSERT_GE(bytes.size(), wanted) << recorder.err();
  std::vector<float> mic, out;
  for (std::size_t i = 0; i + 2 * sizeof(float) <= bytes.size(); i += 2 * sizeof(float)) {
    float frame[2];
    std::memcpy(frame, bytes.data() + i, sizeof frame);
    mic.push_back(frame[0]);
    out.push_back(frame[1]);
  }
  const auto heard = testsupport::tone_faults(mic, 48'000, 440);
  const auto played = testsupport::tone_faults(out, 48'000, 440);
  const std::string seen = "loopback: " + std::to_string(heard.silence_runs) + " silence runs, " +
                           std::to_string(heard.discontinuities) + " discontinuities; path: " +
                           std::to_string(played.silence_runs) + ", " + std::to_string(played.discontinuities) +
                           "; drop bursts" + (bursts.log.empty() ? std::string(": none") : bursts.log) +
                           "; last status " + status.dump();
  // The path crosses twice the server streams that the loopback does, and may have the one burst
  // that a stall of the engine alone brings: 60 ms of input dropped on purpose cost the path up to
  // 4 silence runs and 7 jumps where the loopback had none; stopping the engine for 0.4 or 0.8 s,
  // 2 and 4.
  EXPECT_LE(played.silence_runs, 2 * heard.silence_runs + 4) << seen;
  EXPECT_LE(played.discontinuities, 2 * heard.discontinuities + 8) << seen;
  EXPECT_LE(bursts.count, 1) << seen;
  EXPECT_EQ(status["state"], "running") << seen;
}

INSTANTIATE_TEST_SUITE_P(Servers, EngineOnServer, ::testing::Values(ServerKind::pulseaudio, ServerKind::pipewire),
                         [](const auto& info) { return testsupport::server_kind_name(info.param); });

}  // namespace
}  // namespace quavora::engine
