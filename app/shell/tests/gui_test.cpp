// The shell on a virtual display, with the fixture page set and the real command table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/app_version.hpp"
#include "core/backend_events.hpp"
#include "core/core_commands.hpp"
#include "core/dispatcher.hpp"
#include "core/error_reporter.hpp"
#include "core/runtime.hpp"
#include "core/testing/fake_app.hpp"
#include "core/tray_state.hpp"
#include "shell/fixture_context.hpp"
#include "shell/shell.hpp"
#include "shell/testing/gui_probe.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ShellGui : public ::testing::Test {
 protected:
  void SetUp() override {
    shell = std::make_unique<Shell>(ShellParts{paths, states, reporter, *runtime, opener}, limits);
    CommandTable table;
    plug_core_commands(table);
    dispatcher = std::make_unique<Dispatcher>(*shell, std::move(table));
    shell->set_command_handler([this](Call& call) {
      if (call.label == "main") ++page_calls;
      if (call.command == "test_never_answers") {
        held.push_back(std::move(call.responder));
        return true;
      }
      return dispatcher->invoke(call);
    });
    shell->add_scheme("measurement", [](const SchemeRequest&) {
      return PageResponse{.content_type = "text/html", .body = "<!doctype html><title>measurement</title>"};
    });
    context.permissions = {.windows = {"main"},
                           .operations = {"dialog.open", "dialog.save", "menu.close", "menu.popup", "window.set_close_guard",
                                           "window.answer_close"}};
    const auto built = shell->build(std::move(context));
    ASSERT_TRUE(built) << built.error();
    probe = std::make_unique<testing::GuiProbe>(*shell);
    ASSERT_TRUE(shell->start([this]() -> std::expected<void, std::string> {
      shell->install_app_menu();
      activate_main_window(*shell);
      return {};
    }));
    // The fixture page's first command call is its ready message.
    ASSERT_TRUE(probe->spin_until([this] { return page_calls > 0; }));
    ASSERT_EQ(run("return await window.fixture.ready;"), json({{"status", "granted"}}));
  }

  void TearDown() override {
    held.clear();
    probe.reset();
    runtime.reset();  // tasks that answer pages end before the shell does
    shell.reset();
    quavora::testsupport::remove_tree(root);
  }

  json run(std::string_view body, std::string_view label = "main") {
    auto result = probe->run_js(label, body);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : json();
  }

  // What a command call from the page answers: its value, or {"error": message}.
  json call(std::string_view command, std::string_view args, std::string_view label = "main") {
    return run("try { return await window.__QUAVORA_SHELL__.invoke('" + std::string(command) + "', " +
                   std::string(args) + "); } catch (e) { return {error: e instanceof Error ? e.message : 'not an Error'}; }",
               label);
  }

  AppContext context = fixture_app_context();  // what the shell is built with
  const fs::path root = fs::temp_directory_path() / ("quavora-shell-gui-" + std::to_string(::getpid()));
  const AppPaths paths = AppPaths::under(root);
  const ManagedStates states = make_managed_states();
  ErrorReporter reporter;
  std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>(RuntimeLimits{.async_workers = 1});
  app::testing::FakeOpener opener;
  std::unique_ptr<Shell> shell;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<testing::GuiProbe> probe;
  int page_calls = 0;  // calls from the main page, counted on the main thread
  std::vector<Responder> held;  // the calls of test_never_answers, on the main thread
  static constexpr std::size_t kMaxCallsInProgress = 8;
  static constexpr std::size_t kAnswerPieceBytes = 4;
  // A close question waits far beyond the probe's safety bound: only the page's answer ends it.
  ShellLimits limits{.max_calls_in_progress = kMaxCallsInProgress,
                     .answer_piece_bytes = kAnswerPieceBytes,
                     .close_answer_wait = std::chrono::hours(1)};
};

