// A new user's first session in quavora-live-test, nothing faked above the audio server and the
// product-service stand-ins: sign-in with the seed account, onboarding (the virtual microphone
// installed on the audio server, the voice-model package downloaded, verified and installed, a
// first voice test), a library voice chosen, a call opened on "Quavora Mic" that keeps it through
// every end of a run below, the dock's voice button pressed and the converted voice heard on
// "Quavora Mic", a local API request answered by the pages; signed out while the
// voice runs and in again; then the application killed while the voice changer runs (its engine's
// watchdog puts the microphone back) and started again, and its window closed, which quits on a
// desktop without a tray.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <thread>

#include "app_steps.hpp"
#include "quavora/testsupport/arrivals.hpp"
#include "quavora/testsupport/eventually.hpp"
#include "quavora/testsupport/http_client.hpp"
#include "quavora/testsupport/loopback.hpp"

namespace quavora::app::live_test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The library voice the session picks: its sample is the fixture's lower demo voice.
constexpr const char* kLibraryVoice = "Bram";
constexpr const char* kLibraryVoiceSample = "demo/input.wav";
// An effect of the library: no voice sample, so a switch to it starts a run of another kind.
constexpr const char* kEffect = "Studio Mic";

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

class FirstSession : public AppSteps {
 protected:
  // A call that picked "Quavora Mic" itself, as onboarding tells the user to: opened before the
  // first start, it outlasts every way a run ends (mono Float32 at 16 kHz).
  static inline std::unique_ptr<testsupport::ChildProcess> call_;

  static std::string call_source() {
    const auto listed = [](const char* what) {
      return Json::parse(live().audio().pactl({"--format=json", "list", what}).value_or(""), nullptr, false);
    };
    const auto sources = listed("sources");
    const auto streams = listed("source-outputs");
    if (!sources.is_array() || !streams.is_array()) return {};
    for (const auto& stream : streams) {
      if (stream.value("/properties/media.name"_json_pointer, "") != "call") continue;
      for (const auto& source : sources) {
        if (source.value("index", -1) == stream.value("source", -2)) return source.value("name", "");
      }
    }
    return {};
  }

  // After a run ended (`how`) and the default microphone went back: the call still records
  // "Quavora Mic", and hears silence there, never the microphone's speech.
  static void expect_call_kept(const std::string& how) {
    ASSERT_TRUE(call_) << "no call";
    EXPECT_TRUE(testsupport::eventually([] { return call_source() == kVirtualMic; }, 10s))
        << how << ": the call records " << call_source();
    std::this_thread::sleep_for(300ms);  // the run's last converted sound on its way
    const std::size_t from = call_->out().size() / sizeof(float);
    const std::size_t until = from + 2 * kProbeRate;
    ASSERT_TRUE(testsupport::eventually([&] { return call_->out().size() / sizeof(float) >= until; }, 10s))
        << how << ": the call gets no samples; parec: " << call_->err();
    const std::string bytes = call_->out();
    std::vector<float> heard(until - from);
    std::memcpy(heard.data(), bytes.data() + from * sizeof(float), heard.size() * sizeof(float));
    EXPECT_LT(summarize(heard).peak, kSoundLevel) << how << ": the call hears sound where Quavora Mic is silent";
  }
};

TEST_F(FirstSession, SignsInWithTheSeedAccount) {
  // The sign-in screen follows the start-up screen.
  press(ui_text("auth.alreadyHaveAccount"), kFirstEngineBound);
  screenshot("welcome");
  press(ui_text("auth.continueWithEmail"));
  for (const auto& [label, text] : {std::pair{ui_text("auth.email"), live().seed().email},
                                    std::pair{ui_text("auth.password"), live().seed().password}}) {
    const auto filled = page().fill(label, text);
    ASSERT_TRUE(filled) << filled.error();
  }
  screenshot("sign-in");
  press(ui_text("auth.emailSignIn"));
  see_heading(ui_text("onboarding.microphoneSetupTitle"));
}

