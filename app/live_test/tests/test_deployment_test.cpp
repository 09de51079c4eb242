// quavora-live-test against the stand-ins: the page reaches the REST API under its test host
// through the webview's own network stack, the backend's identity proxy signs the seed account in
// at the identity host, the test microphone hears the recording, and presses and keys sent through
// XTest reach the page as a person's do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "live_session.hpp"
#include "quavora/testsupport/eventually.hpp"

namespace quavora::app::live_test {
namespace {

using Json = nlohmann::json;

class TestDeployment : public LiveTest {};

TEST_F(TestDeployment, PageReachesTheApiHostThroughTheWebview) {
  const std::string api = live().deployment()["apiHost"];
  const auto health = page().eval("const answer = await fetch('https://" + api +
                                  "/healthz'); return {status: answer.status, body: await answer.json()};");
  ASSERT_TRUE(health) << health.error();
  EXPECT_EQ(*health, (Json{{"status", 200}, {"body", {{"status", "ok"}}}}));

  const auto log = live().services("GET", "requests");
  ASSERT_TRUE(log) << log.error();
  EXPECT_NE(std::find(log->begin(), log->end(), Json{{"method", "CONNECT"}, {"path", api + ":443"}, {"accepted", true}}),
            log->end())
      << log->dump(1);
  ASSERT_TRUE(page().screenshot("started"));
}

TEST_F(TestDeployment, IdentityProxySignsTheSeedAccountIn) {
  const std::string host = live().deployment()["identity"]["signInHost"];
  const Json request{{"url", "https://" + host + "/v1/accounts:signInWithPassword?key=test"},
                     {"method", "POST"},
                     {"headers", {{"content-type", "application/json"}}},
                     {"body", Json{{"email", live().seed().email},
                                   {"password", live().seed().password},
                                   {"returnSecureToken", true}}
                                  .dump()}};
  const auto answer = page().eval("return await window.__QUAVORA_SHELL__.invoke('native_firebase_auth_fetch', " +
                                  Json{{"payload", request}}.dump() + ");");
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ((*answer)["status"], 200) << answer->dump();
  const Json body = Json::parse((*answer)["body"].get<std::string>());
  EXPECT_EQ(body["localId"], live().seed().uid);
  EXPECT_EQ(body["email"], live().seed().email);
  EXPECT_TRUE(body["idToken"].is_string());

  // The wrong password reaches the identity service too, and comes back as its refusal.
  Json wrong = request;
  wrong["body"] = Json{{"email", live().seed().email}, {"password", "not-the-password"}}.dump();
  const auto refused = page().eval("return await window.__QUAVORA_SHELL__.invoke('native_firebase_auth_fetch', " +
                                   Json{{"payload", wrong}}.dump() + ");");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ((*refused)["status"], 400) << refused->dump();
}

// The RMS level of `seconds` of the test microphone (signed 16-bit mono at 16 kHz).
double microphone_level(testsupport::PulseServer& audio, double seconds) {
  testsupport::ChildProcess recording(audio.client(
      "parec", {"--device=" + std::string(kMicrophoneSource), "--raw", "--format=s16le", "--channels=1", "--rate=16000",
                "--latency-msec=50"}));
  const auto wanted = static_cast<std::size_t>(seconds * 16'000) * 2;
  testsupport::eventually([&] { return recording.out().size() >= wanted; });
  recording.send_signal(SIGTERM);
  recording.wait(std::chrono::seconds(5));
  const std::string bytes = recording.out().substr(0, wanted);
  double sum = 0;
  const std::size_t count = bytes.size() / 2;
  for (std::size_t i = 0; i < count; ++i) {
    std::int16_t sample = 0;
    std::memcpy(&sample, bytes.data() + 2 * i, 2);
    sum += static_cast<double>(sample) * sample;
  }
  return count == 0 ? 0 : std::sqrt(sum / static_cast<double>(count)) / 32768.0;
}

TEST_F(TestDeployment, MicrophoneHearsTheRecordedVoice) {
  // The recording is about 1.5 s of speech between short pauses.
  EXPECT_GT(microphone_level(live().audio(), 2.0), 0.01);
}

TEST_F(TestDeployment, PressesAndKeysReachThePageAsAPersons) {
  // Controls of the test's own, in front of whatever the page shows.
  ASSERT_TRUE(page().eval(R"JS(
    const panel = document.createElement('div');
    panel.setAttribute('role', 'dialog');
    Object.assign(panel.style, {position: 'fixed', left: '40px', top: '60px', zIndex: '2147483647',
                                background: '#fff', padding: '12px'});
    const button = document.createElement('button');
    button.textContent = 'Harness press';
    button.addEventListener('click', (event) => { window.harnessPress = event.isTrusted; });
    const field = document.createElement('input');
    field.setAttribute('aria-label', 'Harness text');
    panel.append(button, field);
    document.body.append(panel);
  )JS"));

  ASSERT_TRUE(page().click(by_role("button", "Harness press")));
  EXPECT_TRUE(page().wait_for("window.harnessPress === true"));
  ASSERT_TRUE(page().click(by_role("textbox", "Harness text")));
  ASSERT_TRUE(page().type("Quavora 2.12, said ME!"));
  EXPECT_TRUE(page().wait_for("document.querySelector('[aria-label=\"Harness text\"]').value === 'Quavora 2.12, said ME!'"));
  ASSERT_TRUE(page().screenshot("typed"));

  const auto missing = page().find(by_role("button", "No such button"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), R"(0 elements match {"name":"No such button","role":"button","test_id":"","text":"","within":""})");
}

}  // namespace
}  // namespace quavora::app::live_test
