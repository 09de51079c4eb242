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

using WebCapture = AppSteps;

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
