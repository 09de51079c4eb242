// Custom voices in quavora-live-test's own webview: the page's media converter reads every format
// the dialog offers, and voices recorded from the test microphone and chosen as files in the
// creation dialog reach the stand-ins and come back as the very samples the backend hands the
// engine; then, signed in and onboarded, the application converts to the recorded one with the
// real engine when the voice is chosen in the library and the dock's voice button pressed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "app_steps.hpp"
#include "quavora/common/sha256.hpp"
#include "quavora/testsupport/process.hpp"
#include "quavora/testsupport/pulse_server.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app::live_test {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a Debian tool that makes a test file; its error output when it failed.
std::expected<void, std::string> make(const std::string& program, std::vector<std::string> args) {
  const std::string found = testsupport::find_program(program);
  if (found.empty()) return std::unexpected(program + " is not installed (scripts/install-deps)");
  const auto result = testsupport::run_process({.executable = found, .args = std::move(args)});
  if (result.exit_status != 0) return std::unexpected(program + " failed: " + result.err);
  return {};
}

std::string base64_of(const fs::path& path) {
  return testsupport::run_process({.executable = testsupport::find_program("base64"), .args = {"-w0", path.string()}}).out;
}

// Opens one of the test pages of the test page build in the main window.
::testing::AssertionResult open_test_page(Page& page, const std::string& address, const std::string& ready) {
  if (auto gone = page.eval("location.assign(" + Json(address).dump() + ");"); !gone) {
    return ::testing::AssertionFailure() << gone.error();
  }
  if (!page.wait_for(ready, 30s)) {
    const auto shown = page.eval("return [location.href, document.body.innerText.slice(0, 400)];");
    return ::testing::AssertionFailure() << address << " did not get ready; the window shows "
                                         << (shown ? shown->dump() : shown.error());
  }
  return ::testing::AssertionSuccess();
}

class CustomVoices : public AppSteps {
 protected:
  // The recorded voice's name, and its sample's SHA-256 once the backend has handed it over.
  static constexpr const char* kVoiceName = "Live Me";
  static inline std::string sample_sha256_;

  // The voice library test page, which opens the creation dialog. Its media converter is loaded
  // at its first use and kept by the page (loading it takes seconds), so the steps stay on this
  // one page: the converter's files, the recording and the chosen files.
  static constexpr const char* kLibraryPage = "/e2e/pages/voice-library.html";
  static constexpr const char* kDialogShown =
      "window.libraryTest !== undefined && document.querySelector('[role=dialog]')";
  static ::testing::AssertionResult open_library(const std::string& ready) {
    return open_test_page(page(), kLibraryPage + std::string("?create=voice#token=") + live().seed().id_token, ready);
  }

  // What the open dialog says and where the focus is, for failure messages.
  static std::string dialog_text() {
    const auto shown = page().eval(
        "return [document.querySelector('[role=dialog]')?.innerText ?? 'no dialog', "
        "document.querySelector('[role=dialog] input[type=text]')?.value, document.activeElement?.outerHTML];");
    return shown ? shown->dump() : shown.error();
  }
};

