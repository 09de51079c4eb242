// The soundboard routes on an effects-only engine with simulated devices: load, list, play with
// every mic mode into the live output, stop and volume.
#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "quavora/testsupport/http_client.hpp"
#include "quavora/testsupport/recordings.hpp"
#include "quavora/testsupport/temp_dir.hpp"
#include "support/engine_process.hpp"

namespace quavora::engine::sound_routes_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::EngineProcess;
using testsupport::HttpRequest;

constexpr const char* kToken = "sound-token";
constexpr double kVoiceHz = 440.0;
constexpr double kSoundHz = 2000.0;

std::string le16(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(v) + le16(v >> 16); }

// A 16-bit mono WAV of a tone.
void write_tone(const std::filesystem::path& path, double hz, double seconds, double amplitude) {
  const auto frames = static_cast<std::uint32_t>(48000 * seconds);
  std::string data;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double v = amplitude * std::sin(2 * std::numbers::pi * hz * i / 48000.0);
    data += le16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767))));
  }
  std::ofstream(path, std::ios::binary) << "RIFF" << le32(36 + frames * 2) << "WAVEfmt " << le32(16) << le16(1)
                                        << le16(1) << le32(48000) << le32(96000) << le16(2) << le16(16) << "data"
                                        << le32(frames * 2) << data;
}

// A 32-bit mono FLAC of a tone.
void write_flac32_tone(const std::filesystem::path& path, double hz, double seconds, double amplitude) {
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  ASSERT_TRUE(FLAC__stream_encoder_set_channels(encoder, 1));
  ASSERT_TRUE(FLAC__stream_encoder_set_bits_per_sample(encoder, 32));
  ASSERT_TRUE(FLAC__stream_encoder_set_sample_rate(encoder, 48000));
  ASSERT_EQ(FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr),
            FLAC__STREAM_ENCODER_INIT_STATUS_OK);
  std::vector<FLAC__int32> samples(static_cast<std::size_t>(48000 * seconds));
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<FLAC__int32>(
        std::lround(amplitude * 2147483647.0 * std::sin(2 * std::numbers::pi * hz * i / 48000.0)));
  EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(encoder, samples.data(), static_cast<unsigned>(samples.size())));
  EXPECT_TRUE(FLAC__stream_encoder_finish(encoder));
  FLAC__stream_encoder_delete(encoder);
}

using quavora::testsupport::read_recording;
using quavora::testsupport::tone_power;

class SoundRoutes : public ::testing::Test {
 protected:
  SoundRoutes() : dir_("sound-routes") {
    write_tone(dir_.path() / "beep.wav", kSoundHz, 0.5, 0.5);
    const json devices = json::array(
        {json{{"name", "Desk Mic"},
              {"input", {{"channels", 1}, {"source", {{"kind", "sine"}, {"frequency", kVoiceHz}, {"amplitude", 0.1}}}}}},
         json{{"name", "Out"},
              {"output", {{"channels", 1}, {"sink", {{"kind", "wav"}, {"path", (dir_.path() / "out.wav").string()}}}}}}});
    engine_ = std::make_unique<EngineProcess>(
        std::vector<std::string>{"--token", kToken, "--effects-only", "1"},
        std::map<std::string, std::optional<std::string>>{
            {"HOME", (dir_.path() / "home").string()},
            {"QUAVORA_AUDIO_SIM", json{{"clock", "realtime"}, {"devices", devices}}.dump()}});
  }

  std::pair<unsigned, json> post(const std::string& target, const std::string& body) {
    HttpRequest request{.method = "POST", .target = target, .body = body};
    request.headers = {{"Authorization", std::string("Bearer ") + kToken}, {"Content-Type", "application/json"}};
    const auto r = engine_->request(request);
    return {r.status, json::parse(r.body, nullptr, false)};
  }
  json list() { return json::parse(engine_->get("/product/sounds", kToken).body, nullptr, false); }
  std::filesystem::path path(const char* name) const { return dir_.path() / name; }

  testsupport::TempDir dir_;
  std::unique_ptr<EngineProcess> engine_;
};