TEST_F(FirstSession, OnboardingInstallsTheVirtualMicrophoneAndTheVoiceModel) {
  // The audio server's default input is the microphone the step offers.
  ASSERT_TRUE(page().wait_for(button_enabled(ui_text("common.continue"))));
  screenshot("onboarding-microphone");
  press(ui_text("common.continue"));

  see_heading(ui_text("onboarding.connectAppsTitle"));
  const auto before = live().audio().pactl({"list", "short", "sinks"});
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(before->find(kVirtualSink), std::string::npos) << "the virtual microphone is there before the install";
  screenshot("onboarding-connect-apps");
  press(ui_text("onboarding.installVirtualMic"));
  ASSERT_TRUE(page().wait_for(shows_text(ui_text("onboarding.virtualSuccess")), kStepBound));
  const auto sinks = live().audio().pactl({"list", "sinks"});
  const auto sources = live().audio().pactl({"list", "sources"});
  ASSERT_TRUE(sinks && sources);
  EXPECT_NE(sinks->find("Name: " + std::string(kVirtualSink)), std::string::npos);
  EXPECT_NE(sinks->find("Description: Voice Changer Output"), std::string::npos);
  EXPECT_NE(sources->find("Name: " + std::string(kVirtualMic)), std::string::npos);
  EXPECT_NE(sources->find("Description: Quavora Mic"), std::string::npos);
  screenshot("onboarding-installed");
  press(ui_text("common.continue"));

  // The voice test starts the engine: the voice-model package comes from the stand-ins' CDN.
  see_heading(ui_text("onboarding.tryVoiceTitle"));
  screenshot("onboarding-voice-test");
  press(ui_text("onboarding.startVoiceTest"), kFirstEngineBound);
  ASSERT_TRUE(page().wait_for(shows_text(ui_text("onboarding.testRunning")), kFirstEngineBound))
      << "the voice test did not start";
  screenshot("onboarding-voice-test-running");
  const auto requests = live().services("GET", "requests");
  ASSERT_TRUE(requests) << requests.error();
  std::size_t model_files = 0;
  bool manifest = false;
  for (const auto& request : *requests) {
    const std::string path = request.value("path", "");
    manifest = manifest || path == "/live/engine/v2/manifest.json";
    if (path.starts_with("/live/engine/v2/models/")) ++model_files;
  }
  EXPECT_TRUE(manifest);
  EXPECT_GT(model_files, 1U);
  EXPECT_TRUE(std::filesystem::is_directory(live().user_data() / "quavora-engine/models/stand-in-fixture-1"));

  press(ui_text("onboarding.soundsGood"));
  see_heading(ui_text("onboarding.readyTitle"));
  screenshot("onboarding-ready");
  press(ui_text("onboarding.openLibrary"));
  see_library();
}

TEST_F(FirstSession, ALibraryVoiceIsDownloadedAndSelected) {
  press(kLibraryVoice);
  ASSERT_TRUE(page().wait_for(
      "[...document.querySelectorAll('.vl-card-main')].some((b) => b.querySelector('.vl-card-name')?.textContent === " +
          Json(kLibraryVoice).dump() + " && b.getAttribute('aria-pressed') === 'true')",
      kStepBound))
      << kLibraryVoice << " was not selected";
  // The dock names it.
  ASSERT_TRUE(page().wait_for("document.querySelector('[data-testid=\"dock\"]')?.textContent.includes(" +
                              Json(kLibraryVoice).dump() + ")"));
  screenshot("library-voice-selected");
}

TEST_F(FirstSession, ACallPicksTheVirtualMicrophone) {
  call_ = std::make_unique<testsupport::ChildProcess>(
      live().audio().client("parec", {"--stream-name=call", "--device=" + std::string(kVirtualMic), "--raw",
                                      "--format=float32le", "--channels=1", "--rate=" + std::to_string(kProbeRate),
                                      "--latency-msec=20"}));
  EXPECT_TRUE(testsupport::eventually([] { return call_source() == kVirtualMic; }, kStepBound)) << call_->err();
}

