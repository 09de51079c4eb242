#include "x_windows.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

struct XWindows::Connection {
  ::Display* display = XOpenDisplay(nullptr);
  Connection() {
    // A window that goes while it is read is an answer, not a reason to end the test.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  }
  ~Connection() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

XWindows::XWindows() : connection_(std::make_unique<Connection>()) {}
XWindows::~XWindows() {
  if (tray_pid_ > 0) {
    ::kill(tray_pid_, SIGTERM);
    ::waitpid(tray_pid_, nullptr, 0);
  }
}

bool XWindows::open() const { return connection_->display != nullptr; }

void XWindows::each_shown(const std::string& title, const std::function<bool(unsigned long)>& found) {
  ::Display* display = connection_->display;
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return;
  for (unsigned i = 0; i < count; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes{};
    if (XFetchName(display, children[i], &name) == 0 || name == nullptr) continue;
    const bool match = title == name && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                       attributes.map_state == IsViewable;
    XFree(name);
    if (match && found(children[i])) break;
  }
  if (children != nullptr) XFree(children);
}

bool XWindows::tray_with_an_icon() {
  const char* const args[] = {"trayer", "--edge", "bottom", "--align", "left", "--widthtype", "pixel", "--width", "64",
                              "--height", "32", "--SetDockType", "false", "--SetPartialStrut", "false", nullptr};
  if (tray_pid_ < 0 &&
      ::posix_spawnp(&tray_pid_, "trayer", nullptr, nullptr, const_cast<char* const*>(args), environ) != 0) {
    tray_pid_ = -1;
    return false;
  }
  // The panel's own window inside it is 1x1; a docked icon is larger.
  ::Display* display = connection_->display;
  const auto docked = [&] {
    bool found = false;
    each_shown("panel", [&](unsigned long panel) {
      std::vector<::Window> pending{panel};
      while (!pending.empty() && !found) {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        const ::Window window = pending.back();
        pending.pop_back();
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) continue;
        for (unsigned i = 0; i < count; ++i) {
          XWindowAttributes attributes{};
          const bool viewable =
              XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable;
          if (!viewable) continue;
          found = found || (attributes.width > 1 && attributes.height > 1);
          pending.push_back(children[i]);
        }
        if (children != nullptr) XFree(children);
      }
      return found;
    });
    return found;
  };
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!docked()) {
    if (std::chrono::steady_clock::now() > bound) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

int XWindows::shown(const std::string& title) {
  int shown = 0;
  each_shown(title, [&shown](unsigned long) {
    ++shown;
    return false;
  });
  return shown;
}

std::optional<XWindows::Geometry> XWindows::geometry(const std::string& title) {
  std::optional<Geometry> geometry;
  each_shown(title, [&](unsigned long window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(connection_->display, window, &attributes);
    geometry = Geometry{attributes.x, attributes.y, attributes.width, attributes.height};
    return true;
  });
  return geometry;
}

void XWindows::close(const std::string& title) {
  ::Display* display = connection_->display;
  each_shown(title, [display](unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    return true;
  });
}

std::optional<XWindows::Frame> XWindows::capture(const std::string& title) {
  std::optional<Frame> frame;
  each_shown(title, [&](unsigned long window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(connection_->display, window, &attributes) == 0) return true;
    XImage* image = XGetImage(connection_->display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return true;
    Frame taken{attributes.width, attributes.height, {}};
    taken.rgb.reserve(static_cast<std::size_t>(attributes.width) * static_cast<std::size_t>(attributes.height) * 3);
    for (int y = 0; y < attributes.height; ++y) {
      for (int x = 0; x < attributes.width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        taken.rgb.push_back(static_cast<std::uint8_t>((pixel & image->red_mask) >> 16));
        taken.rgb.push_back(static_cast<std::uint8_t>((pixel & image->green_mask) >> 8));
        taken.rgb.push_back(static_cast<std::uint8_t>(pixel & image->blue_mask));
      }
    }
    XDestroyImage(image);
    frame = std::move(taken);
    return true;
  });
  return frame;
}