TEST_F(SoundRoutes, LoadListPlayStopAndVolume) {
  const auto [missing_status, missing] = post("/product/sounds/play", R"({"id": "beep"})");
  EXPECT_EQ(missing_status, 404u);
  EXPECT_EQ(missing, (json{{"code", "not_loaded"}, {"detail", "Load the sound before playing it."}}));

  const auto [bad_status, bad] = post("/product/sounds/load", json{{"id", "  "}, {"path", path("beep.wav")}}.dump());
  EXPECT_EQ(bad_status, 400u);
  EXPECT_EQ(bad["code"], "invalid_id");

  // Long enough that a stall of the whole engine on a loaded machine, which empties the voice queue
  // under the sound for as long as it lasts, leaves most of each stretch measurable.
  write_tone(path("long.wav"), kSoundHz, 1.5, 0.5);
  const auto [load_status, loaded] =
      post("/product/sounds/load", json{{"id", " beep "}, {"path", path("long.wav")}}.dump());
  ASSERT_EQ(load_status, 200u) << loaded;
  EXPECT_EQ(loaded["sound"]["id"], "beep");
  EXPECT_NEAR(loaded["sound"]["durationSeconds"].get<double>(), 1.5, 0.01);

  const auto [idle_status, idle] = post("/product/sounds/play", R"({"id": "beep"})");
  EXPECT_EQ(idle_status, 409u);
  EXPECT_EQ(idle, (json{{"code", "not_running"}, {"detail", "Start Live to play sounds."}}));

  json before = list();
  EXPECT_EQ(before["outputs"], 0);
  EXPECT_EQ(before["preview"], nullptr);
  EXPECT_EQ(before["sounds"].size(), 1u);
  EXPECT_EQ(before["volume"], (json{{"mic", 0.5960000157356262}, {"monitor", 0.5960000157356262}}));

  const auto [start_status, started] =
      post("/product/start", R"({"input_device": "Desk Mic", "output_device": "Out"})");
  ASSERT_EQ(start_status, 200u) << started;
  // Half a second of the voice in the recording before the first sound: the output may open late
  // on a loaded machine, and the voice's level before the sound is the measure of the three below.
  const auto recorded_bytes = [&] {
    std::error_code error;
    const auto size = std::filesystem::file_size(path("out.wav"), error);
    return error ? 0 : size;
  };
  const auto opened_by = std::chrono::steady_clock::now() + 10s;
  while (recorded_bytes() < 44 + 48000 * sizeof(float) / 2 && std::chrono::steady_clock::now() < opened_by)
    std::this_thread::sleep_for(20ms);
  for (const char* mic : {"mix", "duck", "replace"}) {
    const auto [status, played] = post("/product/sounds/play", json{{"id", "beep"}, {"mic", mic}}.dump());
    EXPECT_EQ(status, 200u) << played;
    EXPECT_EQ(played["stopped"], false);
    std::this_thread::sleep_for(1900ms);
  }
  const auto [bad_mic_status, bad_mic] = post("/product/sounds/play", R"({"id": "nope", "mic": "Duck"})");
  EXPECT_EQ(bad_mic_status, 400u);
  EXPECT_EQ(bad_mic["detail"], "Unknown mic mode 'Duck'.");

  const auto [loop_status, looping] = post("/product/sounds/play", R"({"id": "beep", "loop": true})");
  ASSERT_EQ(loop_status, 200u);
  const json during = list();
  EXPECT_EQ(during["outputs"], 1);
  ASSERT_EQ(during["playing"].size(), 1u);
  EXPECT_EQ(during["playing"][0]["playId"], looping["playId"]);
  EXPECT_EQ(during["playing"][0]["loop"], true);

  const auto [volume_status, volume] = post("/product/sounds/volume", R"({"volume": 3, "monitor": -1})");
  EXPECT_EQ(volume_status, 200u);
  EXPECT_EQ(volume["volume"], (json{{"mic", 2.0}, {"monitor", 0.0}}));
  const auto [stop_status, stopped] = post("/product/sounds/stop", "{}");
  EXPECT_EQ(stop_status, 200u);
  EXPECT_EQ(stopped, (json{{"ok", true}, {"playing", json::array()}}));
  post("/product/stop", "");

  // The recording: three stretches of the sound over the voice, which each mic mode leaves at
  // full level, lowers to about -15 dB or removes.
  const auto recording = read_recording(path("out.wav"));
  constexpr std::size_t kWindow = 960;  // 20 ms
  std::vector<std::pair<std::size_t, std::size_t>> stretches;  // [begin, end) in windows
  for (std::size_t w = 0; (w + 1) * kWindow <= recording.size(); ++w) {
    if (tone_power(recording, w * kWindow, kWindow, kSoundHz) < 1e-4) continue;
    // A gap of up to 100 ms (an under-run on a loaded machine) does not split a stretch.
    if (stretches.empty() || w > stretches.back().second + 5) stretches.emplace_back(w, w);
    stretches.back().second = w + 1;
  }
  std::erase_if(stretches, [](const auto& s) { return s.second - s.first < 10; });
  // The looping sound's stretch follows when the requests between its start and the stop took
  // long enough to leave one.
  ASSERT_GE(stretches.size(), 3u);
  ASSERT_LE(stretches.size(), 4u);
  // Median voice power over the windows of [begin, end) that hold sound at all: an under-run on a
  // loaded machine leaves silent or partly silent windows and shifts the tone's phase, so windows
  // are not summed coherently and a few damaged ones do not move the figure. With `floor`, only
  // windows whose voice is above it count, which leaves out the stretch of a stall.
  struct Level {
    double power = 0.0;
    std::size_t windows = 0;
  };
  const auto voice_in = [&](std::size_t begin, std::size_t end, double floor) {
    std::vector<double> powers;
    for (std::size_t w = begin + 3; w + 3 < end; ++w) {
      double energy = 0.0;
      for (std::size_t i = w * kWindow; i < (w + 1) * kWindow; ++i) energy += double(recording[i]) * recording[i];
      if (energy < 1e-6) continue;
      const double power = tone_power(recording, w * kWindow, kWindow, kVoiceHz);
      if (power > floor) powers.push_back(power);
    }
    if (powers.empty()) return Level{};
    std::ranges::nth_element(powers, powers.begin() + powers.size() / 2);
    return Level{powers[powers.size() / 2], powers.size()};
  };
  const double before_sound = voice_in(0, stretches[0].first, 0.0).power;
  ASSERT_GT(before_sound, 0.0) << "no voice before the first sound";
  // Mix and duck keep the voice, so they are measured where it came through (above -30 dB);
  // replace removes it, so every window counts.
  const Level mixed = voice_in(stretches[0].first, stretches[0].second, before_sound * 1e-3);
  const Level ducked = voice_in(stretches[1].first, stretches[1].second, before_sound * 1e-3);
  const Level replaced = voice_in(stretches[2].first, stretches[2].second, 0.0);
  EXPECT_GE(mixed.windows, 10u) << "the voice was missing under the mixed sound";
  EXPECT_GE(ducked.windows, 10u) << "the voice was missing under the ducking sound";
  EXPECT_NEAR(10 * std::log10(mixed.power / before_sound), 0.0, 1.5);
  EXPECT_NEAR(10 * std::log10(ducked.power / before_sound), 20 * std::log10(0.178), 3.0);
  EXPECT_LT(10 * std::log10(replaced.power / before_sound), -30.0);
}

