#pragma once
// The X display's top-level windows, kept apart from the test code (Xlib's macros clash with it).
#include <memory>
#include <string>

class XWindows {
 public:
  XWindows();  // the display named by DISPLAY
  ~XWindows();
  bool open() const;
  // Top-level windows with this title that are on screen.
  int shown(const std::string& title);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};
