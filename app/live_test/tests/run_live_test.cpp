// `make run` twice in a row: scripts/run-live starts the stand-ins with their state folder and
// quavora-live-test with its user data, both under one folder. The first run signs the seed
// account in and skips onboarding, and the account uploads an own sound; the second run opens on
// the library, signed in, and lists the sound under "My sounds". On the way, the update check of
// the second start asks the stand-ins' Linux manifest, which offers a newer version, and the
// sidebar's card offers it.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app_steps.hpp"
#include "quavora/testsupport/http_client.hpp"

namespace quavora::app::live_test {
namespace {

using Json = nlohmann::json;

constexpr const char* kSoundName = "Kept Across Runs";

class RunLive : public AppSteps {
 public:
  static void SetUpTestSuite() { start_session({.through_run_live = true}); }

 protected:
  // A request of the seed account to the stand-ins' loopback port (their routes answer there too).
  static Json call(const std::string& method, const std::string& target, const std::string& token, const Json& body) {
    const auto answer = testsupport::http_request(
        live().services_port(), {.method = method, .target = target, .headers = {{"Authorization", token}}, .body = body.dump()});
    EXPECT_EQ(answer.status, 200u) << target << ": " << answer.body;
    return Json::parse(answer.body, nullptr, false);
  }
};

TEST_F(RunLive, FirstRunSignsInAndTheAccountUploadsASound) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  for (int step = 0; step < 3; ++step) ASSERT_NO_FATAL_FAILURE(press(ui_text("common.skip")));
  ASSERT_NO_FATAL_FAILURE(press(ui_text("onboarding.openLibrary")));
  ASSERT_NO_FATAL_FAILURE(see_library());

  const Json session = call("POST", "/v1/accounts:signInWithPassword", "",
                            {{"email", live().seed().email}, {"password", live().seed().password}});
  const std::string token = session.value("idToken", "");
  const Json created = call("POST", "/api/v1/realtime/sounds/mine", token, {{"name", kSoundName}, {"ext", "wav"}, {"bytes", 4}});
  const std::string id = created["data"].value("id", "");
  // The presigned link names the object storage's bucket by path.
  const std::string link = created["data"].value("uploadUrl", "");
  const auto bucket = link.find("/quavora/");
  ASSERT_NE(bucket, std::string::npos) << link;
  const auto uploaded =
      testsupport::http_request(live().services_port(), {.method = "PUT", .target = link.substr(bucket), .body = "RIFF"});
  ASSERT_EQ(uploaded.status, 200u) << uploaded.body;
  call("POST", "/api/v1/realtime/sounds/mine/" + id + "/finish", token, {{"duration", 1}});
}

TEST_F(RunLive, SecondRunFindsTheUserSignedInWithTheSound) {
  ASSERT_TRUE(live().quit_app());
  const auto again = live().restart_app();
  ASSERT_TRUE(again) << again.error();
  // Before the background check, 10 s after the page started.
  ASSERT_TRUE(live().services("POST", "update", {{"version", "99.0.0"}}));
  ASSERT_NO_FATAL_FAILURE(see_library());
  ASSERT_TRUE(page().wait_for(shows_text(ui_text("app.updateAvailable") + ui_text("app.updateVersion", {{"version", "99.0.0"}})),
                              kStepBound))
      << "the update card does not offer the newer version";
  const auto requests = live().services("GET", "requests");
  ASSERT_TRUE(requests) << requests.error();
  EXPECT_TRUE(std::ranges::any_of(*requests, [](const Json& entry) {
    return entry.value("method", "") == "GET" && entry.value("path", "") == "/live/update/v2/linux/latest.json";
  })) << requests->dump();
  screenshot("library-again");
  Locator sounds = by_role("button", ui_text("nav.sounds"));
  sounds.within = "nav";
  const auto opened = page().click(sounds);
  ASSERT_TRUE(opened) << opened.error();
  const auto mine = page().click(by_role("tab", ui_text("soundboard.tabMine")));
  ASSERT_TRUE(mine) << mine.error();
  ASSERT_TRUE(page().wait_for(shows_text(kSoundName), kStepBound)) << "\"My sounds\" does not list " << kSoundName;
  screenshot("my-sounds");
}

}  // namespace
}  // namespace quavora::app::live_test
