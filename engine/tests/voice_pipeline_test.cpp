// The voice pipeline on the simulated audio system with fixture models: every quality mode end to
// end against the offline result, restarts, monitor changes, device loss, start refusals and the
// adaptive controller; then the owner's ladder and crossfade helpers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/voice_owner.hpp"
#include "conversion/lavasr_stage.hpp"
#include "dsp/sinc_resampler.hpp"
#include "quavora/testsupport/http_client.hpp"
#include "quavora/testsupport/temp_dir.hpp"
#include "quavora/tools/fixture_models.hpp"
#include "reference/condition_reference.hpp"
#include "reference/reference_wav.hpp"
#include "support/engine_process.hpp"
#include "support/model_fixture.hpp"

namespace quavora::engine::voice_pipeline_test {
namespace {

using nlohmann::json;
using testing::EngineProcess;
using testsupport::HttpRequest;
using testsupport::HttpResult;
using ::testing::ElementsAreArray;
using ::testing::Optional;

constexpr const char* kToken = "voice-token";
constexpr std::uint32_t kMicRate = 16'000;
constexpr std::uint32_t kDeviceRate = 48'000;
constexpr std::size_t kFrame = 160;            // the leveler's and the gate's 10 ms frame
constexpr float kLevelerTarget = 0.07943282f;  // -22 dBFS: a frame at this RMS leaves the leveler's gain at 1
constexpr std::size_t kFadeFrames = kDeviceRate / 500;  // output fade after priming or an under-run
constexpr std::size_t kHandOverFrames = kDeviceRate / 50;  // output fade of a hand-over between pipelines
constexpr float kTolerance = 5e-6f;  // float rounding of crossfades between equal signals

// --- WAV files -------------------------------------------------------------------------------

std::string le16(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(v) + le16(v >> 16); }
std::uint32_t read_le(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

std::string float_wav(std::span<const float> samples, std::uint32_t rate) {
  std::string data;
  for (const float s : samples) data += le32(std::bit_cast<std::uint32_t>(s));
  const std::string fmt = le16(3) + le16(1) + le32(rate) + le32(rate * 4) + le16(4) + le16(32);
  return "RIFF" + le32(static_cast<std::uint32_t>(36 + data.size())) + "WAVEfmt " + le32(16) + fmt + "data" +
         le32(static_cast<std::uint32_t>(data.size())) + data;
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The first channel of a Float32 WAV recorded by a simulated output device at 48 kHz.
std::vector<float> read_recording(const std::filesystem::path& path) {
  const std::string b = read_bytes(path);
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
    ADD_FAILURE() << path << " is not a WAV file";
    return {};
  }
  std::uint32_t channels = 0;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string id = b.substr(at, 4);
    const std::size_t size = std::min<std::size_t>(read_le(b, at + 4, 4), b.size() - at - 8);
    if (id == "fmt ") {
      const auto format = read_le(b, at + 8, 2);
      channels = read_le(b, at + 10, 2);
      EXPECT_TRUE(format == 3 || format == 0xFFFE) << path;
      EXPECT_EQ(read_le(b, at + 12, 4), kDeviceRate) << path;
      EXPECT_EQ(read_le(b, at + 22, 2), 32u) << path;
    } else if (id == "data" && channels > 0) {
      std::vector<float> out;
      for (std::size_t i = at + 8; i + 4 * channels <= at + 8 + size; i += 4 * channels)
        out.push_back(std::bit_cast<float>(read_le(b, i, 4)));
      return out;
    }
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << path << " has no samples";
  return {};
}

// --- Signals ---------------------------------------------------------------------------------

// A voice with a little noise, every 10 ms frame (counted from the start) scaled to exactly the
// leveler's target RMS, so the live loop's leveler keeps a gain of exactly 1.
std::vector<float> levelled_voice(double seconds, std::uint32_t seed) {
  std::vector<float> x = tools::synthesize_voice({.seconds = seconds, .f0_hz = 120.0, .seed = seed});
  x.resize(static_cast<std::size_t>(seconds * kMicRate) / kFrame * kFrame);
  const auto hiss = testing::noise(x.size(), seed, 0.01f);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += hiss[i];
  for (std::size_t at = 0; at < x.size(); at += kFrame) {
    const auto frame = std::span(x).subspan(at, kFrame);
    double sum = 0;
    for (const float v : frame) sum += static_cast<double>(v) * v;
    const double scale = kLevelerTarget / std::sqrt(sum / kFrame);
    for (float& v : frame) v = static_cast<float>(v * scale);
  }
  return x;
}

void append(std::vector<float>& to, std::span<const float> what) { to.insert(to.end(), what.begin(), what.end()); }
void append_silence(std::vector<float>& to, double seconds) {
  to.resize(to.size() + static_cast<std::size_t>(seconds * kMicRate), 0.0f);
}

// The microphone of the end-to-end runs (looped): two voiced stretches between digital silences
// long enough for the gate to close and the output queues to settle on their target.
std::vector<float> microphone_signal() {
  std::vector<float> mic;
  append_silence(mic, 0.4);
  append(mic, levelled_voice(1.0, 3));
  append_silence(mic, 0.8);
  append(mic, levelled_voice(1.0, 5));
  append_silence(mic, 0.4);
  return mic;
}

std::vector<float> looped(std::span<const float> x, std::size_t count) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = x[i % x.size()];
  return out;
}

// The speaker taps the engine's converter applies after the upload of `reference_wav`: the same
// preparation and reference model, run in process.
std::vector<float> speaker_taps(const std::string& reference_wav) {
  auto decoded = read_reference_wav(reference_wav);
  if (!decoded) throw std::runtime_error(decoded.error());
  auto prepared = prepare_reference(std::move(*decoded));
  if (!prepared) throw std::runtime_error(prepared.error());
  testing::ModelFixture fixture;
  return fixture.condition(prepared->samples, "demo");
}

// What a device playing the pipeline's output at 48 kHz must hear, sample for sample, apart from
// where it is in time.
struct Expected {
  std::vector<float> converted;  // 16 kHz converter output
  std::vector<float> lavasr;     // LavaSR's 48 kHz rendering of it
  std::vector<float> resampled;  // the output stage's 16 to 48 kHz rendering of it
};

Expected expected_output(std::span<const float> mic, std::span<const float> taps, std::size_t samples) {
  Expected e;
  e.converted = tools::expected_conversion(looped(mic, samples), taps);
  e.lavasr = tools::expected_upsampling(e.converted);
  SincResampler resampler(kMicRate, kDeviceRate);
  e.resampled = resampler.push(e.converted);
  return e;
}

// --- Comparing recordings ----------------------------------------------------------------------

struct Run {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
};

// Stretches of sound separated by at least 10 ms of digital silence.
std::vector<Run> sound_runs(std::span<const float> s) {
  constexpr std::size_t kGap = kDeviceRate / 100;
  std::vector<Run> runs;
  std::size_t zeros = kGap;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == 0.0f) {
      ++zeros;
      continue;
    }
    if (zeros >= kGap) runs.push_back({i, i + 1});
    runs.back().end = i + 1;
    zeros = 0;
  }
  return runs;
}

