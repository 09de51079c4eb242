// The tray on a virtual display: the page's tray commands mirrored into the indicator's menu,
// and the menu's items reaching the page; and whether the desktop shows it. No panel shows the
// tray, so its menu is read directly.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/core_commands.hpp"
#include "core/dispatcher.hpp"
#include "core/error_reporter.hpp"
#include "core/runtime.hpp"
#include "core/testing/fake_app.hpp"
#include "core/tray_commands.hpp"
#include "core/tray_state.hpp"
#include "shell/fixture_context.hpp"
#include "shell/outside_destroy.hpp"
#include "shell/shell.hpp"
#include "shell/testing/gui_probe.hpp"
#include "shell/testing/tray_probe.hpp"
#include "shell/tray_presence.hpp"
#include "shell/tray_view.hpp"
#include "quavora/testsupport/process.hpp"
#include "quavora/testsupport/pulse_server.hpp"  // find_program
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::tray_menu_outline;

const std::string kCreated = R"(Open Quavora Live
---
Status: Ready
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

// A system tray in a process of its own, as on a desktop: trayer, an XEmbed tray panel, which docks
// the icons that ask it; ended with the object, its selection with it.
class TrayPanel {
 public:
  TrayPanel()
      : process_({.executable = testsupport::find_program("trayer"),
                  .args = {"--edge", "bottom", "--align", "left", "--widthtype", "pixel", "--width", "64",
                           "--height", "32", "--SetDockType", "false", "--SetPartialStrut", "false"}}) {}
  ~TrayPanel() {
    process_.send_signal(SIGTERM);
    (void)process_.wait(std::chrono::seconds(10));
  }
  TrayPanel(const TrayPanel&) = delete;
  TrayPanel& operator=(const TrayPanel&) = delete;

  static bool installed() { return !testsupport::find_program("trayer").empty(); }
  // The window that owns the screen's tray selection; None while there is no tray.
  static ::Window owner() {
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    return XGetSelectionOwner(x, XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False));
  }
  // Asks the tray to dock the window with this X id, as an icon does.
  static void dock(unsigned long id) {
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = owner();
    request.xclient.message_type = XInternAtom(x, "_NET_SYSTEM_TRAY_OPCODE", False);
    request.xclient.format = 32;
    request.xclient.data.l[0] = CurrentTime;
    request.xclient.data.l[1] = 0;  // SYSTEM_TRAY_REQUEST_DOCK
    request.xclient.data.l[2] = static_cast<long>(id);
    XSendEvent(x, request.xclient.window, False, NoEventMask, &request);
    XSync(x, False);
  }

 private:
  testsupport::ChildProcess process_;
};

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
    const auto built = shell->build(fixture_app_context());
    ASSERT_TRUE(built) << built.error();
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
  const std::string starting = R"(Öffnen
---
Status: Startet…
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
  const std::string_view starting_status = "Status: Startet…";
  pending.replace(pending.find(starting_status), starting_status.size(), "Status: Stoppt…");
  pending.replace(pending.find("Stimmwandler stoppen"), 20, "Stoppt… (disabled)");
  EXPECT_EQ(tray_menu_outline(tray()), pending);
  EXPECT_FALSE(testing::pick_tray_item(tray(), "toggle")) << "a disabled item cannot be picked";

  // With a tray on the desktop, closing the main window hides it; the menu's first item and the
  // secondary activation (a middle click on the indicator) bring it back.
  if (!TrayPanel::installed()) GTEST_SKIP() << "trayer is not installed (scripts/install-deps)";
  auto desktop_tray = std::make_unique<TrayPanel>();
  ASSERT_TRUE(probe->spin_until([&] { return tray().on_desktop(); })) << "the indicator's icon did not dock";
  // An icon that is not in the tray leaves no tray to hide to, and is offered to the tray again.
  testing::drop_tray_icon(tray());
  ASSERT_TRUE(probe->spin_until([&] { return !tray().on_desktop(); }));
  ASSERT_TRUE(probe->spin_until([&] { return tray().on_desktop(); })) << "the icon was not offered again";
  for (const bool by_menu : {true, false}) {
    probe->close_window("main");
    ASSERT_TRUE(probe->spin_until([&] { return !probe->shown("main"); }));
    ASSERT_TRUE(by_menu ? testing::pick_tray_item(tray(), "open") : testing::secondary_activate_tray(tray()));
    EXPECT_TRUE(probe->spin_until([&] { return probe->shown("main"); })) << by_menu;
  }
  // The tray going away while the window is hidden leaves nothing to come back through: the
  // window shows again.
  probe->close_window("main");
  ASSERT_TRUE(probe->spin_until([&] { return !probe->shown("main"); }));
  desktop_tray.reset();
  EXPECT_TRUE(probe->spin_until([&] { return probe->shown("main"); }));
}

