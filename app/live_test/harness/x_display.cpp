#include "x_display.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace quavora::app::live_test {

struct XDisplay::Connection {
  Display* display = nullptr;
  ~Connection() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

XDisplay::XDisplay(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
XDisplay::~XDisplay() = default;

std::expected<std::unique_ptr<XDisplay>, std::string> XDisplay::open() {
  auto connection = std::make_unique<Connection>();
  // A window that goes while it is read (a menu closing, a window hiding) is an answer, not a
  // reason to end the test process: Xlib's default handler would exit.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  connection->display = XOpenDisplay(nullptr);
  if (connection->display == nullptr) return std::unexpected(std::string("the display DISPLAY names does not open"));
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(connection->display, &event, &error, &major, &minor)) {
    return std::unexpected(std::string("the display has no XTest extension"));
  }
  return std::unique_ptr<XDisplay>(new XDisplay(std::move(connection)));
}

void XDisplay::click(int x, int y, unsigned int button) {
  Display* display = connection_->display;
  XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  XSync(display, False);
}

std::expected<void, std::string> XDisplay::press(unsigned long keysym, bool shift_held) {
  Display* display = connection_->display;
  const KeyCode code = XKeysymToKeycode(display, keysym);
  if (code == 0) {
    const char* name = XKeysymToString(keysym);
    return std::unexpected("the keyboard has no key for " + std::string(name != nullptr ? name : "this symbol"));
  }
  const bool shifted = shift_held || (XkbKeycodeToKeysym(display, code, 0, 0) != keysym &&
                                      XkbKeycodeToKeysym(display, code, 0, 1) == keysym);
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
  XSync(display, False);
  return {};
}

std::expected<void, std::string> XDisplay::press_key(std::string_view keysym, bool shift) {
  const KeySym symbol = XStringToKeysym(std::string(keysym).c_str());
  if (symbol == NoSymbol) return std::unexpected("no key symbol " + std::string(keysym));
  return press(symbol, shift);
}

std::expected<void, std::string> XDisplay::type(std::string_view text) {
  for (const char c : text) {
    // Latin-1 key symbols are the characters' own codes.
    const unsigned long symbol = c == '\n' ? XK_Return : static_cast<unsigned char>(c);
    if (c != '\n' && (c < 0x20 || c > 0x7e)) return std::unexpected(std::string("only printable ASCII is typed"));
    if (auto pressed = press(symbol); !pressed) return pressed;
  }
  return {};
}

namespace {

std::string window_title(Display* display, Window window) {
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &items, &left, &data) ==
          Success &&
      data != nullptr && type == utf8 && format == 8) {
    title.assign(reinterpret_cast<const char*>(data), items);
  } else if (char* name = nullptr; XFetchName(display, window, &name) != 0 && name != nullptr) {
    title = name;
    XFree(name);
  }
  if (data != nullptr) XFree(data);
  return title;
}

}  // namespace

std::vector<ScreenRect> XDisplay::shown_descendants(std::string_view title) {
  std::vector<ScreenRect> found;
  const auto top = shown_window(title);
  if (!top) return found;
  Display* display = connection_->display;
  std::vector<Window> pending{*top};
  while (!pending.empty() && found.size() < 64) {
    const Window window = pending.back();
    pending.pop_back();
    Window tree_root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &tree_root, &parent, &children, &count) == 0) continue;
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
      int x = 0;
      int y = 0;
      Window unused = None;
      XTranslateCoordinates(display, children[i], DefaultRootWindow(display), 0, 0, &x, &y, &unused);
      found.push_back(ScreenRect{x, y, attributes.width, attributes.height});
      pending.push_back(children[i]);
    }
    if (children != nullptr) XFree(children);
  }
  return found;
}

