// The application as a new user meets it: quavora-live-test on the simulated audio system, the
// seed account signed in with e-mail through the sign-in screen, onboarding skipped, and then the
// frame with the sidebar, the voice library and the dock; then the shell's native menus, driven
// by keys and the pointer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "live_session.hpp"
#include "quavora/testsupport/eventually.hpp"
#include "quavora/testsupport/pulse_server.hpp"

namespace quavora::app::live_test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

class Shell : public LiveTest {
 public:
  static void SetUpTestSuite() { start_session({.app_env = {{"QUAVORA_AUDIO", "sim"}}}); }
};

// Presses the element, or fails with what went wrong.
void press(Page& page, const Locator& locator, std::chrono::milliseconds guard = std::chrono::seconds(20)) {
  const auto pressed = page.click(locator, guard);
  ASSERT_TRUE(pressed) << pressed.error();
}

TEST_F(Shell, SignsInWithEmail) {
  ASSERT_NO_FATAL_FAILURE(press(page(), by_role("button", "I already have an account"), std::chrono::seconds(60)));
  ASSERT_NO_FATAL_FAILURE(press(page(), by_role("button", "Continue with email")));
  const auto email = page().fill("Email", live().seed().email);
  ASSERT_TRUE(email) << email.error();
  const auto password = page().fill("Password", live().seed().password);
  ASSERT_TRUE(password) << password.error();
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

// The seed account's own voice, made from the page with the REST calls of the creation dialog at
// the deployment's API host: the script's answer is its id.
std::string own_voice_script(const std::string& api_host, const std::string& token, const std::string& name) {
  return "const api = " + Json("https://" + api_host).dump() + ", token = " + Json(token).dump() + R"js(;
    const call = async (path, method = 'POST', type = 'application/json', body = null) => {
      const response = await fetch(api + path, { method, headers: { Authorization: token, 'Content-Type': type }, body });
      if (!response.ok) throw new Error(`${path}: ${response.status}`);
      const text = await response.text();
      return text ? JSON.parse(text) : null;
    };
    const wav = new Uint8Array(44 + 6 * 16000 * 2);
    const base = '/api/v1/realtime/custom-voices';
    const { uploadId } = await call(`${base}/uploads`);
    await call(`${base}/uploads/${uploadId}/sample`, 'PUT', 'audio/wav', wav);
    await call(`${base}/uploads/${uploadId}/image`, 'PUT', 'image/webp', 'webp');
    const digest = [...new Uint8Array(await crypto.subtle.digest('SHA-256', wav))].map((b) => b.toString(16).padStart(2, '0')).join('');
    const body = JSON.stringify({ uploadId, name: )js" +
         Json(name).dump() + R"js(, sampleChecksum: digest, durationMs: 6000, hasImage: true });
    return (await call(base, 'POST', 'application/json', body)).data.id;)js";
}

// Polls the popup menu the shell shows until `done` holds for it; the last one seen.
std::vector<std::string> menu_when(Page& page, const std::function<bool(const std::vector<std::string>&)>& done,
                                   std::chrono::milliseconds guard = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  std::vector<std::string> shown;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto menu = page.popup_menu();
    if (menu) shown = *menu;
    if (menu && done(shown)) break;
    std::this_thread::sleep_for(50ms);
  }
  return shown;
}

std::string selected(const std::vector<std::string>& menu) {
  for (const auto& entry : menu) {
    if (entry.starts_with("> ")) return entry.substr(2);
  }
  return {};
}