TEST_F(ShellGui, APageCallsCommandsAndGetsTheirValuesOrTheirTexts) {
  EXPECT_EQ(run("return window.fixtureInlineScript === true;"), true);  // the nonce let it run
  EXPECT_EQ(run(R"(
      const click = new MouseEvent('contextmenu', {bubbles: true, cancelable: true});
      document.getElementById('status').dispatchEvent(click);
      return click.defaultPrevented;)"),
            true);  // no element shows the browser's context menu
  // Bytes: in one message up to a piece (4 bytes here), past it a piece at a time.
  for (const std::size_t size : {0, 4, 5, 1001}) {
    Bytes file(size);
    for (std::size_t i = 0; i < size; ++i) file[i] = static_cast<std::uint8_t>(255 - i * 7);
    lock_pending_api_requests().table["r1"].files["audio"] = file;
    EXPECT_EQ(run(R"(
        const bytes = await window.__QUAVORA_SHELL__.invoke('native_api_request_file', {requestId: 'r1', kind: 'audio'});
        return [bytes instanceof ArrayBuffer, Array.from(new Uint8Array(bytes))];)"),
              json::array({true, file}))
        << size;
  }
  lock_pending_api_requests().table.clear();

  EXPECT_EQ(call("read_microphone_meter", "{id: 'm'}"), json({{"error", "Native microphone meter is Windows-only."}}));
  EXPECT_TRUE(call("set_tray_visible", "{}")["error"].get<std::string>().starts_with(
      "invalid args `visible` for command `set_tray_visible`"));
  EXPECT_EQ(call("desktop_measurement_reply", "{message: {type: 'ready'}}"),
            json({{"error", "Command unavailable from this document"}}));
  EXPECT_EQ(call("no_such_command", "{}"), json({{"error", "Unknown command: no_such_command"}}));

  // What the pages store (the local API key among it) stays the user's.
  run("localStorage.setItem('apiKey', 'secret');");
  for (const auto& folder : {*paths.data_dir / "webview", *paths.cache_dir / "webview"}) {
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
  }
}

TEST_F(ShellGui, OnlyTheTopFrameReachesTheBackend) {
  // A frame of the page's own: it sees the message handler, but without the bridge's token its
  // calls are refused; it has no bridge, and no context menu either.
  EXPECT_EQ(run(R"(
      const frame = document.createElement('iframe');
      document.body.append(frame);
      const inner = frame.contentWindow;
      let answer;
      try {
        answer = await inner.webkit.messageHandlers.quavora.postMessage({command: 'read_microphone_meter',
                                                                          args: '{"id":"m"}'});
      } catch (e) {
        answer = {error: String(e.message ?? e)};
      }
      const click = new inner.MouseEvent('contextmenu', {bubbles: true, cancelable: true});
      inner.document.documentElement.dispatchEvent(click);
      return [answer, typeof inner.__QUAVORA_SHELL__, click.defaultPrevented];)"),
            json::parse(R"([{"error": "Command unavailable from this document"}, "undefined", true])"));
  // A name is compared whole, not up to a NUL.
  EXPECT_EQ(call("read_microphone_meter\\u0000x", "{id: 'm'}"),
            json({{"error", "Unknown command: read_microphone_meter"}}));
}

TEST_F(ShellGui, CallsWaitingForAnAnswerAreBounded) {
  EXPECT_EQ(run(R"(
      const refusals = [];
      for (let i = 0; i < 20; ++i) {
        window.__QUAVORA_SHELL__.invoke('test_never_answers', {}).catch((e) => refusals.push(e.message));
      }
      // Calls are answered in turn: once this one is, the refusals before it are in.
      const last = await window.__QUAVORA_SHELL__.invoke('no_such_command', {}).catch((e) => e.message);
      return [last, refusals.length > 0, [...new Set(refusals)]];)"),
            json::parse(R"(["Too many calls of this window are waiting for an answer.", true,
                            ["Too many calls of this window are waiting for an answer."]])"));
  EXPECT_LE(held.size(), kMaxCallsInProgress);
  held.clear();  // each call answered, as a body that gives up does
  EXPECT_EQ(call("no_such_command", "{}"), json({{"error", "Unknown command: no_such_command"}}));
}

TEST_F(ShellGui, TheMeasurementWebviewMayOnlyReply) {
  std::vector<AppHandle::Json> replies;
  shell->listen("desktop-measurement", [&replies](const AppHandle::Json& payload) { replies.push_back(payload); });
  ASSERT_TRUE(shell->open_window({.label = "measurement", .url = "measurement://localhost/"}));
  ASSERT_TRUE(probe->wait_loaded("measurement"));
  for (const auto* command : {"focus_main_window", "get_microphone_access_status", "window.minimize", "nothing"}) {
    EXPECT_EQ(call(command, "{}", "measurement"), json({{"error", "Command unavailable from this document"}}))
        << command;
  }
  EXPECT_EQ(call("desktop_measurement_reply", "{message: {type: 'ready'}}", "measurement"), json(nullptr));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], AppHandle::Json({{"type", "ready"}}));
}

