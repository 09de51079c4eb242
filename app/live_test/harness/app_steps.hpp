#pragma once
// Steps through quavora-live-test's own pages that several sessions take: buttons pressed once
// they can be, the seed account signed in and onboarded, the dock's voice button pressed, and the
// running engine's own status read with its launch's port and token.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audio_probe.hpp"
#include "live_session.hpp"

namespace quavora::app::live_test {

// The virtual microphone's devices on the audio server.
inline constexpr const char* kVirtualSink = "Quavora_UID";
inline constexpr const char* kVirtualMic = "Quavora_2_UID";
// Far beyond what a step takes on a loaded machine: only a broken run meets them. The first
// start of the engine downloads, verifies and installs the model package.
inline constexpr std::chrono::milliseconds kStepBound = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds kFirstEngineBound = std::chrono::seconds(120);
// Converted audio is louder than this; silence and dither are not.
inline constexpr float kSoundLevel = 0.003f;

// A script expression: the button with this text (or accessible name) exists and can be pressed.
std::string button_enabled(const std::string& name);
// A script expression: some element shows exactly this text.
std::string shows_text(const std::string& text);
// The audio server's default input.
std::string default_source(testsupport::PulseServer& audio);
// The dock's voice button while it offers `action` ("dock.start", "dock.stop").
std::string voice_button(const char* action);

class AppSteps : public LiveTest {
 protected:
  using Clock = std::chrono::steady_clock;

  // Presses the button once it can be pressed.
  static void press(const std::string& name, std::chrono::milliseconds guard = kStepBound);
  static void see_heading(const std::string& text, std::chrono::milliseconds guard = kStepBound);
  // The frame shows the voice library, with nothing in front of it.
  static void see_library();
  static void screenshot(const std::string& name);
  // From the sign-in screen: the seed account signed in with its password.
  static void sign_in();
  // From onboarding's first screen to the voice library, each step with its default: the virtual
  // microphone installed, the model package installed by the voice test's engine start.
  static void onboard();
  // Presses the dock's voice button to start, waits for the converted voice on "Quavora Mic", and
  // answers the time from the press to its first sound. `timed`: the time is a figure the test
  // reports, so "Quavora Mic" is listened to for 2.5 s before the press (see start_voice); untimed,
  // the first sound may come up to 2 s late.
  static std::optional<Clock::duration> start_voice(SourceRecording& virtual_mic, bool timed = true);
  // GET `target` of the one running engine, with the port and token it was launched with: its
  // JSON answer.
  static std::expected<nlohmann::json, std::string> engine_get(const std::string& target);
  // The recording streams (source outputs) and playback streams (sink inputs) of the
  // application's child processes (its WebKit processes), one line each.
  static std::vector<std::string> child_streams();
  // Waits until the application's children hold no stream; fails with the last listing when they
  // keep one.
  static ::testing::AssertionResult no_child_streams();
};

}  // namespace quavora::app::live_test
