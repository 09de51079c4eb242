#include "typist.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <string>
#include <vector>

namespace quavora::platform::testing {

struct Typist::Connection {
  Display* display = XOpenDisplay(nullptr);
  ~Connection() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

// The X server hands recorded keys on when it next sends something to a client, as it does when
// a focused window receives them. A virtual display has no such window, so the typist makes one.
Typist::Typist() : connection_(std::make_unique<Connection>()) {
  Display* display = connection_->display;
  if (display == nullptr) return;
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
  XSelectInput(display, window, KeyPressMask | KeyReleaseMask);
  XMapWindow(display, window);
  XSync(display, False);
  XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
}
Typist::~Typist() = default;

bool Typist::open() const { return connection_->display != nullptr; }

bool Typist::key(std::string_view keysym, bool down) {
  Display* display = connection_->display;
  const KeySym sym = XStringToKeysym(std::string(keysym).c_str());
  const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
  if (code == 0) return false;
  XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
  XFlush(display);
  return true;
}

bool Typist::chord(std::initializer_list<std::string_view> keysyms) {
  bool typed = true;
  for (const auto keysym : keysyms) typed = key(keysym, true) && typed;
  const std::vector<std::string_view> keys(keysyms);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) typed = key(*it, false) && typed;
  return typed;
}

void Typist::repeat_rate(unsigned delay_ms, unsigned interval_ms) {
  XkbSetAutoRepeatRate(connection_->display, XkbUseCoreKbd, delay_ms, interval_ms);
  XSync(connection_->display, False);
}

}  // namespace quavora::platform::testing