struct RunMatch {
  Run run;
  std::optional<std::size_t> at;  // where in `expected` the stretch plays; none: nowhere
};

// Finds each stretch of `played` inside a stretch of `expected` at whatever delay, every sample
// within kTolerance, leaving out the first and last 2 ms of a stretch (where the output fades
// after priming or an under-run), and the first 20 ms of the first and the last 20 ms of the last
// (where a stream that takes over from a running pipeline fades in, and one that hands over fades
// out). Stretches too short to judge are skipped.
std::vector<RunMatch> match_runs(std::span<const float> played, std::span<const float> expected) {
  const std::vector<Run> wanted = sound_runs(expected);
  const std::vector<Run> runs = sound_runs(played);
  std::vector<RunMatch> matches;
  for (const Run& run : runs) {
    const std::size_t head = &run == &runs.front() ? kHandOverFrames : kFadeFrames;
    const std::size_t tail = &run == &runs.back() ? kHandOverFrames : kFadeFrames;
    if (run.size() < head + tail + kDeviceRate / 20) continue;
    const auto core = played.subspan(run.begin + head, run.size() - head - tail);
    RunMatch match{run, std::nullopt};
    for (const Run& w : wanted) {
      for (std::size_t at = w.begin; at + core.size() <= w.end && !match.at; ++at) {
        std::size_t i = 0;
        while (i < core.size() && std::fabs(core[i] - expected[at + i]) <= kTolerance) ++i;
        if (i == core.size()) match.at = at;
      }
      if (match.at) break;
    }
    matches.push_back(match);
  }
  return matches;
}

