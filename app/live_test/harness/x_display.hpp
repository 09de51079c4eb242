#pragma once
// The virtual display as a person uses it: the pointer and the keyboard through the XTest
// extension, and what the screen shows. Xlib's macros stay in the source file.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quavora::app::live_test {

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class XDisplay {
 public:
  // The display that DISPLAY names; the error says why it cannot be opened or has no XTest.
  static std::expected<std::unique_ptr<XDisplay>, std::string> open();
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // Moves the pointer to the point and presses and releases a button there (1 the left one, 3
  // the right one).
  void click(int x, int y, unsigned int button = 1);
  // Presses and releases the key of an X key symbol name ("Return", "Tab", "a"), with Shift held
  // when `shift`, or where the keymap puts the symbol on the shifted level.
  std::expected<void, std::string> press_key(std::string_view keysym, bool shift = false);
  // Types printable ASCII text (and "\n" as Return) key by key.
  std::expected<void, std::string> type(std::string_view text);
  // Where the mapped top-level window with this title (its _NET_WM_NAME, else WM_NAME) is on the
  // screen; nullopt when none is shown.
  std::optional<ScreenRect> find_window(std::string_view title);
  // The shown windows inside the mapped top-level window with this title (an icon a tray panel
  // has docked), at any depth; empty when there is none or no such window.
  std::vector<ScreenRect> shown_descendants(std::string_view title);
  // Whether a pop-up menu (a window of type _NET_WM_WINDOW_TYPE_POPUP_MENU) is shown.
  bool popup_menu_shown() { return popup_menu_area().has_value(); }
  // Where the shown pop-up menu is on the screen; nullopt when none is shown.
  std::optional<ScreenRect> popup_menu_area();
  // Asks that window to close, as a window manager's close button does (WM_DELETE_WINDOW); false
  // when none is shown.
  bool close_window(std::string_view title);
  // For a failure's message: the windows under a point, top-level first, each with its geometry,
  // map state and title, and whether another client holds the pointer or the keyboard.
  std::string describe_point(int x, int y);
  // Saves that part of the screen as a PNG file.
  std::expected<void, std::string> save_png(const ScreenRect& area, const std::filesystem::path& file);

 private:
  struct Connection;
  explicit XDisplay(std::unique_ptr<Connection> connection);
  std::expected<void, std::string> press(unsigned long keysym, bool shift = false);
  std::optional<unsigned long> shown_window(std::string_view title);
  std::unique_ptr<Connection> connection_;
};

}  // namespace quavora::app::live_test
