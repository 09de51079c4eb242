// The application as a new user meets it: quavora-live-test on the simulated audio system, the
// seed account signed in with e-mail through the sign-in screen, onboarding skipped, and then the
// frame with the sidebar, the voice library and the dock.
#include <gtest/gtest.h>

#include "live_session.hpp"

namespace quavora::app::live_test {
namespace {

class Shell : public LiveTest {
 public:
  static void SetUpTestSuite() { start_session({.app_env = {{"QUAVORA_AUDIO", "sim"}}}); }
};

// Presses the element, or fails with what went wrong.
void press(Page& page, const Locator& locator, std::chrono::milliseconds guard = std::chrono::seconds(20)) {
  const auto pressed = page.click(locator, guard);
  ASSERT_TRUE(pressed) << pressed.error();
}

// Types into the form field the label names, until the field holds the text.
void fill(Page& page, const std::string& label, const std::string& text) {
  const std::string field = "[...document.querySelectorAll('label')].find((l) => l.textContent.trim() === " +
                            nlohmann::json(label).dump() + ")?.control";
  ASSERT_NO_FATAL_FAILURE(press(page, by_role("textbox", label)));
  // Keys sent before the field has the focus go elsewhere.
  ASSERT_TRUE(page.wait_for("document.activeElement === " + field));
  ASSERT_TRUE(page.type(text));
  EXPECT_TRUE(page.wait_for(field + "?.value === " + nlohmann::json(text).dump()))
      << label;
}

TEST_F(Shell, SignsInWithEmail) {
  ASSERT_NO_FATAL_FAILURE(press(page(), by_role("button", "I already have an account"), std::chrono::seconds(60)));
  ASSERT_NO_FATAL_FAILURE(press(page(), by_role("button", "Continue with email")));
  ASSERT_NO_FATAL_FAILURE(fill(page(), "Email", live().seed().email));
  ASSERT_NO_FATAL_FAILURE(fill(page(), "Password", live().seed().password));
  ASSERT_TRUE(page().screenshot("sign-in"));
  ASSERT_NO_FATAL_FAILURE(press(page(), by_role("button", "Sign in")));
}

TEST_F(Shell, SkipsOnboarding) {
  // Microphone, connecting other apps and the voice test; then the summary.
  for (int step = 0; step < 3; ++step) {
    ASSERT_NO_FATAL_FAILURE(press(page(), by_role("button", "Skip"), std::chrono::seconds(30)));
  }
  ASSERT_NO_FATAL_FAILURE(press(page(), by_role("button", "Open voice library")));
}

TEST_F(Shell, ShowsTheFrameWithSidebarAndDock) {
  ASSERT_TRUE(page().wait_for("document.querySelector('.reveal-overlay') === null && "
                              "document.querySelector('[role=tab][aria-selected=true]') !== null"));
  ASSERT_TRUE(page().find(by_role("navigation")));
  ASSERT_TRUE(page().find(by_test_id("dock")));
  ASSERT_TRUE(page().find(by_role("main", "Voice library")));
  ASSERT_TRUE(page().find(by_role("button", "Voice library")));
  EXPECT_TRUE(page().wait_for("document.body.textContent.includes(" + nlohmann::json(live().seed().email).dump() + ")"));
  ASSERT_TRUE(page().screenshot("frame"));

  ASSERT_NO_FATAL_FAILURE(press(page(), by_role("button", "Settings")));
  ASSERT_TRUE(page().wait_for("document.querySelector('main[aria-label=Settings] [role=tab]') !== null"));
  ASSERT_TRUE(page().screenshot("settings"));
}

}  // namespace
}  // namespace quavora::app::live_test
