#pragma once
// The X display's top-level windows, kept apart from the test code (Xlib's macros clash with it).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class XWindows {
 public:
  XWindows();  // the display named by DISPLAY
  ~XWindows();
  bool open() const;
  struct Geometry {
    int x, y, width, height;
    bool operator==(const Geometry&) const = default;
  };
  // Top-level windows with this title that are on screen.
  int shown(const std::string& title);
  // Where the first such window is.
  std::optional<Geometry> geometry(const std::string& title);
  // Asks the first such window to close, as a window manager's close button does.
  void close(const std::string& title);
  // Starts an XEmbed system tray panel (trayer) on the display, and waits until it has docked an
  // application's icon, so that the application has a tray to hide its window to; false when
  // trayer is missing or no icon docked within 30 s. The panel ends with this object.
  bool tray_with_an_icon();
  // What the first such window shows now, as rows of 8-bit RGB; none when it is not shown (or
  // went away while it was read).
  struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
  };
  std::optional<Frame> capture(const std::string& title);

 private:
  struct Connection;
  // Calls `found` with each shown top-level window of this title until it answers true.
  void each_shown(const std::string& title, const std::function<bool(unsigned long window)>& found);
  std::unique_ptr<Connection> connection_;
  int tray_pid_ = -1;
};
