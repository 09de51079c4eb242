// What the application's web process holds on the audio server while nothing needs it: no
// recording or playback stream after onboarding (its microphone step shows the level meter, the
// virtual microphone appears and its voice test makes "Quavora Mic" the default input, then gives
// the real microphone back: where WebKitGTK started a stopped capture of the default input on
// "Quavora Mic", the application has ended it), and none after sign-out.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "app_steps.hpp"
#include "quavora/testsupport/eventually.hpp"

namespace quavora::app::live_test {
namespace {

pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line) || line.rfind(')') == std::string::npos) return 0;
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  char state = 0;
  long parent = 0;
  fields >> state >> parent;
  return static_cast<pid_t>(parent);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += "\n  " + line;
  return text;
}

class WebCapture : public AppSteps {
 protected:
  // The recording streams (source outputs) and playback streams (sink inputs) of the
  // application's child processes (its WebKit processes), one line each.
  static std::vector<std::string> child_streams() {
    std::vector<std::string> found;
    for (const char* kind : {"source-outputs", "sink-inputs"}) {
      const auto listing = live().audio().pactl({"list", kind});
      if (!listing) {
        found.push_back(std::string("pactl list ") + kind + ": " + listing.error());
        continue;
      }
      std::istringstream lines(*listing);
      std::string head;
      for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '\t' && line[0] != ' ') head = line;
        const auto at = line.find("application.process.id = \"");
        if (at == std::string::npos) continue;
        const pid_t pid = std::atoi(line.c_str() + at + 26);
        if (parent_of(pid) == live().app_pid()) found.push_back(head + " of process " + std::to_string(pid));
      }
    }
    return found;
  }

  // Waits until the application's children hold no stream; false with the last listing when they
  // keep one.
  static ::testing::AssertionResult no_child_streams() {
    std::vector<std::string> last;
    if (testsupport::eventually([&] { return (last = child_streams()).empty(); }, kStepBound)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "streams of the application's web process:" << joined(last);
  }
};

TEST_F(WebCapture, NothingIsRecordedAfterOnboarding) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  // The microphone step's meter hears the test microphone.
  ASSERT_TRUE(page().wait_for(shows_text(ui_text("settings.micGood")), kStepBound)) << "the meter heard nothing";
  ASSERT_NO_FATAL_FAILURE(onboard());
  ASSERT_TRUE(testsupport::eventually([] { return default_source(live().audio()) == kMicrophoneSource; }, kStepBound));
  EXPECT_TRUE(no_child_streams());
  // Whether the web engine left a capture this time (it does in some sessions).
  const bool ended = live().app_output().find("Ended a recording stream of the web process") != std::string::npos;
  std::cout << "recording streams of the web process ended on Quavora Mic: " << (ended ? "yes" : "none") << "\n";
}

TEST_F(WebCapture, NothingIsRecordedAfterSignOut) {
  press(ui_text("nav.myAccount") + live().seed().email);
  const auto chosen = page().click(by_role("menuitem", ui_text("nav.signOut")));
  ASSERT_TRUE(chosen) << chosen.error();
  ASSERT_TRUE(page().wait_for(button_enabled(ui_text("auth.continueWithEmail")), kStepBound)) << "no sign-in screen";
  EXPECT_TRUE(no_child_streams());
}

}  // namespace
}  // namespace quavora::app::live_test