// Every stretch of sound in the recording is the expected signal, and together they cover at
// least `min_seconds`.
// When the pipeline was disturbed (dropped input or an under-run on a loaded machine), stretches
// around the disturbance may differ; the rest must still match.
void expect_plays(const std::filesystem::path& recording, std::span<const float> expected, double min_seconds,
                  bool disturbed) {
  SCOPED_TRACE(recording.filename().string());
  const std::vector<float> played = read_recording(recording);
  double matched = 0;
  for (const RunMatch& m : match_runs(played, expected)) {
    if (!disturbed) {
      EXPECT_TRUE(m.at.has_value()) << "sound at " << m.run.begin << ".." << m.run.end << " of " << played.size()
                                       << " samples is not the converted microphone";
    }
    if (m.at) matched += static_cast<double>(m.run.size()) / kDeviceRate;
  }
  EXPECT_GE(matched, disturbed ? 0.3 : min_seconds);
}

// --- The engine --------------------------------------------------------------------------------

HttpRequest post(std::string target, std::string body,
                 std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}}) {
  HttpRequest req{.method = "POST", .target = std::move(target), .body = std::move(body)};
  req.headers.emplace_back("Authorization", std::string("Bearer ") + kToken);
  for (auto& h : headers) req.headers.push_back(std::move(h));
  return req;
}

std::string detail(std::string_view text) { return json{{"detail", text}}.dump(); }

json input_device(const std::string& name, const std::filesystem::path& wav, json faults = nullptr) {
  json device{{"name", name},
              {"input",
               {{"channels", 1},
                {"rates", {kMicRate}},
                {"rate", kMicRate},
                // 10 ms buffers, so leveler frames line up with the file's frames.
                {"buffer", {{"default", kFrame}, {"min", kFrame}, {"max", kFrame}}},
                {"source", {{"kind", "wav"}, {"path", wav.string()}, {"loop", true}}}}}};
  if (!faults.is_null()) device["faults"] = faults;
  return device;
}

json output_device(const std::string& name, std::optional<std::filesystem::path> wav, json faults = nullptr) {
  json sink = wav ? json{{"kind", "wav"}, {"path", wav->string()}} : json{{"kind", "discard"}};
  json device{{"name", name}, {"output", {{"channels", 1}, {"sink", sink}}}};
  if (!faults.is_null()) device["faults"] = faults;
  return device;
}

// An engine on simulated devices and fixture models, with the demo reference uploaded and the
// voice gate fixed open for anything louder than -70 dBFS. "Desk Mic" plays `mic` in a loop.
class VoiceEngine {
 public:
  using Devices = std::function<std::vector<json>(const std::filesystem::path& dir)>;

  VoiceEngine(const tools::FixtureOptions& options, const std::vector<float>& mic, const Devices& devices)
      : dir_("voice-pipeline") {
    if (!tools::write_fixture_models(dir_.path() / "models", options)) throw std::runtime_error("fixture models");
    const auto demo = tools::write_demo_wavs(dir_.path() / "demo");
    if (!demo) throw std::runtime_error(demo.error());
    write_bytes(mic_path(), float_wav(mic, kMicRate));
    std::vector<json> described = devices(dir_.path());
    described.insert(described.begin(), input_device("Desk Mic", mic_path()));
    engine_ = std::make_unique<EngineProcess>(
        std::vector<std::string>{"--token", kToken, "--model-root", (dir_.path() / "models").string()},
        std::map<std::string, std::optional<std::string>>{
            {"HOME", (dir_.path() / "home").string()},
            {"QUAVORA_START_LEVELS", "0"},
            {"QUAVORA_AUDIO_SIM", json{{"clock", "realtime"}, {"devices", described}}.dump()}});
    const auto loaded = [](const std::string& l) { return l.find("loaded coreml-fp32 graph") != std::string::npos; };
    if (!engine_->child().wait_for_stderr_line(loaded, std::chrono::seconds(60)))
      throw std::runtime_error("models did not load: " + engine_->child().err());
    if (const auto r = engine_->request(post("/product/levels", R"({"gate":-70})")); r.status != 200)
      throw std::runtime_error("levels: " + r.body);
    reference_ = read_bytes(demo->reference);
    if (const auto r = upload("/product/reference"); r.status != 200) throw std::runtime_error("reference: " + r.body);
  }

  std::filesystem::path path(const std::string& name) const { return dir_.path() / name; }
  std::filesystem::path mic_path() const { return path("mic.wav"); }
  const std::string& reference_wav() const { return reference_; }
  EngineProcess& process() { return *engine_; }

