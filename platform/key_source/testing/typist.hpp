#pragma once
// Types keys on the X display that DISPLAY names, through the XTest extension, for tests of the
// key listener, into a small window of its own that has the keyboard focus. Xlib's macros stay in
// the source file.
#include <memory>
#include <string_view>

namespace quavora::platform::testing {

class Typist {
 public:
  Typist();
  ~Typist();
  bool open() const;
  // Presses or releases the key of an X key symbol name ("Control_L", "v"); false when the
  // keyboard has no such key.
  bool key(std::string_view keysym, bool down);
  // Presses the keys in order, then releases them in reverse order.
  bool chord(std::initializer_list<std::string_view> keysyms);
  // The keyboard repeats a held key after `delay_ms`, every `interval_ms`.
  void repeat_rate(unsigned delay_ms, unsigned interval_ms);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace quavora::platform::testing