TEST_F(Shell, DeletesAnOwnVoiceThroughItsMenuWithKeysAlone) {
  const auto made = page().eval(own_voice_script(live().deployment()["apiHost"].get<std::string>(), live().seed().id_token, "Menu Voice"));
  ASSERT_TRUE(made && made->is_string()) << (made ? made->dump() : made.error());
  // The page fetches the library as it starts.
  ASSERT_TRUE(page().eval("setTimeout(() => location.reload()); return null;"));
  const std::string card = "document.querySelector('[data-voice-id=" + Json(made->get<std::string>()).dump() + "]')";
  ASSERT_TRUE(page().wait_for(card + " !== null", 60s));

  // Tab from the card's favourite button to its menu button; Return opens the menu at its first entry.
  ASSERT_TRUE(page().eval(card + ".querySelector('.vl-fav').focus(); return null;"));
  ASSERT_TRUE(page().press_key("Tab"));
  ASSERT_TRUE(page().wait_for("document.activeElement === " + card + ".querySelector('.vl-card-menu')"));
  ASSERT_TRUE(page().press_key("Return"));
  auto menu = menu_when(page(), [](const auto& shown) { return !shown.empty(); });
  ASSERT_FALSE(menu.empty()) << "no menu opened";
  EXPECT_EQ(selected(menu), ui_text("customVoice.edit"));
  ASSERT_TRUE(page().screenshot("voice-menu"));
  for (int presses = 0; presses < 4 && selected(menu) != ui_text("customVoice.delete"); ++presses) {
    const std::string before = selected(menu);
    ASSERT_TRUE(page().press_key("Down"));
    menu = menu_when(page(), [&](const auto& shown) { return selected(shown) != before; });
  }
  ASSERT_EQ(selected(menu), ui_text("customVoice.delete"));
  ASSERT_TRUE(page().press_key("Return"));
  EXPECT_TRUE(menu_when(page(), [](const auto& shown) { return shown.empty(); }).empty());

  // The confirmation, answered with the keys too.
  const std::string dialog = "document.querySelector('[role=alertdialog]')";
  ASSERT_TRUE(page().wait_for(dialog + "?.textContent.includes(" + Json(ui_text("customVoice.deleteConfirm")).dump() + ")"));
  const std::string on_delete = "document.activeElement?.closest('[role=alertdialog]') && document.activeElement.textContent === " +
                                Json(ui_text("customVoice.delete")).dump();
  for (int presses = 0; presses < 4 && !page().wait_for(on_delete, 200ms); ++presses) ASSERT_TRUE(page().press_key("Tab"));
  ASSERT_TRUE(page().press_key("Return"));
  EXPECT_TRUE(page().wait_for(card + " === null && " + dialog + " === null", 30s)) << "the voice is still shown";
}

TEST_F(Shell, EscapeClosesASoundsMenuAndLeavesTheFocusOnItsButton) {
  ASSERT_NO_FATAL_FAILURE(press(page(), Locator{.role = "button", .name = ui_text("nav.sounds"), .within = ".sidebar-nav"}));
  ASSERT_NO_FATAL_FAILURE(press(page(), by_role("tab", ui_text("soundboard.tabLibrary"))));
  ASSERT_TRUE(page().wait_for("document.querySelector('.sb-tile .sb-tile-menu') !== null", 30s));
  ASSERT_TRUE(page().eval("document.querySelector('.sb-tile .sb-tile-menu').closest('.sb-tile').dataset.testid = 'menu-tile'; return null;"));
  ASSERT_NO_FATAL_FAILURE(press(page(), Locator{.role = "button", .name = ui_text("soundboard.soundOptions"), .within = "[data-testid=menu-tile]"}));
  const auto menu = menu_when(page(), [](const auto& shown) { return !shown.empty(); });
  EXPECT_EQ(menu, (std::vector<std::string>{ui_text("soundboard.addToBoard"), ui_text("community.report")}));
  ASSERT_TRUE(page().screenshot("sound-menu"));

  ASSERT_TRUE(page().press_key("Escape"));
  EXPECT_TRUE(menu_when(page(), [](const auto& shown) { return shown.empty(); }).empty());
  EXPECT_TRUE(page().wait_for("document.activeElement === document.querySelector('[data-testid=menu-tile] .sb-tile-menu')"));
  EXPECT_EQ(page().eval("return document.querySelector('[role=dialog], [role=alertdialog], [role=menu]') === null;"), Json(true));
}

// In Arabic a tile's native menu is mirrored: a right click's opens to the left of the pointer,
// Shift+F10's below the tile from its left edge, as the left-to-right ones do from the right.
TEST_F(Shell, InArabicATilesMenuOpensMirrored) {
  ASSERT_TRUE(page().eval("await window.electron.saveStore('quavora-locale-v1', 'ar'); setTimeout(() => location.reload()); "
                          "return null;"));
  ASSERT_TRUE(page().wait_for("document.documentElement.dir === 'rtl' && document.querySelector('.sidebar-nav') !== null", 60s));
  ASSERT_NO_FATAL_FAILURE(
      press(page(), Locator{.role = "button", .name = ui_text_in("ar", "nav.sounds"), .within = ".sidebar-nav"}));
  ASSERT_NO_FATAL_FAILURE(press(page(), by_role("tab", ui_text_in("ar", "soundboard.tabLibrary"))));
  ASSERT_TRUE(page().wait_for("document.querySelector('.sb-tile .sb-tile-menu') !== null", 30s));
  ASSERT_TRUE(page().eval("document.querySelector('.sb-tile .sb-tile-menu').closest('.sb-tile').dataset.testid = 'rtl-tile'; "
                          "return null;"));
  const auto tile = page().find(by_test_id("rtl-tile"));
  ASSERT_TRUE(tile) << tile.error();
  const std::vector<std::string> entries = {ui_text_in("ar", "soundboard.addToBoard"), ui_text_in("ar", "community.report")};

  const int x = tile->x + tile->width / 2;
  const int y = tile->y + tile->height / 2;
  live().display().click(x, y, 3);
  auto menu = menu_when(page(), [](const auto& shown) { return !shown.empty(); });
  EXPECT_EQ(menu, (std::vector<std::string>{entries[0], entries[1], "rtl"}));
  auto area = live().display().popup_menu_area();
  ASSERT_TRUE(area);
  EXPECT_NEAR(area->x + area->width, x, 1) << "the menu's right edge is at the pointer";
  EXPECT_NEAR(area->y, y, 1);
  ASSERT_TRUE(page().screenshot("sound-menu-rtl"));
  ASSERT_TRUE(page().press_key("Escape"));
  EXPECT_TRUE(menu_when(page(), [](const auto& shown) { return shown.empty(); }).empty());

  ASSERT_TRUE(page().eval("document.querySelector('[data-testid=rtl-tile] .sb-tile-press').focus(); return null;"));
  ASSERT_TRUE(page().press_key("F10", true));
  menu = menu_when(page(), [](const auto& shown) { return !shown.empty(); });
  if (!menu.empty() && menu[0].starts_with("> ")) menu[0].erase(0, 2);  // selected when the focus shows
  EXPECT_EQ(menu, (std::vector<std::string>{entries[0], entries[1], "rtl"}));
  area = live().display().popup_menu_area();
  ASSERT_TRUE(area);
  // Below the tile, in line with its left edge, where its menu button is: clear of the next tile.
  EXPECT_NEAR(area->x, tile->x, 1);
  EXPECT_GE(area->y, tile->y + tile->height);
  ASSERT_TRUE(page().screenshot("sound-menu-rtl-keys"));
  ASSERT_TRUE(page().press_key("Escape"));
  EXPECT_TRUE(menu_when(page(), [](const auto& shown) { return shown.empty(); }).empty());
}

