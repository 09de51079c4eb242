#pragma once
// The X display's top-level windows, kept apart from the test code (Xlib's macros clash with it).
#include <functional>
#include <memory>
#include <optional>
#include <string>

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

 private:
  struct Connection;
  // Calls `found` with each shown top-level window of this title until it answers true.
  void each_shown(const std::string& title, const std::function<bool(unsigned long window)>& found);
  std::unique_ptr<Connection> connection_;
};
