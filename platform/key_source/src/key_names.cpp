#include <array>

#include "quavora/platform/key_source.hpp"

namespace quavora::platform {
namespace {

struct Name {
  unsigned input_code;  // the kernel's input event code
  std::string_view name;
};

// The keys shortcuts may use, by their UI Events code names. Keys left out (media keys, F21 and
// above, Pause, Print Screen, ...) have no name and never fire.
constexpr Name kNames[] = {
    // letters
    {30, "KeyA"}, {48, "KeyB"}, {46, "KeyC"}, {32, "KeyD"}, {18, "KeyE"}, {33, "KeyF"}, {34, "KeyG"},
    {35, "KeyH"}, {23, "KeyI"}, {36, "KeyJ"}, {37, "KeyK"}, {38, "KeyL"}, {50, "KeyM"}, {49, "KeyN"},
    {24, "KeyO"}, {25, "KeyP"}, {16, "KeyQ"}, {19, "KeyR"}, {31, "KeyS"}, {20, "KeyT"}, {22, "KeyU"},
    {47, "KeyV"}, {17, "KeyW"}, {45, "KeyX"}, {21, "KeyY"}, {44, "KeyZ"},
    // digits
    {2, "Digit1"}, {3, "Digit2"}, {4, "Digit3"}, {5, "Digit4"}, {6, "Digit5"}, {7, "Digit6"}, {8, "Digit7"},
    {9, "Digit8"}, {10, "Digit9"}, {11, "Digit0"},
    // punctuation
    {86, "IntlBackslash"}, {13, "Equal"}, {12, "Minus"}, {27, "BracketRight"}, {26, "BracketLeft"},
    {40, "Quote"}, {39, "Semicolon"}, {43, "Backslash"}, {51, "Comma"}, {53, "Slash"}, {52, "Period"},
    {41, "Backquote"}, {124, "IntlYen"}, {89, "IntlRo"},
    // white space and editing
    {28, "Enter"}, {15, "Tab"}, {57, "Space"}, {14, "Backspace"}, {1, "Escape"}, {127, "ContextMenu"},
    {110, "Insert"}, {102, "Home"}, {104, "PageUp"}, {111, "Delete"}, {107, "End"}, {109, "PageDown"},
    // modifiers and locks
    {126, "MetaRight"}, {125, "MetaLeft"}, {42, "ShiftLeft"}, {58, "CapsLock"}, {56, "AltLeft"},
    {29, "ControlLeft"}, {54, "ShiftRight"}, {100, "AltRight"}, {97, "ControlRight"},
    // function keys
    {59, "F1"}, {60, "F2"}, {61, "F3"}, {62, "F4"}, {63, "F5"}, {64, "F6"}, {65, "F7"}, {66, "F8"}, {67, "F9"},
    {68, "F10"}, {87, "F11"}, {88, "F12"}, {183, "F13"}, {184, "F14"}, {185, "F15"}, {186, "F16"}, {187, "F17"},
    {188, "F18"}, {189, "F19"}, {190, "F20"},
    // numeric pad
    {83, "NumpadDecimal"}, {55, "NumpadMultiply"}, {78, "NumpadAdd"}, {69, "NumLock"}, {98, "NumpadDivide"},
    {96, "NumpadEnter"}, {74, "NumpadSubtract"}, {117, "NumpadEqual"}, {82, "Numpad0"}, {79, "Numpad1"},
    {80, "Numpad2"}, {81, "Numpad3"}, {75, "Numpad4"}, {76, "Numpad5"}, {77, "Numpad6"}, {71, "Numpad7"},
    {72, "Numpad8"}, {73, "Numpad9"}, {121, "NumpadComma"},
    // language keys
    {122, "Lang1"}, {123, "Lang2"},
    // arrows
    {105, "ArrowLeft"}, {106, "ArrowRight"}, {108, "ArrowDown"}, {103, "ArrowUp"},
};

constexpr unsigned kXKeycodeOffset = 8;

constexpr std::array<std::string_view, 256> by_x_keycode() {
  std::array<std::string_view, 256> table{};
  for (const auto& [input_code, name] : kNames) table[input_code + kXKeycodeOffset] = name;
  return table;
}

constexpr auto kByXKeycode = by_x_keycode();

}  // namespace

std::string_view x11_key_name(unsigned keycode) { return keycode < kByXKeycode.size() ? kByXKeycode[keycode] : ""; }

std::uint8_t modifier_of_key(std::string_view code) {
  if (code == "ControlLeft" || code == "ControlRight") return kModControl;
  if (code == "AltLeft" || code == "AltRight") return kModOption;
  if (code == "ShiftLeft" || code == "ShiftRight") return kModShift;
  if (code == "MetaLeft" || code == "MetaRight") return kModCommand;
  return 0;
}

bool request_listen_access() { return true; }

}  // namespace quavora::platform