TEST_F(CustomVoices, TheConverterReadsEveryOfferedFormatAndTakesTheFirstAudioStream) {
  const testsupport::TempDir dir("quavora-media");
  const auto in_dir = [&](std::vector<std::string> args) {
    for (auto& arg : args) {
      if (arg.starts_with("out:")) arg = (dir.path() / arg.substr(4)).string();
    }
    return args;
  };
  // 2 s of a tone at 22.05 kHz in each audio format (the seam takes scripts up to 1 MiB), in
  // stereo where a phone or a player would write stereo; the videos carry the tone as their first
  // audio stream, and one of them 3 s of a louder tone as its second, so its length tells which
  // was read. ffmpeg writes every file of one source in one run, the runs side by side while the
  // page loads.
  const std::string tone = "aevalsrc=0.5*sin(2*PI*220*t):s=22050:d=2";
  const std::string stereo = "aevalsrc=0.5*sin(2*PI*220*t)|0.5*sin(2*PI*220*t):s=44100:d=2";
  const std::string picture = "color=c=blue:s=32x32:r=25:d=2";
  std::vector<std::future<std::expected<void, std::string>>> written;
  const auto ffmpeg = [&](std::vector<std::string> args) {
    return std::async(std::launch::async, make, "ffmpeg", in_dir(std::move(args)));
  };
  written.push_back(ffmpeg({"-v", "error", "-f", "lavfi", "-i", tone, "-c:a", "pcm_u8", "out:u8.wav", "-c:a",
                            "pcm_s16le", "out:s16.wav", "-c:a", "pcm_s24le", "out:s24.wav", "-c:a", "pcm_s32le",
                            "out:s32.wav", "-c:a", "pcm_f32le", "out:float.wav", "out:tone.aiff", "out:tone.flac",
                            "-c:a", "libvorbis", "out:tone.ogg", "-c:a", "libopus", "-ar", "48000", "out:tone.opus",
                            "-c:a", "aac", "out:tone.aac", "-c:a", "alac", "out:tone.caf", "-c:a", "wmav2",
                            "out:tone.wma"}));
  written.push_back(ffmpeg({"-v", "error", "-f", "lavfi", "-i", stereo, "-c:a", "libmp3lame", "out:tone.mp3",
                            "-c:a", "aac", "out:Voice Memo.m4a"}));
  written.push_back(ffmpeg({"-v", "error", "-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", tone,
                            "-c:v", "libvpx", "-c:a", "libopus", "-ar", "48000", "out:clip.webm",
                            "-c:v", "mpeg4", "-c:a", "aac", "out:clip.mp4",
                            "-c:v", "mpeg4", "-c:a", "pcm_s16le", "out:clip.mov",
                            "-c:v", "mpeg4", "-c:a", "libmp3lame", "out:clip.avi",
                            "-c:v", "flv", "-c:a", "libmp3lame", "out:clip.flv",
                            "-c:v", "wmv2", "-c:a", "wmav2", "out:clip.wmv",
                            "-c:v", "mpeg1video", "-c:a", "mp2", "-ar", "44100", "-f", "mpeg", "out:clip.mpg",
                            "-map", "0:v", "-c:v", "mpeg4", "out:silent-video.mp4"}));
  written.push_back(ffmpeg({"-v", "error", "-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", tone, "-f", "lavfi",
                            "-i", "aevalsrc=0.9*sin(2*PI*500*t):s=22050:d=3", "-map", "0:v", "-map", "1:a",
                            "-map", "2:a", "-c:v", "mpeg4", "-c:a", "libvorbis", "out:two-streams.mkv"}));
  // The library and its dialog go on loading while the files are converted.
  ASSERT_TRUE(open_library("window.mediaTest !== undefined"));
  for (auto& run : written) {
    const auto done = run.get();
    ASSERT_TRUE(done) << done.error();
  }
  // Half of each file: a WAV keeps the audio it still has, an M4A whose index comes last has none.
  for (const char* name : {"s16.wav", "Voice Memo.m4a"}) {
    const std::string bytes = read_bytes(dir.path() / name);
    std::ofstream(dir.path() / ("half-" + std::string(name)), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  std::ofstream(dir.path() / "notes.mp3") << "Shopping list: milk, eggs, bread.\n";
  std::ofstream(dir.path() / "empty.ogg");

  const struct {
    const char* file;
    double seconds;    // 0: refused
    double tolerance;  // the lossy formats' encoder delay and padding
  } cases[] = {{"u8.wav", 2.0, 0.001},         {"s16.wav", 2.0, 0.001},        {"s24.wav", 2.0, 0.001},
               {"s32.wav", 2.0, 0.001},        {"float.wav", 2.0, 0.001},      {"tone.aiff", 2.0, 0.001},
               {"tone.flac", 2.0, 0.001},      {"tone.ogg", 2.0, 0.03},        {"tone.opus", 2.0, 0.03},
               {"tone.mp3", 2.0, 0.1},         {"tone.aac", 2.0, 0.1},         {"Voice Memo.m4a", 2.0, 0.06},
               {"tone.caf", 2.0, 0.001},       {"tone.wma", 2.0, 0.1},         {"two-streams.mkv", 2.0, 0.03},
               {"clip.webm", 2.0, 0.03},       {"clip.mp4", 2.0, 0.06},        {"clip.mov", 2.0, 0.001},
               {"clip.avi", 2.0, 0.1},         {"clip.flv", 2.0, 0.1},         {"clip.wmv", 2.0, 0.1},
               {"clip.mpg", 2.0, 0.1},         {"half-s16.wav", 1.0, 0.001},   {"silent-video.mp4", 0, 0},
               {"half-Voice Memo.m4a", 0, 0},  {"notes.mp3", 0, 0},            {"empty.ogg", 0, 0}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.file);
    const auto answer = page().eval("return await window.mediaTest.convert(" + Json(base64_of(dir.path() / each.file)).dump() +
                                    ", " + Json(each.file).dump() + ");");
    ASSERT_TRUE(answer) << answer.error();
    if (each.seconds == 0) {
      EXPECT_EQ(*answer, (Json{{"error", "unsupported_media"}}));
      continue;
    }
    ASSERT_FALSE(answer->contains("error")) << answer->dump();
    EXPECT_EQ((*answer)["format"], 1);
    EXPECT_EQ((*answer)["channels"], 1);
    EXPECT_EQ((*answer)["sampleRate"], 16'000);
    EXPECT_EQ((*answer)["bitsPerSample"], 16);
    EXPECT_EQ((*answer)["dataOffset"], 44);
    EXPECT_NEAR((*answer)["seconds"].get<double>(), each.seconds, each.tolerance);
    const auto progress = (*answer)["progress"].get<std::vector<double>>();
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 1);
    EXPECT_TRUE(std::ranges::is_sorted(progress)) << (*answer)["progress"].dump();
  }
}

// The prepared sample's WAV header: channels, rate and length in seconds.
struct WavFacts {
  int channels = 0;
  std::uint32_t rate = 0;
  double seconds = 0;
};
WavFacts wav_facts(const std::string& bytes) {
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return {};
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint32_t data = 0;
  std::memcpy(&channels, bytes.data() + 22, 2);
  std::memcpy(&rate, bytes.data() + 24, 4);
  std::memcpy(&data, bytes.data() + 40, 4);
  return {channels, rate, rate == 0 ? 0 : data / 2.0 / channels / rate};
}

TEST_F(CustomVoices, VoicesRecordedAndFromFilesInTheDialogAreTheSamplesTheBackendPreparesForTheEngine) {
  const std::string sample_ready =
      "document.body.innerText.includes('Sample ready') || document.querySelector('[role=dialog] [role=alert]')";
  // From "Sample ready" to the voice saved under `name` and shown under "My voices".
  const auto save_voice = [&](const std::string& name) {
    const auto shown = page().eval("return document.querySelector('[role=dialog]').innerText;");
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_NE(shown->get<std::string>().find("Sample ready"), std::string::npos) << shown->get<std::string>();
    ASSERT_TRUE(page().click(by_role("button", "Continue")));
    ASSERT_TRUE(page().click(by_role("textbox", "Name")));
    ASSERT_TRUE(page().type(name));
    ASSERT_TRUE(page().wait_for("document.querySelector('[role=dialog] input[type=text]').value === " + Json(name).dump(),
                                kStepBound))
        << dialog_text();
    ASSERT_TRUE(page().click(by_role("button", "Save voice")));
    ASSERT_TRUE(page().wait_for("document.querySelector('[role=dialog]') === null", 30s)) << dialog_text();
    ASSERT_TRUE(page().wait_for("window.libraryTest.query() === 'tab=my-voices'"));
  };
  // The voice the stand-ins hold under `name`, chosen: the file the backend downloaded, verified and
  // gives the engine as the reference (the engine's reference id is its SHA-256), which must be
  // the sample the stand-ins took with its own checksum.
  const auto engine_sample = [&](const std::string& name, std::string& id, std::string& bytes) {
    const std::string api = live().deployment()["apiHost"];
    const auto created = page().eval("const answer = await fetch('https://" + api +
                                     "/api/v1/realtime/voices?version=v2', {headers: {Authorization: " +
                                     Json(live().seed().id_token).dump() +
                                     "}}); const voices = (await answer.json()).data; return voices.find((voice) => voice.name === " +
                                     Json(name).dump() + ") ?? voices;");
    ASSERT_TRUE(created) << created.error();
    ASSERT_TRUE(created->is_object()) << created->dump();
    id = (*created)["id"];
    const auto resolved =
        page().eval("return await window.libraryTest.control.getState().selectVoice(" + Json(id).dump() + ");");
    ASSERT_TRUE(resolved) << resolved.error();
    ASSERT_TRUE(resolved->is_object()) << resolved->dump();
    bytes = read_bytes((*resolved)["refWav"].get<std::string>());
    Sha256 digest;
    digest.update(bytes);
    EXPECT_EQ((*created)["realtime_sample_checksum"], "sha256:" + digest.hex());
  };

  // The page the converter's step left open, else opened anew.
  if (page().wait_for("location.pathname === " + Json(kLibraryPage).dump(), 0ms)) {
    ASSERT_TRUE(page().wait_for(kDialogShown, 30s)) << dialog_text();
  } else {
    ASSERT_TRUE(open_library(kDialogShown));
  }
  ASSERT_TRUE(page().screenshot("dialog"));

  // The webview records the test microphone, which hears a recorded voice, for 6.5 s by the
  // recording's own clock (its progress bar shows whole seconds): a sample needs 5 s of speech, and
  // the recorded voice pauses for less than 0.4 s.
  ASSERT_TRUE(page().click(by_role("button", "Record")));
  ASSERT_TRUE(page().wait_for("[...document.querySelectorAll('button')].some((b) => b.textContent === 'Stop recording')"))
      << dialog_text();
  ASSERT_TRUE(page().wait_for("Number(document.querySelector('[role=dialog] .cv-capture-recording [role=progressbar]')"
                              "?.getAttribute('aria-valuenow')) >= 7",
                              kStepBound))
      << dialog_text();
  ASSERT_TRUE(page().screenshot("recording"));
  ASSERT_TRUE(page().click(by_role("button", "Stop recording")));
  ASSERT_TRUE(page().wait_for(sample_ready, 30s)) << dialog_text();
  const auto shown = page().eval("return document.querySelector('[role=dialog]').innerText;");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_NE(shown->get<std::string>().find("Your recording"), std::string::npos) << shown->get<std::string>();
  ASSERT_TRUE(page().screenshot("sample-ready"));
  ASSERT_NO_FATAL_FAILURE(save_voice(kVoiceName));
  ASSERT_TRUE(page().screenshot("created"));

  // Selected, it is downloaded and verified by the backend.
  ASSERT_TRUE(page().click(by_role("button", kVoiceName)));
  std::string id;
  std::string reference;
  ASSERT_NO_FATAL_FAILURE(engine_sample(kVoiceName, id, reference));
  ASSERT_TRUE(page().wait_for("window.libraryTest.control.getState().selectedVoiceId === " + Json(id).dump()));
  Sha256 digest;
  digest.update(reference);
  sample_sha256_ = digest.hex();
  const WavFacts facts = wav_facts(reference);
  EXPECT_EQ(facts.channels, 1);
  EXPECT_EQ(facts.rate, 16'000u);
  EXPECT_GE(facts.seconds, 5.0);
  EXPECT_LE(facts.seconds, 15.0);
  ASSERT_TRUE(page().screenshot("selected"));

  // 20 s of speech-like bursts as a phone's voice memo (AAC in M4A) and as a CAF file (Apple
  // Lossless), chosen in the dialog opened again from the library's tile: each becomes a voice
  // whose sample is its clearest 15 s.
  const testsupport::TempDir dir("quavora-voice-files");
  // The dialog opened again from the library's tile, the file chosen, up to "Sample ready".
  const auto choose_file = [&](const fs::path& path) {
    const auto tile = page().click({.text = ui_text("customVoice.createTitle"), .within = ".vl-create"});
    ASSERT_TRUE(tile) << tile.error();
    ASSERT_TRUE(page().wait_for("document.querySelector('[data-testid=custom-voice-file]')")) << dialog_text();
    // What choosing the file in the file chooser hands the dialog's file field.
    const auto chosen = page().eval(
        "const text = atob(" + Json(base64_of(path)).dump() + "); const bytes = new Uint8Array(text.length); "
        "for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i); "
        "const input = document.querySelector('[data-testid=custom-voice-file]'); const files = new DataTransfer(); "
        "files.items.add(new File([bytes], " + Json(path.filename().string()).dump() + ")); input.files = files.files; "
        "input.dispatchEvent(new Event('change', {bubbles: true})); return files.files.length;");
    ASSERT_TRUE(chosen) << chosen.error();
    ASSERT_TRUE(page().wait_for(sample_ready, 60s)) << dialog_text();
  };
  const std::vector<std::string> speech = {
      "-v", "error", "-f", "lavfi", "-i", "aevalsrc=0.4*sin(2*PI*180*t)*lt(mod(t\\,0.2)\\,0.14):s=16000:d=20"};
  for (const auto& [name, file, codec] : {std::tuple{"Memo M4A", "Voice Memo.m4a", "aac"},
                                          std::tuple{"Memo CAF", "Voice Memo.caf", "alac"}}) {
    SCOPED_TRACE(file);
    std::vector<std::string> args = speech;
    args.insert(args.end(), {"-c:a", codec, (dir.path() / file).string()});
    ASSERT_TRUE(make("ffmpeg", args));
    ASSERT_NO_FATAL_FAILURE(choose_file(dir.path() / file));
    const auto source = page().eval("return document.querySelector('[role=dialog]').innerText;");
    ASSERT_TRUE(source) << source.error();
    EXPECT_NE(source->get<std::string>().find(std::string(file) + " · 15.0 s"), std::string::npos) << source->get<std::string>();
    ASSERT_NO_FATAL_FAILURE(save_voice(name));
    std::string sample;
    ASSERT_NO_FATAL_FAILURE(engine_sample(name, id, sample));
    const WavFacts from_file = wav_facts(sample);
    EXPECT_EQ(from_file.channels, 1);
    EXPECT_EQ(from_file.rate, 16'000u);
    EXPECT_EQ(from_file.seconds, 15.0);
  }
  ASSERT_TRUE(page().screenshot("created-from-files"));

  // One more prepared from a file, then discarded: with the dialogs gone, the web process holds no
  // stream (the sample players let go of theirs), nor does it after the voices made above.
  ASSERT_NO_FATAL_FAILURE(choose_file(dir.path() / "Voice Memo.m4a"));
  ASSERT_TRUE(page().click({.role = "button", .name = ui_text("common.close"), .within = "[role=dialog]"}));
  ASSERT_TRUE(page().click(by_role("button", ui_text("customVoice.discard"))));
  ASSERT_TRUE(page().wait_for("document.querySelector('[role=dialog], [role=alertdialog]') === null", kStepBound))
      << dialog_text();
  EXPECT_TRUE(no_child_streams());
}

TEST_F(CustomVoices, TheApplicationSignsInAndItsOnboardingInstallsTheEngineModel) {
  ASSERT_TRUE(page().eval("location.assign('/');"));
  ASSERT_NO_FATAL_FAILURE(sign_in());
  screenshot("signed-in");
  ASSERT_NO_FATAL_FAILURE(onboard());
  EXPECT_TRUE(fs::is_directory(live().user_data() / "quavora-engine/models/stand-in-fixture-1"));
  screenshot("onboarded");
}

TEST_F(CustomVoices, TheRecordedVoiceIsTheEnginesReferenceWhenTheVoiceButtonIsPressed) {
  ASSERT_FALSE(sample_sha256_.empty()) << "no recorded voice to choose";
  // The tab changes in a view transition where the webview has them.
  ASSERT_TRUE(page().click(by_role("tab", ui_text("customVoice.title"))));
  ASSERT_TRUE(page().wait_for("document.querySelector('[role=tab][aria-selected=true]')?.textContent === " +
                              Json(ui_text("customVoice.title")).dump()));
  press(kVoiceName);
  ASSERT_TRUE(page().wait_for(
      "[...document.querySelectorAll('.vl-card-main')].some((b) => b.querySelector('.vl-card-name')?.textContent === " +
          Json(kVoiceName).dump() + " && b.getAttribute('aria-pressed') === 'true')",
      kStepBound))
      << kVoiceName << " was not selected";
  ASSERT_TRUE(page().wait_for("document.querySelector('[data-testid=\"dock\"]')?.textContent.includes(" +
                              Json(kVoiceName).dump() + ")"));
  screenshot("recorded-voice-chosen");

  SourceRecording virtual_mic(live().audio(), kVirtualMic);
  ASSERT_TRUE(start_voice(virtual_mic, /*timed=*/false)) << "no converted voice on Quavora Mic after the press; parec: "
                                        << virtual_mic.errors();
  screenshot("recorded-voice-on");
  const auto converted = virtual_mic.next(4.0, kStepBound);
  ASSERT_GE(converted.size(), 3 * kProbeRate);
  const SignalSummary voice = summarize(converted);
  EXPECT_TRUE(voice.finite);
  EXPECT_LE(voice.peak, 1.0f);
  EXPECT_GT(voice.rms, 0.005) << "Quavora Mic is silent";

  // The engine itself says so: the reference it conditioned, and the one its running stream
  // converts to, carry the recorded sample's SHA-256 as their id.
  const auto health = engine_get("/health");
  ASSERT_TRUE(health) << health.error();
  EXPECT_EQ(health->value("reference_id", Json()), sample_sha256_) << health->dump();
  EXPECT_EQ(health->value("reference_scope", Json()), "product");
  const auto stream = engine_get("/product/status");
  ASSERT_TRUE(stream) << stream.error();
  EXPECT_EQ(stream->value("state", Json()), "running") << stream->dump();
  EXPECT_EQ(stream->value("referenceId", Json()), sample_sha256_) << stream->dump();
}

}  // namespace
}  // namespace quavora::app::live_test