TEST_F(FirstSession, VoiceButtonPlaysTheConvertedVoiceOnTheVirtualMicrophone) {
  ASSERT_EQ(default_source(live().audio()), kMicrophoneSource);
  SourceRecording virtual_mic(live().audio(), kVirtualMic);
  // What the microphone hears, from the sink the recording plays into: a recording stream on the
  // microphone itself would follow the default input to "Quavora Mic" once the voice changer runs.
  SourceRecording microphone(live().audio(), std::string(kSpeechSink) + ".monitor");
  const auto press_to_voice = start_voice(virtual_mic);
  ASSERT_TRUE(press_to_voice) << "no converted voice on Quavora Mic after the press; parec: " << virtual_mic.errors();
  std::cout << "press to voice (warm engine): " << milliseconds(*press_to_voice) << " ms\n";
  screenshot("voice-on");

  const auto converted = virtual_mic.next(6.0, kStepBound);
  const auto heard = microphone.samples();
  ASSERT_GE(converted.size(), 5 * kProbeRate);
  ASSERT_GE(heard.size(), 5 * kProbeRate);
  const SignalSummary voice = summarize(converted);
  EXPECT_TRUE(voice.finite);
  EXPECT_LE(voice.peak, 1.0f);
  EXPECT_GT(voice.rms, 0.005) << "Quavora Mic is silent";

  // The fixture voice colours the microphone's speech towards its sample's spectrum: the change
  // from input to output follows the chosen voice's response, and far less the other voice's.
  const auto output_bands = band_powers(converted);
  const auto input_bands = band_powers(std::span(heard).last(std::min(heard.size(), converted.size())));
  const auto chosen = fixture_voice_response(read_pcm16_mono(fixtures_dir() / kLibraryVoiceSample));
  const auto other = fixture_voice_response(read_pcm16_mono(fixtures_dir() / "demo/reference.wav"));
  ASSERT_EQ(chosen.size(), kBands);
  std::vector<double> change, chosen_part, other_part;
  // 125 Hz to 7 kHz, where the recorded speech has its energy.
  for (std::size_t k = 2; k < 112; ++k) {
    change.push_back(std::log((output_bands[k] + 1e-12) / (input_bands[k] + 1e-12)));
    chosen_part.push_back(chosen[k]);
    other_part.push_back(other[k]);
  }
  const double follows_chosen = correlation(change, chosen_part);
  const double follows_other = correlation(change, other_part);
  std::cout << "spectral change against the voice's response: " << follows_chosen << " (other voice " << follows_other
            << ")\n";
  EXPECT_GT(follows_chosen, 0.8);
  EXPECT_GT(follows_chosen, follows_other);

  // While the voice changer runs, other programs' default microphone is the virtual one.
  EXPECT_TRUE(testsupport::eventually([&] { return default_source(live().audio()) == kVirtualMic; }, kStepBound));
}