TEST_F(SoundRoutes, ThirtyTwoBitFlacLoadsPlaysAndExports) {
  write_flac32_tone(path("beep32.flac"), kSoundHz, 0.5, 0.5);
  const auto [load_status, loaded] =
      post("/product/sounds/load", json{{"id", "beep32"}, {"path", path("beep32.flac")}}.dump());
  ASSERT_EQ(load_status, 200u) << loaded;
  EXPECT_NEAR(loaded["sound"]["durationSeconds"].get<double>(), 0.5, 0.01);

  ASSERT_EQ(post("/product/start", R"({"input_device": "Desk Mic", "output_device": "Out"})").first, 200u);
  std::this_thread::sleep_for(300ms);
  const auto [play_status, played] = post("/product/sounds/play", R"({"id": "beep32"})");
  EXPECT_EQ(play_status, 200u) << played;
  std::this_thread::sleep_for(800ms);
  post("/product/stop", "");
  const auto recording = read_recording(path("out.wav"));
  double loudest = 0.0;
  for (std::size_t at = 0; at + 960 <= recording.size(); at += 960) {
    loudest = std::max(loudest, tone_power(recording, at, 960, kSoundHz));
  }
  EXPECT_GT(loudest, 1e-4) << "the sound was not heard";

  const auto [export_status, exported] =
      post("/product/sounds/export", json{{"path", path("beep32.flac")}, {"out_path", path("clip.flac")}}.dump());
  ASSERT_EQ(export_status, 200u) << exported;
  EXPECT_NEAR(exported["durationSeconds"].get<double>(), 0.5, 0.01);
}

