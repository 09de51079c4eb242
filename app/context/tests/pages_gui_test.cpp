// The shell on a virtual display with the generated context: the embedded page set as
// quavora-live serves it, under its policies and permissions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

#include "context/generated_context.hpp"
#include "core/core_commands.hpp"
#include "core/dispatcher.hpp"
#include "core/error_reporter.hpp"
#include "core/runtime.hpp"
#include "core/testing/fake_app.hpp"
#include "shell/app_main.hpp"
#include "shell/shell.hpp"
#include "shell/testing/gui_probe.hpp"

namespace quavora::app::context {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Records every policy violation and uncaught error of the page from its first moment on.
constexpr std::string_view kRecorder = R"js(
  window.__recorded = {violations: [], errors: []};
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__recorded.violations.push(e.violatedDirective + ' ' + e.blockedURI);
  });
  window.addEventListener('error', (e) => window.__recorded.errors.push(String(e.message)));
)js";

class EmbeddedPages : public ::testing::Test {
 protected:
  void SetUp() override {
    shell = std::make_unique<shell::Shell>(shell::ShellParts{paths, states, reporter, *runtime, opener});
    shell::add_plugin_operations(*shell, paths);
    // Not granted to any page: the permission table must keep the pages from it.
    shell->add_operation("window.set_size", [this](shell::OperationCall call) {
      ++ungranted_runs;
      call.responder.resolve(nullptr);
    });
    CommandTable table;
    plug_core_commands(table);
    dispatcher = std::make_unique<Dispatcher>(*shell, std::move(table));
    shell->set_command_handler([this](Call& call) {
      if (call.label == "main") ++page_calls;
      return dispatcher->invoke(call);
    });
    const auto built = shell->build(generate_app_context());
    ASSERT_TRUE(built) << built.error();
    probe = std::make_unique<shell::testing::GuiProbe>(*shell);
    probe->add_document_script(std::string(kRecorder));
    ASSERT_TRUE(shell->start([this]() -> std::expected<void, std::string> {
      activate_main_window(*shell);
      return {};
    }));
    // The page's script has run once it calls the shell.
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

  json call(std::string_view operation) {
    return run("try { return await window.__QUAVORA_SHELL__.invoke('" + std::string(operation) +
               "', {}); } catch (e) { return {error: e instanceof Error ? e.message : String(e)}; }");
  }

  const fs::path root = fs::temp_directory_path() / ("quavora-pages-gui-" + std::to_string(::getpid()));
  const AppPaths paths = AppPaths::under(root);
  const ManagedStates states = make_managed_states();
  ErrorReporter reporter;
  std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>(RuntimeLimits{.async_workers = 1});
  app::testing::FakeOpener opener;
  std::unique_ptr<shell::Shell> shell;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<shell::testing::GuiProbe> probe;
  int page_calls = 0;
  int ungranted_runs = 0;
};

TEST_F(EmbeddedPages, TheWindowPageLoadsUnderBothPoliciesAndShowsTheLaunchChrome) {
  ASSERT_TRUE(probe->spin_until([&] { return probe->shown("main"); }));
  // Two animation frames after the page settled, the window shows it.
  EXPECT_EQ(run(R"js(
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const shell = document.getElementById('critical-launch-shell');
      const logo = shell.querySelector('img');
      if (!logo.complete) await new Promise((done) => logo.addEventListener('load', done, {once: true}));
      const box = shell.getBoundingClientRect();
      return {
        location: location.href,
        label: shell.getAttribute('aria-label'),
        filled: box.width === innerWidth && box.height === innerHeight,
        logo: logo.naturalWidth > 0 && logo.getBoundingClientRect().height === 35,
        background: getComputedStyle(document.body).backgroundColor,
        violations: window.__recorded.violations,
        errors: window.__recorded.errors,
      };)js"),
            json::parse(R"j({"location": "quavo://localhost/", "label": "Loading Quavora", "filled": true,
                             "logo": true, "background": "rgb(13, 14, 18)", "violations": [], "errors": []})j"));
  const fs::path file = fs::path(QUAVORA_TEST_ARTIFACTS) / "context" / "launch-chrome.png";
  fs::create_directories(file.parent_path());
  fs::remove(file);
  ASSERT_TRUE(probe->save_screenshot("main", file));
  EXPECT_GT(fs::file_size(file), 0u);
}

// quavora-live's About dialog: the product's logo, its licence, and the page set's notices.
TEST_F(EmbeddedPages, TheAboutDialogShowsTheLogoAndTheLicenceAndOpensTheEmbeddedNotices) {
  if (!generate_app_context().find_page("/third-party-notices.markup")) {
    GTEST_SKIP() << "the fixture page set has no notices";
  }
  shell->install_app_menu();
  ASSERT_TRUE(probe->choose_app_menu("About Quavora Live"));
  ASSERT_TRUE(probe->spin_until([&] { return probe->about_dialog().has_value(); }));
  const auto about = *probe->about_dialog();
  EXPECT_EQ(std::pair(about.logo_width, about.logo_height), std::pair(128, 128));
  EXPECT_NE(about.licence.find("GNU General Public License, version 3 or later"), std::string::npos) << about.licence;
  const fs::path file = fs::path(QUAVORA_TEST_ARTIFACTS) / "context" / "about-dialog.png";
  fs::remove(file);
  EXPECT_TRUE(probe->save_about_screenshot(file));
  probe->open_notices_from_about();
  ASSERT_TRUE(probe->spin_until([&] { return probe->notices_text().has_value(); }));
  const std::string notices = *probe->notices_text();
  EXPECT_TRUE(notices.starts_with("Third-party software\n")) << notices.substr(0, 80);
  for (const std::string_view section :
       {"• @ffmpeg/core — Version: 0.12.10", "• x264 — ", "\nGPL-3.0\n", "\nFTL\n", "GNU GENERAL PUBLIC LICENSE"}) {
    EXPECT_NE(notices.find(section), std::string::npos) << section;
  }
  EXPECT_EQ(notices.find("Three checks"), std::string::npos);  // the developers' notes stay out
}

TEST_F(EmbeddedPages, ThePagesCallOnlyTheOperationsThePermissionTableGrants) {
  EXPECT_EQ(call("app.version"), std::string(generated_context().product.version));
  EXPECT_EQ(call("updater.check"), json({{"error", "The update check failed: this build names no update address."}}));
  EXPECT_EQ(call("window.set_size"), json({{"error", "Shell operation not allowed: window.set_size"}}));
  EXPECT_EQ(ungranted_runs, 0);
  EXPECT_EQ(call("opener.open_url"), json({{"error", "Unknown command: opener.open_url"}}));
  EXPECT_TRUE(opener.opened().empty());
  // An image host that the page document's policy allows and the shell's does not stays out; the
  // recorder sees that violation, so the none it saw at load means none happened.
  EXPECT_EQ(run(R"js(
      // The violation event is queued as a task of its own: it may follow the image's error.
      const reported = new Promise((done) =>
          document.addEventListener('securitypolicyviolation', done, {once: true}));
      const image = new Image();
      image.src = 'https://images.example.com/x.png';
      await new Promise((done) => image.addEventListener('error', done, {once: true}));
      await reported;
      return window.__recorded.violations;)js"),
            json::parse(R"(["img-src https://images.example.com/x.png"])"));
}

TEST_F(EmbeddedPages, AMessageDialogAnswersTheIndexOfThePressedButtonOrNull) {
  const auto ask = [&](int answer) {
    run(R"js(window.asked = window.__QUAVORA_SHELL__.invoke('dialog.message',
          {title: 'Update available', message: 'Install it now?', kind: 'info', buttons: ['Apply Now', 'Later']});)js");
    EXPECT_TRUE(probe->spin_until([&] { return !probe->dialog_buttons().empty(); }));
    EXPECT_EQ(probe->dialog_buttons(), (std::vector<std::string>{"Apply Now", "Later"}));
    // Its title shows in a bar of its own, also without a window manager.
    EXPECT_EQ(probe->dialog_title_bar(), "Update available");
    EXPECT_TRUE(probe->save_message_dialog_screenshot(fs::path(QUAVORA_TEST_ARTIFACTS) / "context" / "message-dialog.png"));
    probe->answer_dialog(answer);
    return run("return await window.asked;");
  };
  EXPECT_EQ(ask(1), 1);
  EXPECT_EQ(ask(0), 0);
  EXPECT_EQ(ask(-1), json(nullptr));
  EXPECT_EQ(run(R"js(
      try { await window.__QUAVORA_SHELL__.invoke('dialog.message', {message: 'x', buttons: 'OK'}); }
      catch (e) { return e.message; })js"),
            "invalid args `buttons` for command `dialog.message`: expected a list of texts");
}

}  // namespace
}  // namespace quavora::app::context