// With an XEmbed tray on the desktop, closing the window hides it to the tray. The tray menu's
// first entry, opened by a click on the icon and chosen with the keys, brings the window back;
// and when the tray goes away while the window is hidden, the window shows by itself.
TEST_F(Shell, ClosedToATrayTheWindowComesBackByTheMenuAndWhenTheTrayGoes) {
  const std::string trayer = testsupport::find_program("trayer");
  if (trayer.empty()) GTEST_SKIP() << "trayer is not installed (scripts/install-deps)";
  constexpr int kTrayHeight = 32;
  auto tray = std::make_unique<testsupport::ChildProcess>(testsupport::ProcessSpec{
      .executable = trayer,
      .args = {"--edge", "bottom", "--align", "left", "--widthtype", "pixel", "--width", "64", "--height",
               std::to_string(kTrayHeight), "--SetDockType", "false", "--SetPartialStrut", "false"}});
  const auto tray_window = [&] { return live().display().find_window("panel"); };
  ASSERT_TRUE(testsupport::eventually([&] { return tray_window().has_value(); }, 30s)) << tray->err();
  const auto shown = [&] { return live().display().find_window("Quavora Live").has_value(); };

  const ScreenRect area = *tray_window();
  // Closing hides the window only once the tray has docked the application's icon (the panel's own
  // window inside it is 1×1); the application sees the dock before the close that follows it.
  const auto icon_docked = [&] {
    return std::ranges::any_of(live().display().shown_descendants("panel"),
                               [](const ScreenRect& inside) { return inside.width > 1 && inside.height > 1; });
  };
  ASSERT_TRUE(testsupport::eventually(icon_docked, 30s))
      << "the tray did not dock the application's icon; "
      << live().display().describe_point(area.x + kTrayHeight / 2, area.y + area.height / 2);
  ASSERT_TRUE(live().display().close_window("Quavora Live"));
  ASSERT_TRUE(testsupport::eventually([&] { return !shown(); }, 30s)) << "the window did not hide to the tray";
  // A click on the icon opens the menu without a selection (again when the icon was not ready for
  // it); Down selects its first entry.
  const int icon_x = area.x + kTrayHeight / 2;
  const int icon_y = area.y + area.height / 2;
  if (!testsupport::eventually([&] {
        live().display().click(icon_x, icon_y);
        return testsupport::eventually([&] { return live().display().popup_menu_shown(); }, 5s);
      }, 30s)) {
    (void)page().screenshot("tray-without-menu", area);
    FAIL() << "a click on the tray icon opened no menu; " << live().display().describe_point(icon_x, icon_y);
  }
  ASSERT_TRUE(live().display().press_key("Down"));
  ASSERT_TRUE(live().display().press_key("Return"));
  EXPECT_TRUE(testsupport::eventually(shown, 30s)) << "the tray menu's first entry did not show the window";

  ASSERT_TRUE(live().display().close_window("Quavora Live"));
  ASSERT_TRUE(testsupport::eventually([&] { return !shown(); }, 30s));
  tray.reset();  // the tray's process killed, as a panel that crashes
  EXPECT_TRUE(testsupport::eventually(shown, 30s)) << "the window stayed hidden after the tray went";
}

}  // namespace
}  // namespace quavora::app::live_test