// Ids are trimmed of Unicode white space and counted in code points, before the file is read.
TEST_F(SoundRoutes, IdRule) {
  std::string two_byte;
  for (int i = 0; i < 200; ++i) two_byte += "\u00e9";
  const struct {
    std::string id;
    std::string code;
  } cases[] = {
      {two_byte, "file_not_found"},
      {two_byte + "\u00e9", "invalid_id"},
      {"\u3000\u2003\t\n", "invalid_id"},
      {"\u3000 a \u2028", "file_not_found"},
  };
  for (const auto& c : cases) {
    const auto [status, reply] =
        post("/product/sounds/load", json{{"id", c.id}, {"path", path("missing.wav")}}.dump());
    EXPECT_EQ(reply["code"], c.code) << c.id;
  }
  ASSERT_EQ(post("/product/sounds/load", json{{"id", "\u3000beep "}, {"path", path("beep.wav")}}.dump()).first, 200u);
  EXPECT_EQ(list()["sounds"][0]["id"], "beep");
  EXPECT_EQ(post("/product/sounds/unload", R"({"id": " beep"})").second, (json{{"ok", true}, {"removed", false}}));
  EXPECT_EQ(post("/product/sounds/unload", R"({"id": "beep"})").second, (json{{"ok", true}, {"removed", true}}));
}

TEST_F(SoundRoutes, WaveformAndExport) {
  const auto [status, waveform] = post("/product/sounds/waveform", json{{"path", path("beep.wav")}, {"points", 4}}.dump());
  ASSERT_EQ(status, 200u) << waveform;
  EXPECT_EQ(waveform["durationSeconds"], 0.5);
  ASSERT_EQ(waveform["peaks"].size(), 4u);
  for (const auto& peak : waveform["peaks"]) EXPECT_NEAR(peak.get<double>(), 0.5, 0.01);

  const auto [refused_status, refused] =
      post("/product/sounds/export", json{{"path", path("beep.wav")}, {"out_path", path("clip.fla")}}.dump());
  EXPECT_EQ(refused_status, 400u);
  EXPECT_EQ(refused, (json{{"code", "invalid_path"}, {"detail", "The clip has to be a .flac file."}}));

  const auto [export_status, exported] = post(
      "/product/sounds/export",
      json{{"path", path("beep.wav")}, {"out_path", path("clip.FLAC")}, {"start_seconds", 0.1}, {"end_seconds", 0.3}}
          .dump());
  ASSERT_EQ(export_status, 200u) << exported;
  EXPECT_EQ(exported["path"], path("clip.FLAC").string());
  EXPECT_NEAR(exported["durationSeconds"].get<double>(), 0.2, 1e-9);
  EXPECT_EQ(exported["bytes"], std::filesystem::file_size(path("clip.FLAC")));

  const auto [missing_status, missing] = post("/product/sounds/waveform", json{{"path", path("none.wav")}}.dump());
  EXPECT_EQ(missing_status, 404u);
  EXPECT_EQ(missing, (json{{"code", "file_not_found"}, {"detail", "The sound file wasn't found."}}));
}

// A NUL would cut the path short where the file is opened: every path that holds one names no file,
// and nothing is written.
TEST_F(SoundRoutes, PathsWithANulNameNoFile) {
  const std::string nul(1, '\0');
  const std::string beep = path("beep.wav").string();
  std::ofstream(path("victim.txt")) << "keep";
  const json not_found = {{"code", "file_not_found"}, {"detail", "The sound file wasn't found."}};
  const json not_flac = {{"code", "invalid_path"}, {"detail", "The clip has to be a .flac file."}};
  const struct {
    const char* target;
    json body;
    unsigned status;
    json reply;
  } cases[] = {
      {"/product/sounds/load", {{"id", "a"}, {"path", beep + nul + ".mp3"}}, 404, not_found},
      {"/product/sounds/waveform", {{"path", beep + nul + ".mp3"}}, 404, not_found},
      {"/product/sounds/export", {{"path", beep + nul + ".mp3"}, {"out_path", path("clip.flac").string()}}, 404,
       not_found},
      {"/product/sounds/export", {{"path", beep}, {"out_path", path("victim.txt").string() + nul + ".flac"}}, 400,
       not_flac},
  };
  for (const auto& c : cases) {
    const auto [status, reply] = post(c.target, c.body.dump());
    EXPECT_EQ(status, c.status) << c.body;
    EXPECT_EQ(reply, c.reply) << c.body;
  }
  EXPECT_EQ(list()["sounds"].size(), 0u);
  std::ifstream victim(path("victim.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep");
  EXPECT_FALSE(std::filesystem::exists(path("clip.flac")));

  const std::string test_input = beep + nul + ".mp3";
  const auto [status, reply] = post(
      "/product/start",
      json{{"input_device", "Desk Mic"}, {"output_device", "Out"}, {"test_input", test_input}}.dump());
  EXPECT_EQ(status, 409u);
  EXPECT_EQ(reply, (json{{"detail", "Could not read the test input " + test_input + ": No such file or directory"}}));
}

}  // namespace
}  // namespace quavora::engine::sound_routes_test
