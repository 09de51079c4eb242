// The tray on a virtual display: the page's tray commands mirrored into the indicator's menu,
// and the menu's items reaching the page. No session bus: no panel shows the tray, so its menu
// is read directly.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "core/core_commands.hpp"
#include "core/dispatcher.hpp"
#include "core/error_reporter.hpp"
#include "core/runtime.hpp"
#include "core/testing/fake_app.hpp"
#include "core/tray_commands.hpp"
#include "core/tray_state.hpp"
#include "shell/fixture_context.hpp"
#include "shell/shell.hpp"
#include "shell/testing/gui_probe.hpp"
#include "shell/testing/tray_probe.hpp"
#include "shell/tray_view.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::tray_menu_outline;

const std::string kCreated = R"(Status: Ready
Voice (disabled)
Quality: Adaptive
  [x] Adaptive
  [ ] High quality
  [ ] Low latency
[ ] Hear yourself
---
Start Voice Changer
---
Quit Quavora Live
)";

// German texts, as the page bridge sends them (with its extra labels).
const char* const kStateLabels =
    "{voice: 'Stimme', quality: 'Qualität', status: 'Status: Startet…', pendingStatus: 'Status: Stoppt…', "
    "pendingAction: 'Stoppt…', start: 'Stimmwandler starten', stop: 'Stimmwandler stoppen', open: 'Öffnen', "
    "quit: 'Quavora Live beenden'}";
const char* const kAudioLabels =
    "{quality: 'Qualität', adaptive: 'Adaptiv', highQuality: 'Hohe Qualität', lowLatency: 'Geringe Latenz', "
    "monitoring: 'Selbst hören'}";

class TrayGui : public ::testing::Test {
 protected:
  void SetUp() override {
    // A session bus would put the tray on a developer's own panel; none keeps the test to itself.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quavora-test-bus", 1);
    shell = std::make_unique<Shell>(ShellParts{paths, states, reporter, *runtime, opener});
    CommandTable table;
    plug_core_commands(table);
    plug_tray_commands(table);
    dispatcher = std::make_unique<Dispatcher>(*shell, std::move(table));
    shell->set_command_handler([this](Call& call) {
      ++page_calls;
      return dispatcher->invoke(call);
    });
    ASSERT_TRUE(shell->build(fixture_app_context()));
    probe = std::make_unique<testing::GuiProbe>(*shell);
    ASSERT_TRUE(shell->start([this]() -> std::expected<void, std::string> {
      create_tray(*shell);
      activate_main_window(*shell);
      return {};
    }));
    ASSERT_TRUE(probe->spin_until([this] { return page_calls > 0; }));
    ASSERT_EQ(run("return await window.fixture.ready;"), json({{"status", "granted"}}));
  }

  void TearDown() override {
    probe.reset();
    runtime.reset();
    shell.reset();
    quavora::testsupport::remove_tree(root);
  }

  json run(std::string_view body) {
    auto result = probe->run_js("main", body);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : json();
  }
  json call(std::string_view command, const std::string& args) {
    return run("try { return await window.__QUAVORA_SHELL__.invoke('" + std::string(command) + "', " + args +
               "); } catch (e) { return {error: e.message}; }");
  }
  const TrayView& tray() const { return *states.tray->view(); }
  // Runs the loop until the menu shows `expected` (the commands' work is posted to it).
  void expect_menu(const std::string& expected) {
    probe->spin_until([&] { return tray_menu_outline(tray()) == expected; });
    EXPECT_EQ(tray_menu_outline(tray()), expected);
  }

  const fs::path root = fs::temp_directory_path() / ("quavora-tray-gui-" + std::to_string(::getpid()));
  const AppPaths paths = AppPaths::under(root);
  const ManagedStates states = make_managed_states();
  ErrorReporter reporter;
  std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>(RuntimeLimits{.async_workers = 1});
  app::testing::FakeOpener opener;
  std::unique_ptr<Shell> shell;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<testing::GuiProbe> probe;
  int page_calls = 0;
};

