#include <gtest/gtest.h>

#include <thread>

#include "core/core_commands.hpp"
#include "core/dispatcher.hpp"
#include "core/testing/fake_app.hpp"
#include "desktop/auth/auth_commands.hpp"
#include "quavora/platform/http_test_server.hpp"
#include "quavora/testsupport/temp_dir.hpp"
#include "sign_in_support.hpp"

namespace quavora::app {
namespace {

using namespace std::chrono_literals;
using testing::AnswerSlot;
using testing::page_call;

class AuthCommands : public ::testing::Test {
 protected:
  explicit AuthCommands(AuthOptions options = {}) : app(AppPaths::under(dir.path())) { plug(std::move(options)); }

  void plug(AuthOptions options) {
    CommandTable table;
    plug_core_commands(table);
    plug_auth_commands(table, std::move(options));
    dispatcher.emplace(app, std::move(table));
  }

  std::shared_ptr<AnswerSlot> invoke(const std::string& command, const std::string& arguments) {
    auto [call, answer] = page_call(command, arguments);
    EXPECT_TRUE(dispatcher->invoke(call));
    return answer;
  }
  std::shared_ptr<AnswerSlot> start() {
    return invoke("native_desktop_auth_start",
                  R"({"payload":{"provider":"apple","authBrokerUrl":"https://broker.example/live/sign-in"}})");
  }
  Json cancel() { return std::get<Json>(invoke("native_desktop_auth_cancel", "{}")->wait().value()); }

  // The browser address of the n-th sign-in, once its browser has been opened.
  testing::BrowserVisit opened(std::size_t n) {
    for (auto waited = 0ms; app.fake_opener().opened().size() <= n && waited < 10s; waited += 1ms) {
      std::this_thread::sleep_for(1ms);
    }
    return *testing::visit_of(app.fake_opener().opened().at(n));
  }

  static std::string result(const std::shared_ptr<AnswerSlot>& answer) {
    return std::get<Json>(answer->wait().value()).dump();
  }

  testsupport::TempDir dir;
  testing::FakeApp app;
  std::optional<Dispatcher> dispatcher;
};

// The runs wait for a connection without a time limit, so each ends only when the test says.
class PendingSignIns : public AuthCommands {
 protected:
  PendingSignIns() : AuthCommands({.sign_in = {.accept_poll = std::chrono::hours(1)}}) {}
  // Ends every run still waiting, also after a failed check.
  ~PendingSignIns() override {
    (void)cancel();
    for (const auto& address : app.fake_opener().opened()) wake(*testing::visit_of(address));
  }

  // A connection wakes a waiting run, which then looks at its cancel flag. A run that ends at
  // once may reset the connection, or have closed its listener already.
  static void wake(const testing::BrowserVisit& browser) {
    try {
      (void)browser.get("/favicon.ico");
    } catch (const std::exception&) {
    }
  }
};

TEST_F(PendingSignIns, OneAtATimeAndACancelledRunLeavesTheNextOneAlone) {
  const std::string in_progress = R"({"ok":false,"customToken":null,"error":"Another sign-in is already in progress."})";
  const std::string cancelled = R"({"ok":false,"customToken":null,"error":"Sign-in cancelled."})";

  EXPECT_EQ(cancel(), false);
  const auto first = start();
  const auto first_browser = opened(0);
  EXPECT_EQ(result(start()), in_progress);
  EXPECT_EQ(app.fake_opener().opened().size(), 1u);

  EXPECT_EQ(cancel(), true);
  const auto second = start();  // accepted while the cancelled run still waits
  const auto second_browser = opened(1);
  EXPECT_FALSE(first->answered());

  // A connection wakes the first run, which sees its flag and ends.
  wake(first_browser);
  EXPECT_EQ(result(first), cancelled);
  EXPECT_EQ(result(start()), in_progress);  // the second one still holds the slot

  EXPECT_EQ(cancel(), true);
  wake(second_browser);
  EXPECT_EQ(result(second), cancelled);
  EXPECT_EQ(cancel(), false);
}

TEST_F(AuthCommands, SignInThroughTheCommandAndTheFakeBroker) {
  http_testing::TestServer broker;
  broker.route("/api/live/desktop-auth/exchange", [](const http_testing::ReceivedRequest&) {
    return http_testing::Reply{.status = 200, .headers = {}, .body = R"({"ok":true,"customToken":"ct"})"};
  });
  const auto answer = invoke("native_desktop_auth_start",
                             R"({"payload":{"provider":"x","authBrokerUrl":")" + broker.base_url() + R"(/live/sign-in"}})");
  const auto browser = opened(0);
  EXPECT_EQ(testing::parse_raw_reply(browser.callback("code=abc")).status, 200);
  EXPECT_EQ(result(answer), R"({"ok":true,"customToken":"ct","error":null})");
  EXPECT_EQ(cancel(), false);  // the finished run emptied the slot
  // The main page heard of the address, which a user can also open by hand.
  const auto events = app.emitted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].label, "main");
  EXPECT_EQ(events[0].event, "native-backend-event");
  EXPECT_EQ(events[0].payload, (Json{{"event", "desktopSignInLink"},
                                     {"payload", {{"url", app.fake_opener().opened().at(0)}, {"browserOpened", true}}}}));
}

class IdentityProxyCommand : public AuthCommands {
 protected:
  IdentityProxyCommand() {
    identity.route("/v1/token", [](const http_testing::ReceivedRequest&) {
      return http_testing::Reply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = "{}"};
    });
    plug({.deployment = loopback_deployment(identity.port())});
  }

  http_testing::TestServer identity;
};

TEST_F(IdentityProxyCommand, ResolvesWithTheReplyOrRejectsWithTheSentence) {
  const auto allowed = invoke("native_firebase_auth_fetch", R"({"payload":{"url":")" + identity.base_url() +
                                                                R"(/v1/token","method":"POST","headers":{}}})");
  EXPECT_EQ(result(allowed), R"({"status":200,"statusText":"OK","headers":{"content-type":"application/json"},"body":"{}"})");

  const auto refused = invoke("native_firebase_auth_fetch",
                              R"({"payload":{"url":"https://identitytoolkit.googleapis.com/v1/token","method":"POST","headers":{}}})");
  EXPECT_EQ(refused->wait().error(), "Firebase Auth destination is not allowed.");
}

}  // namespace
}  // namespace quavora::app