// While the voice runs, a person in a call switches to an effect and back, twice. A recorder on
// "Quavora Mic" that asks for no latency of its own, as many programs do, gets samples all along:
// the virtual output is never left without a stream (an audio server's null sink then falls back
// to blocks of two seconds). And other programs' default microphone stays "Quavora Mic": no run
// ends between, so the real microphone is never handed back.
TEST_F(FirstSession, SwitchingBetweenAnEffectAndAVoiceKeepsTheCallGoing) {
  ASSERT_TRUE(testsupport::eventually([&] { return default_source(live().audio()) == kVirtualMic; }, kStepBound));
  testsupport::ChildProcess server_changes(live().audio().client("pactl", {"subscribe"}));
  testsupport::ChildProcess recorder(live().audio().client(
      "parec", {"--device=" + std::string(kVirtualMic), "--raw", "--format=float32le", "--channels=1", "--rate=16000"}));
  // A reference on the same server that nothing of Quavora's feeds: the test speech's monitor,
  // whose null sink runs on the short latency this recorder asks. When it too has had nothing for
  // 100 ms (ten of its blocks), the server is delivering to nobody (its main thread, which sends
  // every recorder its data, held up by a loaded machine); that time is not Quavora Mic's gap.
  testsupport::ChildProcess reference(live().audio().client(
      "parec", {"--device=" + std::string(kSpeechSink) + ".monitor", "--raw", "--format=float32le", "--channels=1",
                "--rate=16000", "--latency-msec=10"}));
  // When the recordings grew, polled every 2 ms from their first bytes on.
  std::atomic<bool> recording{true};
  testsupport::ArrivalWatch arrivals, reference_arrivals;
  std::thread watch([&] {
    for (; recording.load(); std::this_thread::sleep_for(2ms)) {
      const auto now = Clock::now();
      reference_arrivals.poll(reference.out().size(), now);
      arrivals.poll(recorder.out().size(), now, reference_arrivals.arrived_within(100ms, now));
    }
  });
  const auto running = [](const char* name) {
    return testsupport::eventually([&] {
      const auto status = engine_get("/product/status");
      if (!status || status->value("state", "") != "running") return false;
      const Json effect = status->value("effectName", Json());
      if (name == std::string(kEffect)) return effect == kEffect;
      return effect.is_null() && !status->value("referenceId", Json()).is_null();
    }, kStepBound);
  };
  // The recorder's own rhythm first, from its first samples on: a server may deliver in blocks.
  ASSERT_TRUE(testsupport::eventually([&] { return !recorder.out().empty() && !reference.out().empty(); }, kStepBound))
      << recorder.err() << reference.err();
  std::this_thread::sleep_for(1s);
  const auto switched_at = Clock::now();
  std::string presses;  // when each switch was pressed, for a failure
  for (const char* name : {kEffect, kLibraryVoice, kEffect, kLibraryVoice}) {
    presses += " " + std::to_string(std::lround(milliseconds(Clock::now() - switched_at)));
    press(name);
    EXPECT_TRUE(running(name)) << "the engine does not run " << name;
    std::this_thread::sleep_for(1s);
  }
  recording = false;
  watch.join();
  const auto& seen = arrivals.arrivals();
  const auto first_switched = static_cast<std::size_t>(
      std::ranges::find_if(seen, [&](const auto& a) { return a.at >= switched_at; }) - seen.begin());
  const auto steady = arrivals.longest_watched(0, first_switched).first;
  const auto [longest, longest_at] = arrivals.longest_watched(first_switched, seen.size());
  Clock::duration server_held{};
  for (std::size_t i = first_switched; i < seen.size(); ++i) server_held += seen[i].server_held;
  std::cout << "longest time without samples on Quavora Mic: " << std::lround(milliseconds(steady))
            << " ms before switching, " << std::lround(milliseconds(longest)) << " ms while switching; the server "
            << "delivered to nobody for " << std::lround(milliseconds(server_held))
            << " ms in all while switching (not counted)\n";
  // The fault is two seconds; a loaded machine may make the server's delivery uneven for a moment.
  // 16 kHz mono float: 64 bytes a millisecond.
  EXPECT_LT(longest, steady + 200ms) << arrivals.describe(longest_at, 64, switched_at) << "; switches pressed at"
                                     << presses << " ms; the server's events meanwhile:\n"
                                     << server_changes.out()
                                     << live().audio().log_around(seen[longest_at].at, seen[longest_at].since_previous);
  EXPECT_EQ(server_changes.out().find("on server"), std::string::npos)
      << "the default devices changed while switching:\n" << server_changes.out();
  EXPECT_EQ(default_source(live().audio()), kVirtualMic);
  screenshot("switched");
}

TEST_F(FirstSession, LocalApiRequestsAreAnsweredByThePages) {
  const auto settings = page().eval("return await window.electron.setAppSettings({apiEnabled: true, apiPort: " +
                                    std::to_string(testsupport::free_loopback_port()) + "});");
  ASSERT_TRUE(settings) << settings.error();
  const std::string key = settings->value("apiKey", "");
  const int port = settings->value("apiPort", 0);
  ASSERT_FALSE(key.empty());
  testsupport::HttpResult sounds;
  ASSERT_TRUE(testsupport::eventually([&] {
    try {
      sounds = testsupport::http_request(static_cast<std::uint16_t>(port),
                                         {.method = "GET", .target = "/v1/sounds", .headers = {{"Authorization", "Bearer " + key}}});
      return sounds.status != 0;
    } catch (const std::runtime_error&) {
      return false;
    }
  }, kStepBound));
  EXPECT_EQ(sounds.status, 200) << sounds.body;
  const Json reply = Json::parse(sounds.body, nullptr, false);
  EXPECT_EQ(reply.value("ok", false), true) << sounds.body;

  const auto refused = testsupport::http_request(static_cast<std::uint16_t>(port),
                                                 {.method = "GET", .target = "/v1/sounds", .headers = {{"Authorization", "Bearer wrong"}}});
  EXPECT_EQ(refused.status, 401) << refused.body;
}

TEST_F(FirstSession, VoiceButtonStopsAndPutsTheMicrophoneBack) {
  press(voice_button("dock.stop"));
  ASSERT_TRUE(page().wait_for(button_enabled(voice_button("dock.start")), kStepBound));
  EXPECT_TRUE(testsupport::eventually([&] { return default_source(live().audio()) == kMicrophoneSource; }, kStepBound));
  screenshot("voice-off");
  expect_call_kept("stopped");
}

