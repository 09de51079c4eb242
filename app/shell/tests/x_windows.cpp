#include "x_windows.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

struct XWindows::Connection {
  ::Display* display = XOpenDisplay(nullptr);
  ~Connection() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

XWindows::XWindows() : connection_(std::make_unique<Connection>()) {}
XWindows::~XWindows() = default;

bool XWindows::open() const { return connection_->display != nullptr; }

int XWindows::shown(const std::string& title) {
  ::Display* display = connection_->display;
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return 0;
  int shown = 0;
  for (unsigned i = 0; i < count; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes{};
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      if (title == name && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
          attributes.map_state == IsViewable) {
        ++shown;
      }
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return shown;
}