std::string XDisplay::describe_point(int x, int y) {
  Display* display = connection_->display;
  const Window root = DefaultRootWindow(display);
  std::string text = "windows at (" + std::to_string(x) + ", " + std::to_string(y) + "):";
  Window window = root;
  for (int depth = 0; depth < 16; ++depth) {
    int local_x = 0;
    int local_y = 0;
    Window child = None;
    if (XTranslateCoordinates(display, root, window, x, y, &local_x, &local_y, &child) == 0 || child == None) break;
    window = child;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0) break;
    int screen_x = 0;
    int screen_y = 0;
    Window unused = None;
    XTranslateCoordinates(display, window, root, 0, 0, &screen_x, &screen_y, &unused);
    char id[24];
    std::snprintf(id, sizeof id, "0x%lx", window);
    text += "\n  " + std::string(id) + " \"" + window_title(display, window) + "\" " +
            std::to_string(attributes.width) + "x" + std::to_string(attributes.height) + " at (" +
            std::to_string(screen_x) + ", " + std::to_string(screen_y) + ")" +
            (attributes.map_state == IsViewable ? "" : " not viewable");
  }
  // The children of the top-level window there, shown or not (an embedded icon that is not mapped
  // is not under the point).
  Window top = None;
  int unused_x = 0;
  int unused_y = 0;
  XTranslateCoordinates(display, root, root, x, y, &unused_x, &unused_y, &top);
  Window tree_root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (top != None && XQueryTree(display, top, &tree_root, &parent, &children, &count) != 0) {
    text += "\n  its children: " + std::to_string(count);
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
      const char* state = attributes.map_state == IsViewable     ? " viewable"
                          : attributes.map_state == IsUnviewable ? " unviewable"
                                                                 : " unmapped";
      text += "\n    " + std::to_string(attributes.width) + "x" + std::to_string(attributes.height) + " at (" +
              std::to_string(attributes.x) + ", " + std::to_string(attributes.y) + ")" + state;
    }
  }
  if (children != nullptr) XFree(children);
  // A grab this client gets is let go at once; another client's refuses it.
  const int pointer = XGrabPointer(display, root, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  if (pointer == GrabSuccess) XUngrabPointer(display, CurrentTime);
  const int keyboard = XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (keyboard == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
  XSync(display, False);
  text += std::string("\n  pointer ") + (pointer == AlreadyGrabbed ? "grabbed by another client" : "free") +
          ", keyboard " + (keyboard == AlreadyGrabbed ? "grabbed by another client" : "free");
  return text;
}

std::optional<unsigned long> XDisplay::shown_window(std::string_view title) {
  Display* display = connection_->display;
  Window tree_root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &tree_root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<unsigned long> found;
  // The virtual display has no window manager: the top levels are the root's children.
  for (unsigned int i = count; i-- > 0 && !found;) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
    if (window_title(display, children[i]) == title) found = children[i];
  }
  if (children != nullptr) XFree(children);
  return found;
}

std::optional<ScreenRect> XDisplay::popup_menu_area() {
  Display* display = connection_->display;
  const Atom window_type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  const Atom popup_menu = XInternAtom(display, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
  Window tree_root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &tree_root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<ScreenRect> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], window_type, 0, 16, False, XA_ATOM, &type, &format, &items, &left,
                           &data) == Success &&
        data != nullptr && type == XA_ATOM && format == 32) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      if (std::find(atoms, atoms + items, popup_menu) != atoms + items) {
        found = ScreenRect{attributes.x, attributes.y, attributes.width, attributes.height};
      }
    }
    if (data != nullptr) XFree(data);
  }
  if (children != nullptr) XFree(children);
  return found;
}

std::optional<ScreenRect> XDisplay::find_window(std::string_view title) {
  const auto window = shown_window(title);
  if (!window) return std::nullopt;
  Display* display = connection_->display;
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, *window, &attributes) == 0) return std::nullopt;
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(display, *window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return ScreenRect{x, y, attributes.width, attributes.height};
}

bool XDisplay::close_window(std::string_view title) {
  const auto window = shown_window(title);
  if (!window) return false;
  Display* display = connection_->display;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = *window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, *window, False, NoEventMask, &event);
  XFlush(display);
  return true;
}

std::expected<void, std::string> XDisplay::save_png(const ScreenRect& wanted, const std::filesystem::path& file) {
  Display* display = connection_->display;
  // Only what is on the screen can be read.
  const int screen = DefaultScreen(display);
  ScreenRect area = wanted;
  area.x = std::max(wanted.x, 0);
  area.y = std::max(wanted.y, 0);
  area.width = std::min(wanted.x + wanted.width, DisplayWidth(display, screen)) - area.x;
  area.height = std::min(wanted.y + wanted.height, DisplayHeight(display, screen)) - area.y;
  if (area.width <= 0 || area.height <= 0) return std::unexpected(std::string("the area is off the screen"));
  XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::unexpected(std::string("the screen could not be read"));
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height) * 3);
  std::size_t at = 0;
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      rgb[at++] = static_cast<std::uint8_t>((pixel & image->red_mask) >> 16);
      rgb[at++] = static_cast<std::uint8_t>((pixel & image->green_mask) >> 8);
      rgb[at++] = static_cast<std::uint8_t>(pixel & image->blue_mask);
    }
  }
  XDestroyImage(image);

  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(area.width);
  png.height = static_cast<png_uint_32>(area.height);
  png.format = PNG_FORMAT_RGB;
  if (png_image_write_to_file(&png, file.c_str(), 0, rgb.data(), 0, nullptr) == 0) {
    const std::string text = png.message;
    png_image_free(&png);
    return std::unexpected("cannot write " + file.string() + ": " + text);
  }
  return {};
}

}  // namespace quavora::app::live_test
