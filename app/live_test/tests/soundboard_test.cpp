// An own sound on the soundboard screen of quavora-live-test, on simulated audio whose voice output
// writes a WAV file: the seed account signed in, an effect voice started, a file imported through
// the native open dialog, trimmed in the sound editor with the arrow keys, saved, placed on a pad
// of a new board and played; the recording holds the trimmed part of the file, at its length.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "live_session.hpp"
#include "quavora/testsupport/process.hpp"
#include "quavora/testsupport/recordings.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app::live_test {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStepBound = 30s;
// The voice output's recording and the file the test imports.
const testsupport::TempDir& files() {
  static const testsupport::TempDir dir("quavora-live-sounds");
  return dir;
}
fs::path recording_path() { return files().path() / "voice-output.wav"; }
fs::path sound_path() { return files().path() / "trim-me.wav"; }

// The file: 5 s at 44.1 kHz, 300 Hz outside the part the editor keeps and 1 kHz inside it.
constexpr double kFileSeconds = 5.0;
constexpr double kKeptFrom = 1.5;
constexpr double kKeptTo = 3.5;
constexpr double kKeptHz = 1000.0;
constexpr double kCutHz = 300.0;
constexpr unsigned kOutputRate = 48'000;

// A microphone that hears nothing and the virtual microphone's pair, whose output is the
// voice changer's default and records what it plays.
std::string simulated_devices() {
  const Json devices = Json::array(
      {Json{{"name", "Test Microphone"}, {"input", {{"channels", 1}}}},
       Json{{"name", "Voice Changer Output"},
            {"uid", "Quavora_UID"},
            {"output", {{"channels", 1}, {"sink", {{"kind", "wav"}, {"path", recording_path().string()}}}}}},
       Json{{"name", "Quavora Mic"},
            {"uid", "Quavora_2_UID"},
            {"input", {{"channels", 1}, {"source", {{"kind", "loopback"}, {"device", "Quavora_UID"}}}}}}});
  return Json{{"clock", "realtime"}, {"default_output", "Quavora_UID"}, {"devices", devices}}.dump();
}

using quavora::testsupport::read_recording;
using quavora::testsupport::tone_power;

std::string button_enabled(const std::string& name) {
  return "[...document.querySelectorAll('button')].some((b) => (b.getAttribute('aria-label') ?? "
         "b.textContent.replace(/\\s+/g, ' ').trim()) === " +
         Json(name).dump() + " && !b.disabled && b.getAttribute('aria-disabled') !== 'true')";
}

class Soundboard : public LiveTest {
 public:
  static void SetUpTestSuite() { start_session({.app_env = {{"QUAVORA_AUDIO_SIM", simulated_devices()}}}); }

 protected:
  static void press(const Locator& locator, std::chrono::milliseconds guard = kStepBound) {
    const auto pressed = page().click(locator, guard);
    ASSERT_TRUE(pressed) << pressed.error();
  }
  static void screenshot(const std::string& name) {
    const auto saved = page().screenshot(name);
    ASSERT_TRUE(saved) << saved.error();
  }
  static std::string voice_button(const char* action) { return ui_text("dock.actionAria", {{"action", ui_text(action)}}); }
  // The editor's handle: its value as the editor shows it ("0:01.5").
  static std::string handle_value(const std::string& label) {
    const auto value = page().eval("return document.querySelector('[role=slider][aria-label=" + Json(label).dump() +
                                   "]')?.getAttribute('aria-valuetext') ?? null;");
    return value && value->is_string() ? value->get<std::string>() : "(" + (value ? value->dump() : value.error()) + ")";
  }
  static inline std::string sound_name_;
};