TEST_F(ShellGui, AnEventEmittedFromAWorkerThreadReachesEveryPageListener) {
  run(R"(
      window.__QUAVORA_SHELL__.listen('tray-voice-selected', () => { throw new Error('one listener fails'); });
      window.received = window.fixture.next('tray-voice-selected');)");
  const std::string voice = "voice </script> \u2028 \"ü\"";
  std::thread([&] { ASSERT_TRUE(shell->emit("tray-voice-selected", voice)); }).join();
  EXPECT_EQ(run("return await window.received;"), voice);
}

TEST_F(ShellGui, AnOutsideLinkGoesToTheOpenerWhileThePageStays) {
  run("document.getElementById('external').click();");
  run(R"(
      const link = Object.assign(document.createElement('a'), {href: 'https://example.com/new', target: '_blank'});
      document.body.append(link);
      link.click();)");
  ASSERT_TRUE(probe->spin_until([&] { return opener.opened().size() == 2; }));
  EXPECT_EQ(opener.opened(), (std::vector<std::string>{"https://example.com/", "https://example.com/new"}));
  EXPECT_EQ(run("return [location.href, typeof window.fixture];"), json::parse(R"(["quavo://localhost/", "object"])"));
}

TEST_F(ShellGui, FileNavigationIsRefusedWithoutOpeningIt) {
  // A navigation the page did not start, as when a file is dropped on the window.
  probe->load("main", "file:///etc/hostname");
  ASSERT_TRUE(probe->spin_until([&] {
    return std::ranges::any_of(probe->navigations(), [](const auto& n) {
      return n.uri == "file:///etc/hostname" && n.verdict == NavigationVerdict::refuse;
    });
  }));
  // The page's own tries; the outside link that follows them shows they have been dealt with.
  run(R"(
      location.href = 'file:///etc/hostname';
      setTimeout(() => window.open('file:///etc/passwd'), 0);
      setTimeout(() => { location.href = 'https://example.com/after'; }, 10);)");
  ASSERT_TRUE(probe->spin_until([&] { return !opener.opened().empty(); }));
  EXPECT_EQ(opener.opened(), std::vector<std::string>{"https://example.com/after"});
  EXPECT_EQ(run("return [location.href, typeof window.fixture];"), json::parse(R"(["quavo://localhost/", "object"])"));
  for (const auto& navigation : probe->navigations()) {
    EXPECT_FALSE(navigation.uri.starts_with("file:") && navigation.verdict != NavigationVerdict::refuse);
  }
}

// A tray view that the desktop shows or not.
class DesktopTray final : public TrayView {
 public:
  explicit DesktopTray(bool shown) : shown_(shown) {}
  void show(const TrayMenu&) override {}
  bool on_desktop() const override { return shown_; }
  void set_on_desktop(bool shown) { shown_ = shown; }

 private:
  bool shown_;
};

// Without a tray to come back from (none built, or none the desktop shows), closing quits.
TEST_F(ShellGui, ClosingTheMainWindowWithoutATrayQuits) {
  states.tray->init(std::make_unique<DesktopTray>(false));
  bool exit_requested = false;
  shell->set_run_event_handler([&](RunEvent event) { exit_requested |= event == RunEvent::exit_requested; });
  ASSERT_TRUE(probe->spin_until([&] { return probe->shown("main"); }));
  probe->close_window("main");
  ASSERT_TRUE(probe->spin_until([&] { return exit_requested; }));
  EXPECT_FALSE(probe->shown("main"));
}

TEST_F(ShellGui, ClosingTheMainWindowWithATrayHidesIt) {
  states.tray->init(std::make_unique<DesktopTray>(true));
  bool exit_requested = false;
  shell->set_run_event_handler([&](RunEvent event) { exit_requested |= event == RunEvent::exit_requested; });
  ASSERT_TRUE(probe->spin_until([&] { return probe->shown("main"); }));
  probe->close_window("main");
  ASSERT_TRUE(probe->spin_until([&] { return !probe->shown("main"); }));
  const auto main = shell->window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->is_visible(), false);
  EXPECT_FALSE(exit_requested);
  EXPECT_EQ(run("return typeof window.fixture;"), "object");  // the page lives on

  activate_main_window(*shell);
  ASSERT_TRUE(probe->spin_until([&] { return probe->shown("main"); }));
  EXPECT_EQ(main->is_visible(), true);
}

// While the page holds unsaved input, a close that would quit asks it first and the window stays
// until it answers: "keep" drops the close, "close" makes it. With a tray to hide to, the close
// hides the window at once: the page lives on with its input.
TEST_F(ShellGui, ClosingTheMainWindowWithUnsavedInputWaitsForThePagesAnswer) {
  auto owned = std::make_unique<DesktopTray>(false);
  DesktopTray& tray = *owned;
  states.tray->init(std::move(owned));
  bool exit_requested = false;
  shell->set_run_event_handler([&](RunEvent event) { exit_requested |= event == RunEvent::exit_requested; });
  ASSERT_TRUE(probe->spin_until([&] { return probe->shown("main"); }));
  EXPECT_EQ(call("window.set_close_guard", "{guarded: 'yes'}"),
            json({{"error", "invalid args `guarded` for command `window.set_close_guard`: expected a boolean"}}));
  EXPECT_EQ(call("window.answer_close", "{answer: 'maybe'}"),
            json({{"error", "invalid args `answer` for command `window.answer_close`: expected \"asking\", \"close\" "
                            "or \"keep\""}}));
  run("window.asks = 0; window.__QUAVORA_SHELL__.listen('close-requested', () => { window.asks += 1; });");
  ASSERT_EQ(call("window.set_close_guard", "{guarded: true}"), nullptr);
  // Closes the window and waits until its page has been asked.
  const auto close_and_wait_for_the_question = [&] {
    run("window.asked = window.fixture.next('close-requested');");
    probe->close_window("main");
    return run("await window.asked; return true;") == true;
  };
  const auto answer = [&](const std::string& text) {
    EXPECT_EQ(call("window.answer_close", "{answer: '" + text + "'}"), nullptr) << text;
  };

  ASSERT_TRUE(close_and_wait_for_the_question());
  answer("asking");
  answer("keep");
  answer("close");  // no close waits for it any more
  EXPECT_TRUE(probe->shown("main"));

  tray.set_on_desktop(true);
  probe->close_window("main");
  ASSERT_TRUE(probe->spin_until([&] { return !probe->shown("main"); }));
  EXPECT_EQ(run("return window.asks;"), 1);

  // A second close while the question is on screen asks again; "close" quits.
  tray.set_on_desktop(false);
  activate_main_window(*shell);
  ASSERT_TRUE(probe->spin_until([&] { return probe->shown("main"); }));
  ASSERT_TRUE(close_and_wait_for_the_question());
  answer("asking");
  ASSERT_TRUE(close_and_wait_for_the_question());
  answer("asking");
  EXPECT_TRUE(probe->shown("main"));
  EXPECT_FALSE(exit_requested);
  answer("close");
  ASSERT_TRUE(probe->spin_until([&] { return exit_requested; }));
  EXPECT_FALSE(probe->shown("main"));
}

// The window stays closable: a guard the page took back lets a close quit without a question.
TEST_F(ShellGui, ClosingTheMainWindowQuitsOnceThePageLetGo) {
  states.tray->init(std::make_unique<DesktopTray>(false));
  bool exit_requested = false;
  shell->set_run_event_handler([&](RunEvent event) { exit_requested |= event == RunEvent::exit_requested; });
  ASSERT_TRUE(probe->spin_until([&] { return probe->shown("main"); }));
  run("window.asks = 0; window.__QUAVORA_SHELL__.listen('close-requested', () => { window.asks += 1; });");
  ASSERT_EQ(call("window.set_close_guard", "{guarded: true}"), nullptr);
  ASSERT_EQ(call("window.set_close_guard", "{guarded: false}"), nullptr);
  probe->close_window("main");
  ASSERT_TRUE(probe->spin_until([&] { return exit_requested; }));
  EXPECT_EQ(run("return window.asks;"), 0);
}

// A page process that ends while the question is on screen lets the close go on at once (the wait
// itself lasts longer than the test may).
TEST_F(ShellGui, ClosingTheMainWindowGoesOnWhenThePageIsGone) {
  states.tray->init(std::make_unique<DesktopTray>(false));
  bool exit_requested = false;
  shell->set_run_event_handler([&](RunEvent event) { exit_requested |= event == RunEvent::exit_requested; });
  ASSERT_TRUE(probe->spin_until([&] { return probe->shown("main"); }));
  ASSERT_EQ(call("window.set_close_guard", "{guarded: true}"), nullptr);
  run("window.asked = window.fixture.next('close-requested');");
  probe->close_window("main");
  EXPECT_EQ(run("await window.asked; return true;"), true);
  ASSERT_EQ(call("window.answer_close", "{answer: 'asking'}"), nullptr);
  EXPECT_TRUE(probe->shown("main"));
  EXPECT_FALSE(exit_requested);
  ASSERT_TRUE(probe->end_page_process("main"));
  ASSERT_TRUE(probe->spin_until([&] { return exit_requested; }));
}

// A page that never takes up the question does not hold the close beyond the wait.
class ShellGuiSilentPage : public ShellGui {
 protected:
  ShellGuiSilentPage() { limits.close_answer_wait = std::chrono::milliseconds(50); }
};

TEST_F(ShellGuiSilentPage, ClosingTheMainWindowQuitsWhenThePageDoesNotAnswer) {
  states.tray->init(std::make_unique<DesktopTray>(false));
  bool exit_requested = false;
  shell->set_run_event_handler([&](RunEvent event) { exit_requested |= event == RunEvent::exit_requested; });
  ASSERT_TRUE(probe->spin_until([&] { return probe->shown("main"); }));
  ASSERT_EQ(call("window.set_close_guard", "{guarded: true}"), nullptr);
  run("window.asked = window.fixture.next('close-requested');");
  probe->close_window("main");
  ASSERT_TRUE(probe->spin_until([&] { return exit_requested; }));
  EXPECT_EQ(run("await window.asked; return true;"), true);  // it was asked, and left it
}

TEST_F(ShellGui, APopupMenuAnswersTheChoiceAndClosesForANewOneTheWindowOrThePagesAsking) {
  ASSERT_TRUE(probe->spin_until([&] { return probe->shown("main"); }));
  // Pops up a menu whose first entry is `first`; window.menus[first] is its answer.
  const auto pop = [&](const std::string& first, const std::string& more = "", const std::string& options = "") {
    run("window.menus = window.menus || {}; window.menus['" + first + "'] = window.__QUAVORA_SHELL__.invoke('menu.popup', {entries: [{id: '" +
        first + "', text: '" + first + "'}" + more + "], anchor: {x: 40, y: 30, width: 24, height: 24}" + options + "});");
    return probe->spin_until([&] {
      const auto shown = probe->popup_menu();
      return !shown.empty() && shown[0].ends_with(first);
    });
  };
  const auto answer = [&](const std::string& first) { return run("return await window.menus['" + first + "'];"); };

  // Right to left, opened with a key: the first entry selected, checked and disabled entries shown.
  ASSERT_TRUE(pop("Edit", ", {separator: true}, {id: 'movies', text: 'Movies', checked: true}, {id: 'delete', text: 'Delete', enabled: false}",
                  ", rtl: true, keyboard: true"));
  EXPECT_EQ(probe->popup_menu(), (std::vector<std::string>{"> Edit", "-", "[x] Movies", "(Delete)", "rtl"}));
  probe->answer_menu(2);
  EXPECT_EQ(answer("Edit"), "movies");
  EXPECT_TRUE(probe->spin_until([&] { return probe->popup_menu().empty(); }));

  ASSERT_TRUE(pop("Escaped"));
  EXPECT_EQ(probe->popup_menu(), std::vector<std::string>{"Escaped"});  // nothing selected for a pointer
  probe->answer_menu(-1);
  EXPECT_EQ(answer("Escaped"), nullptr);

  // A new menu closes the one before; the page closes its own.
  ASSERT_TRUE(pop("First"));
  ASSERT_TRUE(pop("Second"));
  EXPECT_EQ(answer("First"), nullptr);
  EXPECT_EQ(call("menu.close", "{}"), nullptr);
  EXPECT_EQ(answer("Second"), nullptr);
  EXPECT_TRUE(probe->popup_menu().empty());

  // Hiding the window (as the tray does: its close button is out of reach while the menu holds the
  // pointer) closes it, and no menu opens on a hidden window.
  ASSERT_TRUE(pop("Hidden"));
  ASSERT_TRUE(shell->window("main")->hide());
  EXPECT_EQ(answer("Hidden"), nullptr);
  EXPECT_EQ(call("menu.popup", "{entries: [{id: 'a', text: 'A'}], anchor: {x: 0, y: 0, width: 0, height: 0}}"),
            json({{"error", "The menu cannot open while the window is hidden."}}));
  EXPECT_EQ(call("menu.popup", "{entries: [{id: 'a', text: 'A'}]}"),
            json({{"error", "invalid args `anchor` for command `menu.popup`: expected {x, y, width, height}"}}));
}

TEST_F(ShellGui, APopupMenuOpensTowardTheLineEndOfItsDirection) {
  ASSERT_TRUE(probe->spin_until([&] { return probe->shown("main"); }));
  struct Case {
    const char* name;
    const char* anchor;
    bool rtl;
    // Where the menu must lie: its left or right edge at `edge`, its top at `top`.
    bool right_edge;
    int edge;
    int top;
  };
  const Case cases[] = {
      {"a right click", "{x: 400, y: 200, width: 0, height: 0}", false, false, 400, 200},
      {"a right click, right to left", "{x: 400, y: 200, width: 0, height: 0}", true, true, 400, 200},
      // A tile's menu opens below the tile, from its far edge in the line's direction.
      {"a tile", "{x: 300, y: 100, width: 240, height: 150}", false, true, 540, 254},
      {"a tile, right to left", "{x: 300, y: 100, width: 240, height: 150}", true, false, 300, 254},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(std::string("window.menu = window.__QUAVORA_SHELL__.invoke('menu.popup', {entries: [{id: 'a', text: 'Add to "
                    "board'}, {id: 'b', text: 'Report'}], anchor: ") +
        c.anchor + ", rtl: " + (c.rtl ? "true" : "false") + "});");
    ASSERT_TRUE(probe->spin_until([&] { return probe->popup_menu_box().has_value(); }));
    const auto box = *probe->popup_menu_box();
    EXPECT_EQ(c.right_edge ? box.x + box.width : box.x, c.edge) << box.x << " " << box.width;
    EXPECT_EQ(box.y, c.top);
    probe->answer_menu(-1);
    EXPECT_EQ(run("return await window.menu;"), nullptr);
  }
}

// The application menu's texts in Arabic, as the pages send them.
AppMenuLabels arabic_menu() {
  return {.language = "ar",
          .rtl = true,
          .about = "حول Quavora Live",
          .check_for_updates = "التحقق من وجود تحديثات…",
          .hide = "إخفاء Quavora Live",
          .quit = "إنهاء Quavora Live",
          .edit = "تحرير",
          .undo = "تراجع",
          .redo = "إعادة",
          .cut = "قص",
          .copy = "نسخ",
          .paste = "لصق",
          .select_all = "تحديد الكل"};
}

TEST_F(ShellGui, TheMenuBarAndTheToolkitsOwnTextsFollowTheInterfaceLanguage) {
  ASSERT_TRUE(probe->spin_until([&] { return probe->shown("main"); }));
  const std::vector<std::string> english = {"Quavora Live", "About Quavora Live", "Check for Updates…", "-",
                                            "Hide Quavora Live", "Quit Quavora Live", "Edit", "Undo", "Redo",
                                            "Cut", "Copy", "Paste", "Select All"};
  EXPECT_EQ(probe->app_menu(), english);
  const auto chooser_buttons = [&] {
    run("window.chosen = window.__QUAVORA_SHELL__.invoke('dialog.open', {title: 'Sound'});");
    EXPECT_TRUE(probe->spin_until([&] { return probe->file_chooser_box().has_value(); }));
    const auto buttons = probe->file_chooser_buttons();
    probe->cancel_file_chooser();
    EXPECT_EQ(run("return await window.chosen;"), nullptr);
    return buttons;
  };
  EXPECT_EQ(chooser_buttons(), (std::vector<std::string>{"_Cancel", "_Open"}));

  shell->show_app_menu(arabic_menu());
  EXPECT_EQ(probe->app_menu(),
            (std::vector<std::string>{"Quavora Live", "حول Quavora Live", "التحقق من وجود تحديثات…", "-",
                                      "إخفاء Quavora Live", "إنهاء Quavora Live", "تحرير", "تراجع", "إعادة", "قص",
                                      "نسخ", "لصق", "تحديد الكل", "rtl"}));
  // GTK's own translations, as Debian installs them.
  EXPECT_EQ(chooser_buttons(), (std::vector<std::string>{"أ_لغِ", "ا_فتح"}));
  ASSERT_TRUE(probe->choose_app_menu("حول Quavora Live"));  // the items still do their work
  ASSERT_TRUE(probe->spin_until([&] { return probe->about_dialog().has_value(); }));

  const AppMenuLabels back{.language = "en",
                           .about = english[1],
                           .check_for_updates = english[2],
                           .hide = english[4],
                           .quit = english[5],
                           .edit = english[6],
                           .undo = english[7],
                           .redo = english[8],
                           .cut = english[9],
                           .copy = english[10],
                           .paste = english[11],
                           .select_all = english[12]};
  shell->show_app_menu(back);
  EXPECT_EQ(probe->app_menu(), english);
  EXPECT_EQ(chooser_buttons(), (std::vector<std::string>{"_Cancel", "_Open"}));
}

TEST_F(ShellGui, AFileChooserFitsTheScreenWithoutAWindowManager) {
  ASSERT_TRUE(probe->spin_until([&] { return probe->shown("main"); }));
  // A large font makes GTK's own size for the chooser taller and wider than the screen.
  probe->use_font("Sans 20");
  const auto screen = probe->screen();
  for (const char* operation : {"dialog.open", "dialog.save"}) {
    SCOPED_TRACE(operation);
    run(std::string("window.chosen = window.__QUAVORA_SHELL__.invoke('") + operation + "', {title: 'Sound'});");
    ASSERT_TRUE(probe->spin_until([&] { return probe->file_chooser_box().has_value(); }));
    const auto box = *probe->file_chooser_box();
    EXPECT_GE(box.x, 0);
    EXPECT_GE(box.y, 0);
    EXPECT_LE(box.x + box.width, screen.width);
    EXPECT_LE(box.y + box.height, screen.height);
    probe->cancel_file_chooser();
    EXPECT_EQ(run("return await window.chosen;"), nullptr);
  }
}

TEST_F(ShellGui, AnExitRequestHidesTheWindowsBeforeItsCleanupRuns) {
  ASSERT_TRUE(probe->spin_until([&] { return probe->shown("main"); }));
  std::optional<bool> shown_during_cleanup;
  shell->set_run_event_handler([&](RunEvent event) {
    if (event == RunEvent::exit_requested) shown_during_cleanup = probe->shown("main");
  });
  ASSERT_TRUE(shell->request_exit(0));
  ASSERT_TRUE(probe->spin_until([&] { return shown_during_cleanup.has_value(); }));
  EXPECT_FALSE(*shown_during_cleanup);
}

TEST_F(ShellGui, ThePolicyBlocksAnInjectedFrame) {
  EXPECT_EQ(run(R"(
      return await new Promise((resolve) => {
        document.addEventListener('securitypolicyviolation', (e) => resolve([e.violatedDirective, e.blockedURI]),
                                  {once: true});
        const frame = document.createElement('iframe');
        frame.src = 'https://example.com/frame';
        document.body.append(frame);
      });)"),
            json::parse(R"(["frame-src", "https://example.com"])"));  // a cross-origin address is cut to its origin
  EXPECT_TRUE(opener.opened().empty());
}

// A context with the product's icon and the page set's third-party notices.
class ShellGuiAbout : public ShellGui {
 protected:
  ShellGuiAbout() {
    context.window.icon_rgba = icon;
    context.window.icon_side = kIconSide;
    context.find_page = [pages = context.find_page](std::string_view path) -> std::optional<PageFile> {
      if (path == "/third-party-notices.markup") return PageFile{"application/octet-stream", std::string(kNotices)};
      return pages(path);
    };
  }

  static constexpr int kIconSide = 64;
  static constexpr std::string_view kNotices =
      "<span size=\"x-large\" weight=\"bold\">Third-party software</span>\n\n• <b>react</b> — Licence: MIT\n";
  const std::vector<std::uint8_t> icon = std::vector<std::uint8_t>(std::size_t{kIconSide} * kIconSide * 4, 0xc0);
};

TEST_F(ShellGuiAbout, TheAboutDialogShowsTheLogoAndTheLicenceAndOpensTheNotices) {
  ASSERT_TRUE(probe->spin_until([&] { return probe->shown("main"); }));
  ASSERT_TRUE(probe->choose_app_menu("About Quavora Live"));
  ASSERT_TRUE(probe->spin_until([&] { return probe->about_dialog().has_value(); }));
  const auto about = *probe->about_dialog();
  EXPECT_EQ(about.program, "Quavora Live");
  EXPECT_EQ(about.version, kAppVersion);
  EXPECT_EQ(std::pair(about.logo_width, about.logo_height), std::pair(128, 128));  // the window icon, scaled
  EXPECT_NE(about.licence.find("GNU General Public License, version 3 or later"), std::string::npos) << about.licence;
  EXPECT_EQ(about.notices_button, "Third-Party Notices");
  const fs::path file = fs::path(QUAVORA_TEST_ARTIFACTS) / "shell" / "about-dialog.png";
  fs::remove(file);
  ASSERT_TRUE(probe->spin_until([&] { return probe->save_about_screenshot(file).has_value(); }));

  probe->open_notices_from_about();
  ASSERT_TRUE(probe->spin_until([&] { return probe->notices_text().has_value(); }));
  EXPECT_EQ(*probe->notices_text(), "Third-party software\n\n• react — Licence: MIT\n");
  // The heading and the package's name in bold, what follows not.
  EXPECT_EQ(std::tuple(probe->notices_bold_at(0), probe->notices_bold_at(24), probe->notices_bold_at(30)),
            std::tuple(true, true, false));
  EXPECT_TRUE(probe->about_dialog().has_value());  // the notices open beside the dialog
}

// The About dialog and the notices window with the texts the pages send in Japanese: every text
// they show of their own is Japanese (GTK's through its translations); none is an English literal.
TEST_F(ShellGuiAbout, TheAboutDialogAndTheNoticesSpeakTheInterfaceLanguage) {
  ASSERT_TRUE(probe->spin_until([&] { return probe->shown("main"); }));
  const AboutDialogLabels about{.tagline = "超リアルなリアルタイム AI ボイスチェンジャー",
                                .notices = "サードパーティーに関する通知",
                                .close = "閉じる",
                                .warranty = "このプログラムは完全に無保証です。",
                                .licence = "詳しくは GNU General Public License バージョン 3 以降をご覧ください。"};
  shell->show_app_menu({.language = "ja",
                        .about = "Quavora Live について",
                        .check_for_updates = "アップデートを確認…",
                        .hide = "Quavora Live を非表示",
                        .quit = "Quavora Live を終了",
                        .edit = "編集",
                        .undo = "取り消す",
                        .redo = "やり直す",
                        .cut = "カット",
                        .copy = "コピー",
                        .paste = "ペースト",
                        .select_all = "すべてを選択",
                        .about_dialog = about});
  ASSERT_TRUE(probe->choose_app_menu("Quavora Live について"));
  ASSERT_TRUE(probe->spin_until([&] { return probe->about_dialog().has_value(); }));
  probe->open_notices_from_about();
  ASSERT_TRUE(probe->spin_until([&] { return probe->notices_text().has_value(); }));
  const auto texts = probe->about_texts();
  for (const std::string& text : {about.tagline, about.notices, about.close, about.warranty + "\n" + about.licence}) {
    EXPECT_NE(std::ranges::find(texts, text), texts.end()) << text;
  }
  for (const std::string& text : texts) {
    if (text == "Quavora Live" || text == kAppVersion) continue;
    EXPECT_TRUE(std::ranges::any_of(text, [](char c) { return (c & 0x80) != 0; })) << "English: " << text;
  }
}

TEST_F(ShellGui, AScreenshotOfTheWindowIsSaved) {
  ASSERT_TRUE(probe->spin_until([&] { return probe->shown("main"); }));
  // Two animation frames after the page is ready, the window shows it.
  run("await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));");
  const fs::path file = fs::path(QUAVORA_TEST_ARTIFACTS) / "shell" / "main-window.png";
  fs::remove(file);
  ASSERT_TRUE(probe->save_screenshot("main", file));
  EXPECT_GT(fs::file_size(file), 0u);
}

}  // namespace
}  // namespace quavora::app::shell
