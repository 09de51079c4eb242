// Key shortcuts and the hidden measurement window on a virtual display, with the fixture pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/core_commands.hpp"
#include "core/dispatcher.hpp"
#include "core/error_reporter.hpp"
#include "core/runtime.hpp"
#include "core/testing/fake_app.hpp"
#include "desktop/key_listener.hpp"
#include "shell/fixture_context.hpp"
#include "shell/measurement_window.hpp"
#include "shell/shell.hpp"
#include "shell/testing/gui_probe.hpp"
#include "quavora/testsupport/temp_dir.hpp"
#include "typist.hpp"

namespace quavora::app::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class DesktopGui : public ::testing::Test {
 protected:
  void SetUp() override {
    shell = std::make_unique<Shell>(ShellParts{paths, states, reporter, *runtime, opener});
    CommandTable table;
    plug_core_commands(table);
    plug_key_listener_commands(table, key_listener);
    plug_measurement_commands(table, [this](const WebviewSpec& spec) { return shell->open_window(spec); });
    dispatcher = std::make_unique<Dispatcher>(*shell, std::move(table));
    shell->set_command_handler([this](Call& call) {
      if (call.label == "main") ++page_calls;
      return dispatcher->invoke(call);
    });
    const AppContext context = fixture_app_context();
    shell->add_scheme("measurement", [find_page = context.find_page](const SchemeRequest& request) {
      return measurement_response(request, find_page);
    });
    const auto built = shell->build(context);
    ASSERT_TRUE(built) << built.error();
    probe = std::make_unique<testing::GuiProbe>(*shell);
    ASSERT_TRUE(shell->start({}));
    ASSERT_TRUE(probe->spin_until([this] { return page_calls > 0; }));  // the fixture page is ready
  }

  void TearDown() override {
    probe.reset();
    key_listener.reset();
    runtime.reset();
    shell.reset();
    quavora::testsupport::remove_tree(root);
  }

  // The policy the measurement page lives under, as a refused image reports it.
  json enforced_policy() {
    return run(R"(
        return await new Promise((resolve) => {
          document.addEventListener('securitypolicyviolation', (e) => resolve(e.originalPolicy), {once: true});
          new Image().src = 'https://example.com/pixel.png';
        });)",
               "measurement");
  }

  json run(std::string_view body, std::string_view label = "main") {
    auto result = probe->run_js(label, body);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : json();
  }

  const fs::path root = fs::temp_directory_path() / ("quavora-desktop-gui-" + std::to_string(::getpid()));
  const AppPaths paths = AppPaths::under(root);
  const ManagedStates states = make_managed_states();
  ErrorReporter reporter;
  std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>(RuntimeLimits{.async_workers = 1});
  app::testing::FakeOpener opener;
  std::shared_ptr<KeyListener> key_listener =
      std::make_shared<KeyListener>([] { return platform::x11_key_source(); });
  std::unique_ptr<Shell> shell;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<testing::GuiProbe> probe;
  int page_calls = 0;
};

TEST_F(DesktopGui, AShortcutTypedAnywhereReachesThePageAsPressAndRelease) {
  EXPECT_EQ(probe->invoke("main", "key_listener_status", "{}"),
            json::parse(R"({"available": true, "canRequest": false, "restartNeeded": false, "error": null})"));
  run(R"(
      window.shortcuts = new Promise((resolve) => {
        const seen = [];
        window.__QUAVORA_SHELL__.listen('key-shortcut', (payload) => {
          seen.push(payload);
          if (seen.length === 2) resolve(seen);
        });
      });)");
  EXPECT_EQ(probe->invoke("main", "set_key_shortcut", "{owner: 'voice-changer-toggle', accelerator: 'CommandOrControl+Shift+V'}"),
            json(nullptr));

  platform::testing::Typist typist;
  ASSERT_TRUE(typist.open());
  ASSERT_TRUE(typist.chord({"Control_L", "Shift_L", "v"}));
  EXPECT_EQ(run("return await window.shortcuts;"), json::parse(R"([
      {"owner": "voice-changer-toggle", "pressed": true}, {"owner": "voice-changer-toggle", "pressed": false}])"));
}

TEST_F(DesktopGui, TheMeasurementPageGetsItsBootstrapAndMessagesAndItsRepliesReachTheMainPage) {
  run(R"(
      window.replies = [];
      window.__QUAVORA_SHELL__.listen('desktop-measurement', (reply) => window.replies.push(reply));
      window.repliesOf = (count) => new Promise((resolve) => {
        const look = () => (window.replies.length >= count ? resolve(window.replies) : setTimeout(look, 5));
        look();
      });)");
  const std::string start = "{bootstrap: {clientId: 'c'.repeat(80), sessionId: 42, appVersion: '2.12.2', "
                            "platform: 'mac', development: true}}";
  EXPECT_EQ(probe->invoke("main", "desktop_measurement_start", start), json(nullptr));
  EXPECT_EQ(run("return await window.repliesOf(1);"), json::parse(R"([{"type": "ready"}])"));
  EXPECT_EQ(run("return window.__MEASUREMENT_BOOTSTRAP__;", "measurement"),
            json({{"clientId", std::string(80, 'c')},
                  {"sessionId", 42},
                  {"appVersion", "2.12.2"},
                  {"platform", "linux"},
                  {"development", false}}));

  const auto answer = probe->page_answer("measurement");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->mime_type, "text/html");
  EXPECT_EQ(enforced_policy(), measurement_policy());

  EXPECT_EQ(probe->invoke("main", "desktop_measurement_send",
                          "{message: [1, 2, 3].map((n) => ({type: 'event', name: `e${n}`, params: {}}))}"),
            json(nullptr));
  EXPECT_EQ(run(R"(
      while (window.measurementMessages.length < 3) await new Promise((next) => setTimeout(next, 5));
      return window.measurementMessages.map((m) => m.name);)",
                "measurement"),
            json::parse(R"(["e1", "e2", "e3"])"));

  // A second start makes no second window: the page answers ready again.
  EXPECT_EQ(probe->invoke("main", "desktop_measurement_start", start), json(nullptr));
  EXPECT_EQ(run("return await window.repliesOf(2);"), json::parse(R"([{"type": "ready"}, {"type": "ready"}])"));
  EXPECT_EQ(probe->invoke("main", "desktop_measurement_reply", "{message: {type: 'ready'}}"),
            json({{"error", "Command unavailable from this document"}}));

  // Any other page of the measurement scheme is missing, under the same policy.
  probe->load("measurement", "measurement://localhost/index.html");
  ASSERT_TRUE(probe->spin_until([&] {
    const auto missing = probe->page_answer("measurement");
    return missing && missing->status == 404;
  }));
  EXPECT_EQ(probe->page_answer("measurement")->mime_type, "text/plain");
  EXPECT_EQ(enforced_policy(), measurement_policy());
}

}  // namespace
}  // namespace quavora::app::shell