TEST_F(Soundboard, SignsInAndStartsAnEffectVoice) {
  ASSERT_NO_FATAL_FAILURE(press(by_role("button", ui_text("auth.alreadyHaveAccount")), 60s));
  ASSERT_NO_FATAL_FAILURE(press(by_role("button", ui_text("auth.continueWithEmail"))));
  for (const auto& [label, text] : {std::pair{ui_text("auth.email"), live().seed().email},
                                    std::pair{ui_text("auth.password"), live().seed().password}}) {
    const auto filled = page().fill(label, text);
    ASSERT_TRUE(filled) << filled.error();
  }
  ASSERT_NO_FATAL_FAILURE(press(by_role("button", ui_text("auth.emailSignIn"))));
  for (int step = 0; step < 3; ++step) ASSERT_NO_FATAL_FAILURE(press(by_role("button", ui_text("common.skip"))));
  ASSERT_NO_FATAL_FAILURE(press(by_role("button", ui_text("onboarding.openLibrary"))));
  ASSERT_TRUE(page().wait_for("document.querySelector('.reveal-overlay') === null", kStepBound));

  // An effect voice needs no model: the engine plays the microphone through the effect.
  ASSERT_NO_FATAL_FAILURE(press(by_role("button", ui_text("effects.cleanMic"))));
  ASSERT_TRUE(page().wait_for(button_enabled(voice_button("dock.start")), kStepBound));
  ASSERT_NO_FATAL_FAILURE(press(by_role("button", voice_button("dock.start"))));
  ASSERT_TRUE(page().wait_for(button_enabled(voice_button("dock.stop")), 90s)) << "the voice changer did not start";
  screenshot("voice-on");
}

TEST_F(Soundboard, ImportsAFileThroughTheOpenDialog) {
  const std::string ffmpeg = testsupport::find_program("ffmpeg");
  ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is not installed (scripts/install-deps)";
  const std::string tone = "0.5*sin(2*PI*if(between(t\\," + std::to_string(kKeptFrom) + "\\," + std::to_string(kKeptTo) +
                           ")\\," + std::to_string(kKeptHz) + "\\," + std::to_string(kCutHz) + ")*t)";
  const auto made = testsupport::run_process(
      {.executable = ffmpeg,
       .args = {"-v", "error", "-f", "lavfi", "-i", "aevalsrc=" + tone + ":s=44100:d=" + std::to_string(kFileSeconds),
                "-c:a", "pcm_s16le", sound_path().string()}});
  ASSERT_EQ(made.exit_status, 0) << made.err;

  Locator sidebar = by_role("button", ui_text("nav.sounds"));
  sidebar.within = "nav";
  ASSERT_NO_FATAL_FAILURE(press(sidebar));
  ASSERT_NO_FATAL_FAILURE(press(by_role("tab", ui_text("soundboard.tabMine"))));
  ASSERT_NO_FATAL_FAILURE(press(by_text(ui_text("soundboard.uploadSound"))));

  // GTK's file chooser: a typed path goes to its location field; Return opens the file.
  const std::string title = ui_text("soundboard.addOwnFile");
  std::optional<ScreenRect> dialog;
  for (auto until = std::chrono::steady_clock::now() + kStepBound; !dialog && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(100ms)) {
    dialog = live().display().find_window(title);
  }
  ASSERT_TRUE(dialog) << "no open dialog \"" << title << "\" on the screen";
  // Its first frames come after it maps; the press gives it the pointer, so the keys go there.
  std::this_thread::sleep_for(1s);
  live().display().click(dialog->x + dialog->width / 2, dialog->y + 12);
  // The first "/" opens the location field with itself in it; the rest goes there once it shows.
  ASSERT_TRUE(live().display().type("/"));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(live().display().type(sound_path().string().substr(1)));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(page().screenshot("open-dialog", *dialog));
  ASSERT_TRUE(live().display().press_key("Return"));

  ASSERT_TRUE(page().wait_for("document.querySelector('[role=slider][aria-label=" + Json(ui_text("soundboard.trimEnd")).dump() +
                                  "]') !== null",
                              kStepBound))
      << "the sound editor did not show the imported file";
  EXPECT_EQ(handle_value(ui_text("soundboard.trimStart")), "0:00.0");
  EXPECT_EQ(handle_value(ui_text("soundboard.trimEnd")), "0:05.0");
  screenshot("editor");
}

