// The shell's own surfaces in the interface language, as the application's embedded pages give the
// shell their texts: the About dialog, the notices window, the tray's menu and an update dialog, in
// Hebrew, Arabic, Thai and Japanese. Each is saved as a screenshot
// (test-artifacts/context/languages/<code>-<surface>.png), and none shows a text in English.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "context/generated_context.hpp"
#include "core/app_version.hpp"
#include "core/core_commands.hpp"
#include "core/dispatcher.hpp"
#include "core/error_reporter.hpp"
#include "core/runtime.hpp"
#include "core/testing/fake_app.hpp"
#include "core/tray_commands.hpp"
#include "core/tray_state.hpp"
#include "desktop/store_commands.hpp"
#include "shell/app_main.hpp"
#include "shell/shell.hpp"
#include "shell/testing/gui_probe.hpp"
#include "shell/testing/tray_probe.hpp"
#include "shell/tray_view.hpp"

namespace quavora::app::context {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json locale_table(const std::string& code) {
  std::ifstream in(fs::path(QUAVORA_UI_DIR) / "src/lib/locale/tables" / (code + ".json"));
  return json::parse(in);
}

// A text in English: one with no letter outside ASCII that is more than the product's name and
// version.
bool english(std::string text) {
  for (const std::string_view kept : {std::string_view("Quavora Live"), kAppVersion}) {
    for (auto at = text.find(kept); at != std::string::npos; at = text.find(kept)) text.erase(at, kept.size());
  }
  const bool outside_ascii = std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
  return !outside_ascii && std::regex_search(text, std::regex("[A-Za-z]{2,}"));
}

class ShellLanguages : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!generate_app_context().find_page("/third-party-notices.markup")) {
      GTEST_SKIP() << "the fixture page set has no notices";
    }
    // A session bus would put the tray on a developer's own panel; none keeps the test to itself.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quavora-test-bus", 1);
    shell = std::make_unique<shell::Shell>(shell::ShellParts{paths, states, reporter, *runtime, opener});
    shell::add_plugin_operations(*shell, paths);
    CommandTable table;
    plug_core_commands(table);
    plug_desktop_commands(table);
    plug_tray_commands(table);
    dispatcher = std::make_unique<Dispatcher>(*shell, std::move(table));
    shell->set_command_handler([this](Call& call) {
      if (call.label == "main") ++page_calls;
      return dispatcher->invoke(call);
    });
    const auto built = shell->build(generate_app_context());
    ASSERT_TRUE(built) << built.error();
    probe = std::make_unique<shell::testing::GuiProbe>(*shell);
    ASSERT_TRUE(shell->start([this]() -> std::expected<void, std::string> {
      shell->install_app_menu();
      shell->set_menu_handler([this](std::string_view id) { handle_tray_menu_event(*shell, id); });
      shell::create_tray(*shell);
      activate_main_window(*shell);
      return {};
    }));
    ASSERT_TRUE(probe->spin_until([this] { return page_calls > 0; }));
    ASSERT_TRUE(probe->wait_loaded("main"));
  }

  void TearDown() override {
    probe.reset();
    runtime.reset();
    shell.reset();
    fs::remove_all(root);
  }

  json run(std::string_view body) {
    auto result = probe->run_js("main", body);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : json();
  }

  fs::path screenshot(const std::string& name) const {
    const fs::path file = fs::path(QUAVORA_TEST_ARTIFACTS) / "context" / "languages" / (GetParam() + ("-" + name));
    fs::remove(file);
    return file;
  }

  const fs::path root = fs::temp_directory_path() / ("quavora-shell-languages-" + std::to_string(::getpid()));
  const AppPaths paths = AppPaths::under(root);
  const ManagedStates states = make_managed_states();
  ErrorReporter reporter;
  std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>(RuntimeLimits{.async_workers = 1});
  app::testing::FakeOpener opener;
  std::unique_ptr<shell::Shell> shell;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<shell::testing::GuiProbe> probe;
  int page_calls = 0;
};