  // The demo reference, conditioned through `target` under the identifier "demo".
  HttpResult upload(const std::string& target) {
    return engine_->request(post(target, reference_, {{"X-Reference-Id", "demo"}}));
  }
  std::pair<unsigned, json> send(const std::string& target, const std::string& body) {
    const auto r = engine_->request(post(target, body));
    return {r.status, json::parse(r.body, nullptr, false)};
  }
  // A voice start that must succeed; the reference is "demo" unless the request names one.
  json start(json request) {
    request.emplace("reference_id", "demo");
    const auto [status, reply] = send("/product/start", request.dump());
    EXPECT_EQ(status, 200u) << reply;
    return reply;
  }
  json stop() {
    (void)status();  // notes a disturbance of the run that ends
    return send("/product/stop", "").second;
  }
  json status() {
    json s = json::parse(engine_->get("/product/status", kToken).body);
    for (const char* key : {"inputDrops", "outputUnderruns", "monitorUnderruns"})
      if (s[key].is_number() && s[key].get<std::uint64_t>() > 0) disturbed_ = true;
    return s;
  }
  // Whether any status so far showed dropped input or an under-run: the recording then holds
  // stretches that are not a continuous conversion of the microphone (a loaded machine).
  bool disturbed() const { return disturbed_; }

  // Polls the status document until `done` holds; the deadline only ends a hung run.
  json wait_for(const std::function<bool(const json&)>& done, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    json s = status();
    while (!done(s)) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "gave up waiting for " << what << "; status: " << s;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      s = status();
    }
    return s;
  }
  // Until the converter has emitted `ms` of audio, or the pipeline stopped running.
  json wait_for_converted(std::uint64_t ms) {
    return wait_for(
        [&](const json& s) {
          return s["state"] != "running" ||
                 s["chunks"].get<std::uint64_t>() * s["currentMs"].get<std::uint64_t>() >= ms;
        },
        "converted audio");
  }

 private:
  testsupport::TempDir dir_;
  std::unique_ptr<EngineProcess> engine_;
  std::string reference_;
  bool disturbed_ = false;
};

// Audio each end-to-end run converts: both voiced stretches of the microphone file with their
// echoes, and enough after them for the output queue to have played them.
constexpr std::uint64_t kRunMs = 4'400;

const json kStreamError = {{"stream_error", {{"after_ms", 400}, {"text", "overload"}}}};

class VoicePipeline : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto mic = microphone_signal();
    engine_ = new VoiceEngine({}, mic, [](const std::filesystem::path& dir) {
      return std::vector<json>{input_device("Flaky Mic", dir / "mic.wav", kStreamError),
                               output_device("Studio Monitors", dir / "adaptive.wav"),
                               output_device("Desk Speakers", dir / "high-quality.wav"),
                               output_device("Line Out", dir / "low-latency.wav"),
                               output_device("Headphones", dir / "monitor.wav"),
                               output_device("Flaky Output", std::nullopt, kStreamError),
                               output_device("Busy Output", std::nullopt, {{"build_error", "device busy"}})};
    });
    expected_ = new Expected(expected_output(mic, speaker_taps(engine_->reference_wav()), 2 * mic.size()));
  }
  static void TearDownTestSuite() {
    delete engine_;
    delete expected_;
    engine_ = nullptr;
    expected_ = nullptr;
  }
  void TearDown() override {
    engine_->stop();
    engine_->send("/product/levels", R"({"gate":-70,"mic":1})");
  }

  static VoiceEngine* engine_;
  static Expected* expected_;
};
VoiceEngine* VoicePipeline::engine_ = nullptr;
Expected* VoicePipeline::expected_ = nullptr;

struct ModeCase {
  const char* mode;
  const char* output;
  std::uint64_t first_chunk_ms;
  bool lavasr;
};
constexpr ModeCase kAdaptive{"adaptive", "Studio Monitors", 160, true};
constexpr ModeCase kHighQuality{"high-quality", "Desk Speakers", 240, true};
constexpr ModeCase kLowLatency{"low-latency", "Line Out", 120, false};