TEST_F(Soundboard, TrimsWithTheArrowKeysAndSavesOntoAPad) {
  // 0.1 s per arrow key: the start 15 steps on, the end 15 steps back.
  for (const auto& [label, key, value] : {std::tuple{ui_text("soundboard.trimStart"), "Right", "0:01.5"},
                                          std::tuple{ui_text("soundboard.trimEnd"), "Left", "0:03.5"}}) {
    const std::string handle = "document.querySelector('[role=slider][aria-label=" + Json(label).dump() + "]')";
    // A press on a handle without a drag focuses it and leaves the range.
    ASSERT_NO_FATAL_FAILURE(press(by_role("slider", label)));
    ASSERT_TRUE(page().wait_for("document.activeElement === " + handle, kStepBound));
    // Each key re-renders the editor; on a loaded machine the fifteen take seconds.
    for (int step = 0; step < 15; ++step) ASSERT_TRUE(live().display().press_key(key));
    ASSERT_TRUE(page().wait_for(handle + ".getAttribute('aria-valuetext') === " + Json(value).dump(), kStepBound))
        << label << " shows " << handle_value(label);
  }
  const auto name = page().eval("return document.querySelector('[role=dialog] .modal-field input').value;");
  ASSERT_TRUE(name && name->is_string()) << (name ? name->dump() : name.error());
  sound_name_ = name->get<std::string>();
  screenshot("trimmed");

  // Exported, uploaded, then on the first pad of a new board.
  ASSERT_NO_FATAL_FAILURE(press(by_role("button", ui_text("soundboard.save"))));
  ASSERT_TRUE(page().wait_for("document.querySelector('[role=dialog]') === null", 60s)) << "the editor did not save";
  ASSERT_NO_FATAL_FAILURE(press(by_role("button", ui_text("soundboard.addToBoard"))));
  ASSERT_NO_FATAL_FAILURE(press(by_role("menuitem", ui_text("soundboard.newBoardMenu"))));
  // The new board keeps the name the dialog offers.
  ASSERT_NO_FATAL_FAILURE(press(by_role("button", ui_text("soundboard.create"))));
  ASSERT_NO_FATAL_FAILURE(press(by_role("tab", ui_text("soundboard.tabBoards"))));
  ASSERT_NO_FATAL_FAILURE(press(by_text(ui_text("soundboard.defaultBoardName"))));
  ASSERT_TRUE(page().wait_for("document.querySelector('.sb-pad[aria-label=" +
                              Json(ui_text("soundboard.playPad", {{"name", sound_name_}})).dump() + "]') !== null"))
      << "no pad for " << sound_name_;
  screenshot("board");
}

TEST_F(Soundboard, PadPlaysTheTrimmedPartOnTheVoiceOutput) {
  ASSERT_NO_FATAL_FAILURE(press(by_role("button", ui_text("soundboard.playPad", {{"name", sound_name_}}))));
  ASSERT_TRUE(page().wait_for("document.querySelector('.sb-pad-playing') !== null", 10s)) << "the pad does not play";
  screenshot("playing");
  ASSERT_TRUE(page().wait_for("document.querySelector('.sb-pad-playing') === null", kStepBound)) << "the play never ended";
  // Stopped, the voice changer completes the output's recording.
  std::this_thread::sleep_for(500ms);
  ASSERT_NO_FATAL_FAILURE(press(by_role("button", voice_button("dock.stop"))));
  ASSERT_TRUE(page().wait_for(button_enabled(voice_button("dock.start")), kStepBound));
  screenshot("voice-off");

  const auto recording = read_recording(recording_path());
  ASSERT_GT(recording.size(), kOutputRate) << recording_path();
  // 20 ms windows that hold the kept tone, or the part cut off. The length is the windows with the
  // tone: a late callback on a loaded machine leaves silence in the recording but plays no less.
  constexpr std::size_t kWindow = kOutputRate / 50;
  std::vector<std::pair<std::size_t, std::size_t>> stretches;  // [begin, end) in windows
  std::size_t kept_windows = 0;
  std::size_t cut_windows = 0;
  for (std::size_t w = 0; (w + 1) * kWindow <= recording.size(); ++w) {
    if (tone_power(recording, w * kWindow, kWindow, kCutHz) > 1e-4) ++cut_windows;
    if (tone_power(recording, w * kWindow, kWindow, kKeptHz) < 1e-4) continue;
    ++kept_windows;
    // A gap of up to 100 ms does not split a stretch.
    if (stretches.empty() || w > stretches.back().second + 5) stretches.emplace_back(w, w);
    stretches.back().second = w + 1;
  }
  EXPECT_EQ(stretches.size(), 1u) << "the kept tone should play once";
  const double seconds = double(kept_windows * kWindow) / kOutputRate;
  std::cout << "the pad played the kept tone for " << seconds << " s\n";
  EXPECT_NEAR(seconds, kKeptTo - kKeptFrom, 0.1);
  EXPECT_LE(cut_windows, 2u) << "the part cut off plays";
}

}  // namespace
}  // namespace quavora::app::live_test