TEST_P(ShellLanguages, TheAboutDialogTheNoticesTheTrayAndAnUpdateDialogSpeakTheInterfaceLanguage) {
  const std::string code = GetParam();
  const json table = locale_table(code);
  // Chosen as the settings' language list stores it; the pages then send the shell its texts.
  run("await window.electron.saveStore('quavora-locale-v1', '" + code + "');");
  const std::string about = table["menu.about"];
  ASSERT_TRUE(probe->spin_until([&] {
    const auto menu = probe->app_menu();
    return menu.size() > 1 && menu[1] == about;
  }));
  std::vector<std::string> shown;

  ASSERT_TRUE(probe->choose_app_menu(about));
  ASSERT_TRUE(probe->spin_until([&] { return probe->about_dialog().has_value(); }));
  const auto about_shot = screenshot("about.png");
  EXPECT_TRUE(probe->spin_until([&] { return probe->save_about_screenshot(about_shot).has_value(); }));
  probe->open_notices_from_about();
  ASSERT_TRUE(probe->spin_until([&] { return probe->notices_text().has_value(); }));
  EXPECT_TRUE(probe->notices_text()->starts_with("Third-party software\n"));
  const auto notices_shot = screenshot("notices.png");
  EXPECT_TRUE(probe->spin_until([&] { return probe->save_notices_screenshot(notices_shot).has_value(); }));
  const auto about_texts = probe->about_texts();
  const std::string licence =
      table["about.warranty"].get<std::string>() + "\n" + table["about.licence"].get<std::string>();
  for (const std::string& text : {table["about.tagline"].get<std::string>(), table["about.notices"].get<std::string>(),
                                  table["common.close"].get<std::string>(), licence}) {
    EXPECT_NE(std::ranges::find(about_texts, text), about_texts.end()) << text;
  }
  shown.insert(shown.end(), about_texts.begin(), about_texts.end());
  probe->close_about();

  shell::testing::open_tray_menu(*states.tray->view());
  const auto tray_shot = screenshot("tray.png");
  EXPECT_TRUE(probe->spin_until([&] { return probe->save_menu_screenshot(tray_shot).has_value(); }));
  shell::testing::close_tray_menu(*states.tray->view());
  const std::string outline = shell::testing::tray_menu_outline(*states.tray->view());
  EXPECT_NE(outline.find(table["tray.statusReady"].get<std::string>()), std::string::npos) << outline;
  static const std::regex kMarks(R"(^\s*(\[[x ]\] )?|( \((disabled|hidden)\))+$)");
  for (std::size_t at = 0, end; (end = outline.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = std::regex_replace(outline.substr(at, end - at), kMarks, "");
    if (line != "---") shown.push_back(line);
  }

  // No update address in this build: the check fails, and says so in a dialog.
  ASSERT_TRUE(probe->choose_app_menu(table["menu.checkForUpdates"].get<std::string>()));
  ASSERT_TRUE(probe->spin_until([&] { return !probe->dialog_buttons().empty(); }));
  EXPECT_EQ(probe->dialog_buttons(), std::vector<std::string>{table["update.ok"].get<std::string>()});
  EXPECT_EQ(probe->dialog_title_bar(), table["update.title"].get<std::string>());
  const auto update_shot = screenshot("update.png");
  EXPECT_TRUE(probe->spin_until([&] { return probe->save_message_dialog_screenshot(update_shot).has_value(); }));
  shown.push_back(probe->dialog_title_bar());
  probe->answer_dialog(0);

  for (const std::string& text : shown) EXPECT_FALSE(english(text)) << code << ": " << text;
}

INSTANTIATE_TEST_SUITE_P(RightToLeftAndOtherScripts, ShellLanguages, ::testing::Values("he", "ar", "th", "ja"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace quavora::app::context
