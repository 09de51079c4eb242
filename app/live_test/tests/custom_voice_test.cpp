// Custom voices in quavora-live-test's own webview: the converter reads the common audio formats
// with WebKitGTK's decoder, and a voice recorded from the test microphone in the creation dialog
// reaches the stand-ins and comes back as the very sample the backend hands the engine; then,
// signed in and onboarded, the application converts to it with the real engine when the voice is
// chosen in the library and the dock's voice button pressed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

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

  // What the open dialog says and where the focus is, for failure messages.
  static std::string dialog_text() {
    const auto shown = page().eval(
        "return [document.querySelector('[role=dialog]')?.innerText ?? 'no dialog', "
        "document.querySelector('[role=dialog] input[type=text]')?.value, document.activeElement?.outerHTML];");
    return shown ? shown->dump() : shown.error();
  }
};

TEST_F(CustomVoices, ConverterReadsTheCommonFormatsWithTheWebviewsDecoder) {
  ASSERT_TRUE(open_test_page(page(), "/e2e/pages/media.html", "window.mediaTest !== undefined"));
  const testsupport::TempDir dir("quavora-media");
  // 6 s of a tone in stereo at 22.05 kHz (the seam takes scripts up to 1 MiB), silent from 2 to
  // 3.5 s so that preparation finds the tone voiced, and the same in each format; the MP4 holds
  // that as a first audio stream and 9 s of another tone as a second, so its length tells which
  // one was read.
  const std::string burst = "0.5*sin(2*PI*220*t)*not(between(t\\,2\\,3.5))";
  const fs::path wav = dir.path() / "tone.wav";
  ASSERT_TRUE(make("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "aevalsrc=" + burst + "|" + burst + ":s=22050:d=6",
                              "-c:a", "pcm_s16le", wav.string()}));
  ASSERT_TRUE(make("sox", {wav.string(), (dir.path() / "tone.flac").string()}));
  ASSERT_TRUE(make("ffmpeg", {"-v", "error", "-i", wav.string(), "-c:a", "libvorbis", (dir.path() / "tone.ogg").string()}));
  ASSERT_TRUE(make("ffmpeg", {"-v", "error", "-i", wav.string(), "-c:a", "libmp3lame", (dir.path() / "tone.mp3").string()}));
  ASSERT_TRUE(make("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "aevalsrc=" + burst + ":s=48000:d=6", "-f", "lavfi",
                              "-i", "aevalsrc=0.3*sin(2*PI*500*t):s=48000:d=9", "-map", "0:a", "-map", "1:a", "-c:a",
                              "aac", (dir.path() / "two-streams.mp4").string()}));

  const struct {
    const char* file;
    double seconds;
    double tolerance;  // the lossy formats' encoder delay and padding
  } cases[] = {{"tone.wav", 6.0, 0.001},
               {"tone.flac", 6.0, 0.001},
               {"tone.ogg", 6.0, 0.03},
               {"tone.mp3", 6.0, 0.1},
               {"two-streams.mp4", 6.0, 0.06}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.file);
    const auto answer = page().eval("return await window.mediaTest.convert(" + Json(base64_of(dir.path() / each.file)).dump() +
                                    ", " + Json(each.file).dump() + ", true);");
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_FALSE(answer->contains("error")) << answer->dump();
    EXPECT_EQ((*answer)["format"], 1);
    EXPECT_EQ((*answer)["channels"], 1);
    EXPECT_EQ((*answer)["sampleRate"], 16'000);
    EXPECT_EQ((*answer)["bitsPerSample"], 16);
    EXPECT_NEAR((*answer)["seconds"].get<double>(), each.seconds, each.tolerance);
    EXPECT_EQ((*answer)["progress"], Json::array({0, 0.9, 1}));
    // Prepared from the file at its own rate (the webview's offline renderer resamples it): the
    // tone's first and last frames are voiced, so the sample is the whole file.
    EXPECT_NEAR((*answer)["sampleSeconds"].get<double>(), each.seconds, each.tolerance + 0.02);
  }

  // Garbage under a readable name is the generic refusal; a container without a reader is named.
  for (const auto& [name, refusal] : {std::pair{"noise.mp3", Json{{"error", "unsupported_media"}}},
                                      {"talk.wma", Json{{"error", "unsupported_media"}, {"format", "wma"}}}}) {
    const auto refused =
        page().eval(std::string("return await window.mediaTest.convert(btoa('not audio at all'), '") + name + "');");
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(*refused, refusal) << name;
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

TEST_F(CustomVoices, VoiceRecordedInTheDialogIsTheSampleTheBackendPreparesForTheEngine) {
  const std::string address = "/e2e/pages/voice-library.html?create=voice#token=" + live().seed().id_token;
  ASSERT_TRUE(open_test_page(page(), address, "window.libraryTest !== undefined && document.querySelector('[role=dialog]')"));
  ASSERT_TRUE(page().screenshot("dialog"));

  // The webview records the test microphone, which hears a recorded voice.
  ASSERT_TRUE(page().click(by_role("button", "Record")));
  ASSERT_TRUE(page().wait_for("[...document.querySelectorAll('button')].some((b) => b.textContent === 'Stop recording')"))
      << dialog_text();
  std::this_thread::sleep_for(9s);
  ASSERT_TRUE(page().screenshot("recording"));
  ASSERT_TRUE(page().click(by_role("button", "Stop recording")));
  ASSERT_TRUE(page().wait_for("document.body.innerText.includes('Sample ready') || document.querySelector('[role=alert]')", 30s))
      << dialog_text();
  const auto shown = page().eval("return document.querySelector('[role=dialog]').innerText;");
  ASSERT_TRUE(shown) << shown.error();
  ASSERT_NE(shown->get<std::string>().find("Sample ready"), std::string::npos) << shown->get<std::string>();
  EXPECT_NE(shown->get<std::string>().find("Your recording"), std::string::npos) << shown->get<std::string>();
  ASSERT_TRUE(page().screenshot("sample-ready"));

  ASSERT_TRUE(page().click(by_role("button", "Continue")));
  ASSERT_TRUE(page().click(by_role("textbox", "Name")));
  ASSERT_TRUE(page().type("Live Me"));
  ASSERT_TRUE(page().wait_for("document.querySelector('[role=dialog] input[type=text]').value === 'Live Me'", 5s))
      << dialog_text();
  ASSERT_TRUE(page().click(by_role("button", "Save voice")));
  ASSERT_TRUE(page().wait_for("document.querySelector('[role=dialog]') === null", 30s));
  ASSERT_TRUE(page().wait_for("window.libraryTest.query() === 'tab=my-voices'"));
  ASSERT_TRUE(page().screenshot("created"));

  // The stand-ins took the voice only with its sample's own checksum.
  const std::string api = live().deployment()["apiHost"];
  const auto created = page().eval("const answer = await fetch('https://" + api +
                                   "/api/v1/realtime/voices?version=v2', {headers: {Authorization: " +
                                   Json(live().seed().id_token).dump() +
                                   "}}); const voices = (await answer.json()).data; return voices.find((voice) => voice.name === 'Live Me') ?? voices;");
  ASSERT_TRUE(created) << created.error();
  ASSERT_TRUE(created->is_object()) << created->dump();
  const std::string id = (*created)["id"];
  const std::string checksum = (*created)["realtime_sample_checksum"];

  // Selected, it is downloaded and verified by the backend; the file it gives the engine as the
  // reference is that sample, byte for byte (the engine's reference id is this file's SHA-256).
  ASSERT_TRUE(page().click(by_role("button", "Live Me")));
  ASSERT_TRUE(page().wait_for("window.libraryTest.control.getState().selectedVoiceId === " + Json(id).dump()));
  const auto resolved =
      page().eval("return await window.libraryTest.control.getState().selectVoice(" + Json(id).dump() + ");");
  ASSERT_TRUE(resolved) << resolved.error();
  ASSERT_TRUE(resolved->is_object()) << resolved->dump();
  const std::string reference = read_bytes((*resolved)["refWav"].get<std::string>());
  Sha256 digest;
  digest.update(reference);
  sample_sha256_ = digest.hex();
  EXPECT_EQ(checksum, "sha256:" + sample_sha256_);
  const WavFacts facts = wav_facts(reference);
  EXPECT_EQ(facts.channels, 1);
  EXPECT_EQ(facts.rate, 16'000u);
  EXPECT_GE(facts.seconds, 5.0);
  EXPECT_LE(facts.seconds, 15.0);
  ASSERT_TRUE(page().screenshot("selected"));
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
  ASSERT_TRUE(start_voice(virtual_mic)) << "no converted voice on Quavora Mic after the press; parec: "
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