TEST_F(TrayGui, TheApplicationMenuTakesTheTextsThatComeWithTheTraysLabels) {
  shell->install_app_menu();
  const std::string labels = std::string(kStateLabels).substr(0, std::strlen(kStateLabels) - 1) +
                             ", menu: {language: 'de', rtl: false, about: 'Über Quavora Live', checkForUpdates: "
                             "'Nach Updates suchen …', hide: 'Quavora Live ausblenden', quit: 'Quavora Live beenden', "
                             "edit: 'Bearbeiten', undo: 'Rückgängig', redo: 'Wiederholen', cut: 'Ausschneiden', "
                             "copy: 'Kopieren', paste: 'Einfügen', selectAll: 'Alles auswählen'}}";
  EXPECT_EQ(call("set_tray_state", "{status: 'idle', labels: " + labels + "}"), json(nullptr));
  const std::vector<std::string> german = {"Quavora Live", "Über Quavora Live", "Nach Updates suchen …", "-",
                                           "Quavora Live ausblenden", "Quavora Live beenden", "Bearbeiten",
                                           "Rückgängig", "Wiederholen", "Ausschneiden", "Kopieren", "Einfügen",
                                           "Alles auswählen"};
  EXPECT_TRUE(probe->spin_until([&] { return probe->app_menu() == german; }));
  EXPECT_EQ(probe->app_menu(), german);
}

// A status-notifier watcher on the session bus, as a panel runs it, with a host registered or not.
class FakeWatcher {
 public:
  explicit FakeWatcher(GDBusConnection* connection) : connection_(connection) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<signal name='StatusNotifierHostRegistered'/><signal name='StatusNotifierHostUnregistered'/>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer) { g_dbus_method_invocation_return_value(invocation, nullptr); },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer self) {
          return g_variant_new_boolean(static_cast<FakeWatcher*>(self)->host_);
        },
        nullptr, {}};
    object_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
    g_dbus_node_info_unref(node);
    name_ = g_bus_own_name_on_connection(connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                         nullptr, nullptr, nullptr, nullptr);
  }
  ~FakeWatcher() {
    g_bus_unown_name(name_);
    g_dbus_connection_unregister_object(connection_, object_);
  }
  FakeWatcher(const FakeWatcher&) = delete;
  FakeWatcher& operator=(const FakeWatcher&) = delete;

  void set_host(bool registered) {
    host_ = registered;
    g_dbus_connection_emit_signal(connection_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
                                  nullptr, nullptr);
  }

 private:
  GDBusConnection* connection_;
  guint object_ = 0;
  guint name_ = 0;
  bool host_ = false;
};

// Runs the main context until `done` holds, or a generous bound passes.
bool spin_until(const std::function<bool()>& done) {
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > bound) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// The watcher's host decides while a watcher runs, followed as hosts come and go; without one,
// an XEmbed tray on the screen does, once this process's icon is embedded in it; a tray that has
// not taken the icon is asked again.
TEST(TrayPresenceGui, FollowsTheWatchersHostAndElseTheScreensXEmbedTray) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  ignore_errors_of_outside_destroys();  // as the shell does
  quavora::testsupport::ChildProcess bus(
      {.executable = "/usr/bin/dbus-daemon", .args = {"--session", "--nofork", "--print-address=2"}});
  const auto address = bus.wait_for_stderr_line([](const std::string& line) { return !line.empty(); },
                                                std::chrono::seconds(30));
  ASSERT_TRUE(address) << bus.err();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(connection, nullptr);

  TrayPresence presence;
  int asked_again = 0;
  presence.on_unembedded([&] { ++asked_again; });
  EXPECT_FALSE(presence.shown());
  if (!TrayPanel::installed()) GTEST_SKIP() << "trayer is not installed (scripts/install-deps)";
  {
    const TrayPanel panel;
    ASSERT_TRUE(spin_until([] { return TrayPanel::owner() != None; }));
    // The icon, a plug, not yet in the tray: nothing on the screen to come back through.
    GtkWidget* icon = gtk_plug_new(0);
    gtk_widget_realize(icon);
    EXPECT_TRUE(spin_until([&] { return asked_again > 0; })) << "a tray without the icon was not asked again";
    EXPECT_FALSE(presence.shown());
    TrayPanel::dock(gtk_plug_get_id(GTK_PLUG(icon)));
    EXPECT_TRUE(spin_until([&] { return presence.shown(); }));
    auto watcher = std::make_unique<FakeWatcher>(connection);
    EXPECT_TRUE(spin_until([&] { return !presence.shown(); })) << "a watcher without a host shows no tray";
    watcher->set_host(true);
    EXPECT_TRUE(spin_until([&] { return presence.shown(); }));
    watcher->set_host(false);
    EXPECT_TRUE(spin_until([&] { return !presence.shown(); }));
    watcher.reset();
    EXPECT_TRUE(spin_until([&] { return presence.shown(); })) << "without a watcher the XEmbed tray counts again";
    // The icon goes before the tray, at the X server too: a tray that ends while it embeds the icon
    // (in its socket, not yet in its save set) takes the icon's window along, and a destroy still in
    // the output buffer would then meet no window.
    GdkDisplay* display = gdk_display_get_default();
    const ::Window icon_window = gtk_plug_get_id(GTK_PLUG(icon));
    gdk_x11_display_error_trap_push(display);
    gtk_widget_destroy(icon);
    const int error = gdk_x11_display_error_trap_pop(display);
    EXPECT_EQ(error, 0) << "X error " << error << " (3 is BadWindow) destroying the icon's window 0x" << std::hex
                        << icon_window << " before the tray ended: something else had destroyed it";
  }
  EXPECT_FALSE(presence.shown());
  g_object_unref(connection);
}