TEST_F(FirstSession, SigningOutWhileTheVoiceRunsEndsTheRunAndPutsTheMicrophoneBackFirst) {
  {
    SourceRecording virtual_mic(live().audio(), kVirtualMic);
    ASSERT_TRUE(start_voice(virtual_mic, /*timed=*/false)) << "no converted voice after the press";
  }
  ASSERT_TRUE(testsupport::eventually([&] { return default_source(live().audio()) == kVirtualMic; }, kStepBound));
  // The account button: its name, then the account's address.
  press(ui_text("nav.myAccount") + live().seed().email);
  const auto chosen = page().click(by_role("menuitem", ui_text("nav.signOut")));
  ASSERT_TRUE(chosen) << chosen.error();
  // The sign-in screen shows once the run has ended: by then the microphone is back.
  ASSERT_TRUE(page().wait_for(button_enabled(ui_text("auth.continueWithEmail")), kStepBound)) << "no sign-in screen";
  EXPECT_EQ(default_source(live().audio()), kMicrophoneSource);
  const auto status = engine_get("/product/status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->value("state", Json()), "idle") << status->dump();
  screenshot("signed-out");
  expect_call_kept("signed out");

  // Signed in again for the steps that follow.
  press(ui_text("auth.continueWithEmail"));
  for (const auto& [label, text] : {std::pair{ui_text("auth.email"), live().seed().email},
                                    std::pair{ui_text("auth.password"), live().seed().password}}) {
    const auto filled = page().fill(label, text);
    ASSERT_TRUE(filled) << filled.error();
  }
  press(ui_text("auth.emailSignIn"));
  see_library();
}

TEST_F(FirstSession, KilledWhileTheVoiceRunsItLeavesNothingBehind) {
  {
    SourceRecording virtual_mic(live().audio(), kVirtualMic);
    ASSERT_TRUE(start_voice(virtual_mic, /*timed=*/false)) << "no converted voice after the press";
  }
  ASSERT_EQ(live().engine_processes().size(), 1U);
  ASSERT_TRUE(live().kill_app());
  const auto killed_at = Clock::now();
  // The engine's watchdog outlives the application: it puts the microphone back and ends the engine.
  EXPECT_TRUE(testsupport::eventually([&] { return default_source(live().audio()) == kMicrophoneSource; }, kStepBound))
      << "the microphone stayed on Quavora Mic";
  std::cout << "default microphone back " << milliseconds(Clock::now() - killed_at)
            << " ms after the application was killed\n";
  ASSERT_TRUE(testsupport::eventually([&] { return live().engine_processes().empty(); }, 20s))
      << "the engine outlived the killed application";
  std::cout << "engine gone " << milliseconds(Clock::now() - killed_at) << " ms after the application was killed\n";
  expect_call_kept("killed");

  const auto restarted = live().restart_app();
  ASSERT_TRUE(restarted) << restarted.error();
  // Still signed in, onboarding done: the library with the chosen voice in the dock.
  see_library();
  EXPECT_EQ(default_source(live().audio()), kMicrophoneSource);
  screenshot("restarted");
  SourceRecording virtual_mic(live().audio(), kVirtualMic);
  const auto press_to_voice = start_voice(virtual_mic);
  ASSERT_TRUE(press_to_voice) << "no converted voice after the restart";
  std::cout << "press to voice (cold engine after the restart): " << milliseconds(*press_to_voice) << " ms\n";
}

// No tray on this desktop (no status-notifier host, no XEmbed tray): closing the window while the
// voice runs quits as Quit does.
TEST_F(FirstSession, ClosingTheWindowWithoutATrayQuitsAndPutsTheMicrophoneBack) {
  ASSERT_EQ(default_source(live().audio()), kVirtualMic) << "the voice changer should still run";
  screenshot("before-close");
  const auto closing = Clock::now();
  const auto closed = live().close_app_window();
  ASSERT_TRUE(closed) << closed.error();
  std::cout << "application ended " << milliseconds(Clock::now() - closing) << " ms after its window was closed\n";
  EXPECT_EQ(default_source(live().audio()), kMicrophoneSource);
  EXPECT_TRUE(testsupport::eventually([&] { return live().engine_processes().empty(); }, kStepBound));
  expect_call_kept("quit");
  call_.reset();
  // What else the session left behind is checked as it stops.
}

}  // namespace
}  // namespace quavora::app::live_test