TEST_F(TrayGui, ThePagesCommandsShowInTheMenuAndItsItemsReachThePages) {
  expect_menu(kCreated);
  EXPECT_TRUE(testing::tray_shown(tray()));
  EXPECT_TRUE(fs::is_regular_file(paths.temp_dir.value() / "quavora-live-tray" / "quavora-live-tray.png"));

  // Names from outside show as they are: no mnemonic, no markup.
  EXPECT_EQ(call("set_tray_voices", "{selectedVoiceId: 'v2', voiceLabel: 'Stimme', voices: [{id: 'v1', name: "
                                    "'Nova_1'}, {id: 'v2', name: '<b>Echo</b> &amp; __co'}]}"),
            json(nullptr));
  EXPECT_EQ(call("set_tray_audio_controls",
                 "{qualityMode: 'low-latency', monitorEnabled: true, labels: " + std::string(kAudioLabels) + "}"),
            json(nullptr));
  EXPECT_EQ(call("set_tray_state", "{status: 'starting', labels: " + std::string(kStateLabels) + "}"), json(nullptr));
  EXPECT_EQ(call("set_tray_audio_controls",
                 "{qualityMode: 'turbo', monitorEnabled: false, labels: " + std::string(kAudioLabels) + "}"),
            json({{"error", "Unsupported tray quality mode: turbo"}}));
  const std::string starting = R"(Status: Startet…
Stimme: <b>Echo</b> &amp; __co
  [ ] Nova_1
  [x] <b>Echo</b> &amp; __co
Qualität: Geringe Latenz
  [ ] Adaptiv
  [ ] Hohe Qualität
  [x] Geringe Latenz
[x] Selbst hören
---
Stimmwandler stoppen (disabled)
---
Quavora Live beenden
)";
  expect_menu(starting);

  // Hidden, the tray keeps following the pages.
  EXPECT_EQ(call("set_tray_visible", "{visible: false}"), json(nullptr));
  probe->spin_until([&] { return !testing::tray_shown(tray()); });
  EXPECT_FALSE(testing::tray_shown(tray()));
  call("set_tray_state", "{status: 'running', labels: " + std::string(kStateLabels) + "}");
  std::string running = starting;
  running.replace(running.find("Stimmwandler stoppen (disabled)"), 31, "Stimmwandler stoppen");
  expect_menu(running);
  call("set_tray_visible", "{visible: true}");
  probe->spin_until([&] { return testing::tray_shown(tray()); });
  EXPECT_TRUE(testing::tray_shown(tray()));

  // Picked items reach the page's listeners; check marks stay as the pages last said, and the
  // toggle takes its pending look at once.
  run(R"(window.picked = Promise.all(['tray-voice-selected', 'tray-quality-selected', 'tray-monitoring-toggled',
                                      'toggle-voice-changer'].map((event) => window.fixture.next(event)));)");
  for (const char* id : {"tray-voice:v1", "tray-quality:adaptive", "tray-monitoring"}) {
    EXPECT_TRUE(testing::pick_tray_item(tray(), id)) << id;
  }
  EXPECT_EQ(tray_menu_outline(tray()), running);
  EXPECT_TRUE(testing::pick_tray_item(tray(), "toggle"));
  EXPECT_EQ(run("return await window.picked;"), json::parse(R"(["v1", "adaptive", null, null])"));
  std::string pending = running;
  pending.replace(0, pending.find('\n'), "Status: Stoppt…");
  pending.replace(pending.find("Stimmwandler stoppen"), 20, "Stoppt… (disabled)");
  EXPECT_EQ(tray_menu_outline(tray()), pending);
  EXPECT_FALSE(testing::pick_tray_item(tray(), "toggle")) << "a disabled item cannot be picked";

  // The secondary activation (a middle click on the indicator) brings the main window back.
  probe->close_window("main");
  ASSERT_TRUE(probe->spin_until([&] { return !probe->shown("main"); }));
  ASSERT_TRUE(testing::secondary_activate_tray(tray()));
  EXPECT_TRUE(probe->spin_until([&] { return probe->shown("main"); }));
}

}  // namespace
}  // namespace quavora::app::shell