// Starts the mode (replacing whatever runs), converts both voiced stretches and checks what the
// start reply and the status show; the pipeline keeps running.
void run_mode(VoiceEngine& engine, const ModeCase& c, json request) {
  SCOPED_TRACE(c.mode);
  request.update({{"output_device", c.output}, {"quality_mode", c.mode}});
  request.emplace("input_device", "Desk Mic");
  const json reply = engine.start(request);
  EXPECT_EQ(reply["state"], "running");
  EXPECT_EQ(reply["qualityMode"], c.mode);
  EXPECT_EQ(reply["postProcessor"], c.lavasr ? "lavasr" : "off");
  EXPECT_EQ(reply["defaults"]["upsampler"], c.lavasr ? "lavasr" : "off");
  EXPECT_EQ(reply["sampleRate"], 48000);
  EXPECT_EQ(reply["referenceId"], "demo");
  EXPECT_EQ(reply["currentMs"], c.first_chunk_ms);
  EXPECT_EQ(reply["lavasrActive"], c.lavasr ? json(true) : json(nullptr));

  const json s = engine.wait_for_converted(kRunMs);
  EXPECT_EQ(s["state"], "running") << s;
  EXPECT_EQ(s["error"], nullptr);
  // The latency breakdown, measured on voiced chunks.
  for (const char* key : {"measuredLatencyMs", "measuredQueueMs", "measuredDeviceMs", "rtf", "instantRtf"})
    EXPECT_TRUE(s[key].is_number()) << key << " in " << s;
  if (s["measuredLatencyMs"].is_number()) {
    EXPECT_GT(s["measuredLatencyMs"].get<double>(), 0.0);
    EXPECT_GE(s["measuredQueueMs"].get<double>(), 0.0);
    EXPECT_GT(s["measuredDeviceMs"].get<double>(), 0.0);  // one 10 ms device buffer
    EXPECT_GT(s["rtf"].get<double>(), 0.0);
    EXPECT_GE(s["instantRtf"].get<double>(), 0.0);
  }
  EXPECT_GE(s["inferenceSkips"].get<std::uint64_t>(), 1u);  // the silences close the gate
  EXPECT_EQ(s["lavasrActive"], reply["lavasrActive"]);
  // Fast models: the controller has no reason to step.
  EXPECT_EQ(s["adjustments"], 0);
  EXPECT_EQ(s["lastAdjustment"], nullptr);
  EXPECT_EQ(s["currentMs"], c.first_chunk_ms);
}

TEST_F(VoicePipeline, EveryQualityModePlaysTheConvertedMicrophone) {
  VoiceEngine& engine = *engine_;
  // LavaSR modes play LavaSR's rendering of the converter's 16 kHz output; low-latency plays that
  // output as the output stage's resampler takes it to the 48 kHz device.
  run_mode(engine, kAdaptive, json::object());

  // Starting another mode replaces the running pipeline; the monitor plays what the output plays.
  run_mode(engine, kHighQuality, {{"monitor_device", "Headphones"}});
  expect_plays(engine.path("adaptive.wav"), expected_->lavasr, 2.2, engine.disturbed());
  auto [status, reply] = engine.send("/product/monitor", R"({"monitor_device":null})");
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(reply["monitorDevice"], nullptr);
  EXPECT_EQ(reply["state"], "running");
  expect_plays(engine.path("monitor.wav"), expected_->lavasr, 2.2, engine.disturbed());
  std::tie(status, reply) = engine.send("/product/monitor", R"({"monitor_device":"Earbuds"})");
  EXPECT_EQ(status, 409u);
  EXPECT_EQ(reply, json::parse(detail("No output device matching \"earbuds\".")));
  EXPECT_EQ(engine.status()["monitorDevice"], nullptr);
  std::tie(status, reply) = engine.send("/product/monitor", R"({"monitor_device":"Headphones"})");
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(reply["monitorDevice"], "Headphones");
  const auto chunks = reply["chunks"].get<std::uint64_t>();
  const json later = engine.wait_for([&](const json& s) { return s["chunks"] > chunks + 8; }, "more chunks");
  EXPECT_EQ(later["monitorDevice"], "Headphones");
  EXPECT_EQ(later["state"], "running");

  const json stopped = engine.stop();
  EXPECT_EQ(stopped["state"], "idle");
  EXPECT_EQ(stopped["ok"], true);
  EXPECT_EQ(engine.status()["state"], "idle");
  expect_plays(engine.path("high-quality.wav"), expected_->lavasr, 2.2, engine.disturbed());
  expect_plays(engine.path("monitor.wav"), expected_->lavasr, 0.5, engine.disturbed());  // the monitor added while running

  // From idle, with the microphone replaced by the same file as test input.
  run_mode(engine, kLowLatency, {{"test_input", engine.mic_path().string()}});
  engine.stop();
  expect_plays(engine.path("low-latency.wav"), expected_->resampled, 2.2, engine.disturbed());
}