// A tray that ends or drops its socket with the icon in it takes the icon's window along: another
// program destroys a window of ours. The process goes on (GTK sets the icon's XEmbed state on the
// window that is gone), and the icon, a plug, stays to be shown again with a new window; another
// window is taken down.
TEST(OutsideDestroyGui, AWindowAnotherProgramDestroysEndsNeitherTheProcessNorTheIcon) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  ignore_errors_of_outside_destroys();
  GtkWidget* icon = gtk_plug_new(0);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  bool window_destroyed = false;
  g_signal_connect(window, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }), &window_destroyed);
  for (GtkWidget* widget : {icon, window}) gtk_widget_show(widget);
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(icon) && gtk_widget_get_mapped(window); }));
  gdk_display_sync(gdk_display_get_default());
  const ::Window first_icon = GDK_WINDOW_XID(gtk_widget_get_window(icon));
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  for (GtkWidget* widget : {icon, window}) XDestroyWindow(other, GDK_WINDOW_XID(gtk_widget_get_window(widget)));
  XSync(other, False);
  XCloseDisplay(other);
  EXPECT_TRUE(spin_until([&] { return window_destroyed && !gtk_widget_get_realized(icon); }));
  gdk_display_sync(gdk_display_get_default());  // an untrapped error would end the process here
  EXPECT_FALSE(gtk_widget_get_visible(icon));
  gtk_widget_show(icon);
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(icon); }));
  EXPECT_NE(GDK_WINDOW_XID(gtk_widget_get_window(icon)), first_icon);
  gtk_widget_destroy(icon);
}

// The indicator's XEmbed icon: a plug among the process's top-level windows, realized.
GtkWidget* realized_plug() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* plug = nullptr;
  for (GList* window = windows; window != nullptr && plug == nullptr; window = window->next) {
    if (GTK_IS_PLUG(window->data) && gtk_widget_get_realized(GTK_WIDGET(window->data))) plug = GTK_WIDGET(window->data);
  }
  g_list_free(windows);
  return plug;
}

// Destroys `window` from another connection, as a tray that ends takes it along; this process has
// not read of it yet.
void take_along(::Window window) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XDestroyWindow(other, window);
  XSync(other, False);
  XCloseDisplay(other);
}

// A tray can take the icon's window along just before the tray view hides or drops the icon (the
// pages hide the tray, the icon is offered again, the application ends): GDK has not heard of it
// yet, and the indicator unmaps and destroys a window that is gone. The process goes on, and the
// icon shown again has a new window.
TEST(OutsideDestroyGui, TheTrayViewHidingOrDroppingAnIconATrayTookAlongGoesOn) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  ignore_errors_of_outside_destroys();
  // Without a session bus the indicator shows its icon as an XEmbed plug.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quavora-test-bus", 1);
  auto view = make_tray_view(std::nullopt, {});
  TrayMenu menu;
  GtkWidget* icon = nullptr;
  ASSERT_TRUE(spin_until([&] { return (icon = realized_plug()) != nullptr; }));
  const ::Window first_icon = GDK_WINDOW_XID(gtk_widget_get_window(icon));
  take_along(first_icon);
  menu.visible = false;
  view->show(menu);
  gdk_display_sync(gdk_display_get_default());  // an untrapped error would end the process here
  menu.visible = true;
  view->show(menu);
  ASSERT_TRUE(spin_until([&] { return (icon = realized_plug()) != nullptr; })) << "the icon was not shown again";
  EXPECT_NE(GDK_WINDOW_XID(gtk_widget_get_window(icon)), first_icon);
  take_along(GDK_WINDOW_XID(gtk_widget_get_window(icon)));
  view.reset();
  gdk_display_sync(gdk_display_get_default());
}

}  // namespace
}  // namespace quavora::app::shell