TEST_F(VoicePipeline, LevelChangesReachTheRunningPipeline) {
  VoiceEngine& engine = *engine_;
  // At a tenth of the level (-42 dBFS, no frame can peak 10 dB over the gate) nothing opens a
  // -25 dBFS gate, so every chunk skips the model; with the gate at -70 dBFS and the level back,
  // the voice goes through.
  ASSERT_EQ(engine.send("/product/levels", R"({"gate":-25,"mic":0.1})").first, 200u);
  engine.start({{"input_device", "Desk Mic"}, {"output_device", "Line Out"}, {"quality_mode", "low-latency"}});
  json s = engine.wait_for_converted(2'000);
  EXPECT_EQ(s["state"], "running");
  EXPECT_EQ(s["inferenceSkips"], s["chunks"]);
  EXPECT_EQ(s["rtf"], nullptr);  // the controller only sees chunks that ran the model
  EXPECT_EQ(s["measuredLatencyMs"], nullptr);

  ASSERT_EQ(engine.send("/product/levels", R"({"gate":-70,"mic":1})").first, 200u);
  s = engine.wait_for([](const json& s) { return s["state"] != "running" || s["measuredLatencyMs"].is_number(); },
                      "a voiced chunk");
  EXPECT_EQ(s["state"], "running");
  EXPECT_LT(s["inferenceSkips"].get<std::uint64_t>(), s["chunks"].get<std::uint64_t>());
  EXPECT_TRUE(s["rtf"].is_number()) << s;
}

TEST_F(VoicePipeline, DeviceErrorEndsTheRun) {
  VoiceEngine& engine = *engine_;
  const struct {
    const char* name;
    json request;
    std::string error;
  } cases[] = {
      {"output", {{"input_device", "Desk Mic"}, {"output_device", "Flaky Output"}},
       "The output device stopped working: overload. Check your output in Settings and start again."},
      {"input", {{"input_device", "Flaky Mic"}, {"output_device", "Line Out"}},
       "The input device stopped working: overload. Reconnect your microphone and start again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(engine.start(c.request)["state"], "running");
    const json s = engine.wait_for([](const json& s) { return s["state"] != "running"; }, "the error");
    EXPECT_EQ(s["state"], "error");
    EXPECT_EQ(s["error"], c.error);
    const auto [status, reply] = engine.send("/product/monitor", R"({"monitor_device":"Headphones"})");
    EXPECT_EQ(status, 409u);
    EXPECT_EQ(reply["detail"], "Ostrel audio thread is not running: " + c.error);
    EXPECT_EQ(engine.stop()["state"], "idle");
  }
}

TEST_F(VoicePipeline, StartRefusals) {
  VoiceEngine& engine = *engine_;
  const json devices = {{"input_device", "Desk Mic"}, {"output_device", "Line Out"}, {"reference_id", "demo"}};
  const auto with = [&](json changes) {
    json request = devices;
    request.update(changes);
    return request.dump();
  };
  const std::string mismatch = "The conditioned reference does not match the selected voice.";
  const struct {
    const char* name;
    std::string body;
    std::string error;
  } cases[] = {
      {"another reference", with({{"reference_id", "someone"}}), mismatch},
      {"quality mode in capitals", with({{"quality_mode", "Adaptive"}}),
       "Quality mode must be 'adaptive', 'high-quality', or 'low-latency'."},
      {"input looked up first", with({{"input_device", "Missing Mic"}, {"output_device", "Missing Speakers"}}),
       "No input device matching \"missing mic\"."},
      {"unknown output", with({{"output_device", "Missing Speakers"}}),
       "No output device matching \"missing speakers\"."},
      // The microphone opens before the outputs: an output that fails after it still gives its own error.
      {"output that cannot open", with({{"output_device", "Busy Output"}}),
       "Could not open output device Busy Output (48000 Hz, 1 channels, Float32, Default buffer): device busy"},
      {"override chunk beyond the stream graph",
       with({{"latency_override", {{"current_ms", 640}, {"future_ms", 0}, {"smooth_ms", 10}, {"margin_ms", 0}}}}),
       "The cached stream graph covers at most 620 ms of current plus lookahead audio."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [status, reply] = engine.send("/product/start", c.body);
    EXPECT_EQ(status, 409u);
    EXPECT_EQ(reply, json::parse(detail(c.error)));
    EXPECT_EQ(engine.status()["state"], "idle");
  }

  // The same voice conditioned in the lab scope is refused until the product conditions it again.
  ASSERT_EQ(engine.upload("/reference").status, 200u);
  const auto [status, reply] = engine.send("/product/start", devices.dump());
  EXPECT_EQ(status, 409u);
  EXPECT_EQ(reply, json::parse(detail(mismatch)));
  ASSERT_EQ(engine.upload("/product/reference").status, 200u);
  EXPECT_EQ(engine.start(devices)["state"], "running");
}

// The stream graph's tails are slow: 150 ms for chunks up to 240 ms, 440 ms for larger ones.
class AdaptiveControl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tools::FixtureOptions slow;
    slow.faults = {{.function = "level_240_20_120", .call_delay_ms = 150},
                   {.function = "level_480_20_120", .call_delay_ms = 440}};
    engine_ = new VoiceEngine(slow, levelled_voice(4.0, 7), [](const std::filesystem::path&) {
      return std::vector<json>{output_device("Speakers", std::nullopt)};
    });
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  void TearDown() override { engine_->stop(); }

  static json start(json request) {
    request.update({{"input_device", "Desk Mic"}, {"output_device", "Speakers"}, {"quality_mode", "adaptive"}});
    return engine_->start(request);
  }

  static VoiceEngine* engine_;
};
VoiceEngine* AdaptiveControl::engine_ = nullptr;

constexpr std::string_view kLavaSrOff =
    "[ostrel-engine] LavaSR off: still over the RTF target on the largest chunk at ";

TEST_F(AdaptiveControl, SlowChunksStepUpOneEntry) {
  const std::size_t logged = engine_->process().child().err().size();
  EXPECT_EQ(start(json::object())["currentMs"], 160);
  const json s = engine_->wait_for(
      [](const json& s) { return s["state"] != "running" || s["adjustments"].get<std::uint64_t>() > 0; },
      "a chunk-size change");
  EXPECT_EQ(s["state"], "running");
  EXPECT_EQ(s["adjustments"], 1);
  EXPECT_EQ(s["currentMs"], 200);
  const json& change = s["lastAdjustment"];
  EXPECT_EQ(change["fromMs"], 160);
  EXPECT_EQ(change["toMs"], 200);
  EXPECT_TRUE(change["rtf"].is_number()) << change;
  EXPECT_TRUE(change["at"].is_number()) << change;
  EXPECT_EQ(s["lavasrActive"], true);
  EXPECT_EQ(engine_->process().child().err().find(kLavaSrOff, logged), std::string::npos);
}

TEST_F(AdaptiveControl, LavaSrGoesOffOnTheLargestChunk) {
  // With this override the ladder is the one 480 ms entry.
  const json reply =
      start({{"latency_override", {{"current_ms", 480}, {"future_ms", 80}, {"smooth_ms", 20}, {"margin_ms", 40}}}});
  EXPECT_EQ(reply["currentMs"], 480);
  EXPECT_EQ(reply["lavasrActive"], true);
  EXPECT_EQ(reply["defaults"]["latencyOverride"], true);
  const json s = engine_->wait_for(
      [](const json& s) { return s["state"] != "running" || s["lavasrActive"] != true; }, "LavaSR off");
  EXPECT_EQ(s["state"], "running");
  EXPECT_EQ(s["lavasrActive"], false);
  EXPECT_EQ(s["adjustments"], 1);  // the switch counts, the chunk stays
  EXPECT_EQ(s["currentMs"], 480);
  EXPECT_EQ(s["lastAdjustment"], nullptr);

  const auto line = engine_->process().child().wait_for_stderr_line(
      [](const std::string& l) { return l.starts_with(kLavaSrOff); }, std::chrono::seconds(30));
  ASSERT_TRUE(line.has_value()) << engine_->process().child().err();
  const std::string_view tail = std::string_view(*line).substr(kLavaSrOff.size());
  ASSERT_TRUE(tail.starts_with("480 ms (RTF ") && tail.ends_with(")")) << *line;
  const std::string_view number = tail.substr(12, tail.size() - 13);
  ASSERT_EQ(number.size() - number.find('.'), 3u) << *line;  // two decimals
  double rtf = 0;
  std::from_chars(number.data(), number.data() + number.size(), rtf);
  EXPECT_GE(rtf, 0.82) << *line;  // it only goes off while the smoothed RTF is over the target
  // Further chunks run on the plain upsampler.
  const auto chunks = s["chunks"].get<std::uint64_t>();
  const json later = engine_->wait_for([&](const json& s) { return s["chunks"] > chunks + 1; }, "plain chunks");
  EXPECT_EQ(later["state"], "running");
  EXPECT_EQ(later["lavasrActive"], false);
}

// --- Helpers of the owner ----------------------------------------------------------------------

constexpr TailShape kSmallTail{21, 31, 6'080};
constexpr TailShape kLargeTail{33, 43, 9'920};

TEST(VoiceOwnerLadder, FilterAndGuardedIndex) {
  const std::vector<TailShape> both{kSmallTail, kLargeTail};
  const std::vector<TailShape> large{kLargeTail};
  const struct {
    const char* name;
    std::vector<std::uint64_t> ladder;
    std::uint64_t future_ms, smooth_ms;
    std::vector<TailShape> levels;
    std::vector<std::uint64_t> kept;
    std::optional<std::uint64_t> guarded;
  } cases[] = {
      {"adaptive", {160, 200, 240, 320, 400, 480, 640}, 80, 20, both, {160, 200, 240, 320, 400, 480}, 3},
      {"high-quality", {240, 320, 400, 480, 640}, 120, 20, both, {240, 320, 400, 480}, 1},
      {"low-latency", {120, 160, 200, 240, 320, 400, 480, 640}, 40, 10, both, {120, 160, 200, 240, 320, 400, 480}, 4},
      {"one tail for all", {160, 200, 240, 320, 400, 480, 640}, 80, 20, large, {160, 200, 240, 320, 400, 480},
       std::nullopt},
      {"first entry without a level stays", {640, 700}, 80, 20, both, {640}, std::nullopt},
      {"no levels at all", {160, 200}, 80, 20, {}, {160}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto kept = filter_ladder(c.ladder, c.levels, c.future_ms, c.smooth_ms);
    EXPECT_THAT(kept, ElementsAreArray(c.kept));
    EXPECT_EQ(guarded_ladder_index(kept, c.levels, c.future_ms, c.smooth_ms), c.guarded);
  }
  // Without a level for the first entry, the first entry that has one is guarded.
  EXPECT_THAT(guarded_ladder_index(std::vector<std::uint64_t>{640, 160}, both, 80, 20), Optional(1u));
}

TEST(VoiceOwnerCrossfade, RaisedCosineBlends) {
  const std::vector<float> old{1, 1, 1, 1, 1, 1};
  const struct {
    const char* name;
    std::size_t length;
    std::vector<float> blended;  // of a fresh signal of six zeros
  } cases[] = {
      {"five samples", 5, {1, 0.8535534f, 0.5f, 0.1464466f, 0, 0}},
      {"three samples", 3, {1, 0.5f, 0, 0, 0, 0}},
      {"two samples", 2, {1, 0, 0, 0, 0, 0}},
      {"one sample keeps the old one", 1, {1, 0, 0, 0, 0, 0}},
      {"none", 0, {0, 0, 0, 0, 0, 0}},
      {"longer than the signal", 9, {1, 0.9045085f, 0.6545085f, 0.3454915f, 0.0954915f, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> fresh(6, 0.0f);
    crossfade_into(old, fresh, c.length);
    EXPECT_THAT(fresh, ::testing::Pointwise(::testing::FloatNear(1e-6f), c.blended));
  }
}

TEST(VoiceOwnerCrossfade, PendingTailFadesIntoThePlainRendering) {
  LavaSrStage stage;
  stage.history_samples = 4;
  stage.past_input = {9, 9, 9};
  stage.previous_tail = std::vector<float>{1, 1, 1};
  std::vector<float> plain(5, 0.0f);
  const std::vector<float> step{1, 2, 3};
  apply_pending_crossfade(stage, step, plain);
  EXPECT_THAT(plain, ::testing::Pointwise(::testing::FloatNear(1e-6f), std::vector<float>{1, 0.5f, 0, 0, 0}));
  EXPECT_FALSE(stage.previous_tail.has_value());
  EXPECT_THAT(stage.past_input, ElementsAreArray({9.0f, 1.0f, 2.0f, 3.0f}));  // the last history_samples

  // The next bypassed step has no tail left to fade from.
  std::vector<float> next{0.5f, 0.5f};
  apply_pending_crossfade(stage, step, next);
  EXPECT_THAT(next, ElementsAreArray({0.5f, 0.5f}));
  EXPECT_THAT(stage.past_input, ElementsAreArray({3.0f, 1.0f, 2.0f, 3.0f}));

  stage.history_samples = 0;  // no history: nothing kept
  apply_pending_crossfade(stage, step, next);
  EXPECT_TRUE(stage.past_input.empty());
}

}  // namespace
}  // namespace quavora::engine::voice_pipeline_test
