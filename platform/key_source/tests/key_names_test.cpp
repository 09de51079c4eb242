#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <string>

#include "quavora/platform/key_source.hpp"

namespace quavora::platform {
namespace {

TEST(KeyNames, XKeycodesNameTheKeysShortcutsUse) {
  const struct {
    unsigned keycode;
    std::string_view name;
  } cases[] = {
      {38, "KeyA"},     {55, "KeyV"},          {10, "Digit1"},     {19, "Digit0"},      {65, "Space"},
      {37, "ControlLeft"}, {105, "ControlRight"}, {133, "MetaLeft"}, {108, "AltRight"},  {66, "CapsLock"},
      {135, "ContextMenu"}, {113, "ArrowLeft"},  {67, "F1"},         {191, "F13"},        {198, "F20"},
      {94, "IntlBackslash"}, {132, "IntlYen"},   {97, "IntlRo"},     {129, "NumpadComma"}, {104, "NumpadEnter"},
      {130, "Lang1"},     {131, "Lang2"},
      {0, ""},            {8, ""},               {127, ""},          {199, ""},          {255, ""},  // no name
      {256, ""},          {100000, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(x11_key_name(c.keycode), c.name) << c.keycode;

  std::set<std::string_view> names;
  int named = 0;
  for (unsigned keycode = 0; keycode < 256; ++keycode) {
    if (const auto name = x11_key_name(keycode); !name.empty()) {
      ++named;
      names.insert(name);
    }
  }
  EXPECT_EQ(named, 116);
  EXPECT_EQ(names.size(), 116u);  // one key per name
}

TEST(KeyNames, OnlyTheEightModifierKeysHoldAModifier) {
  const struct {
    std::string_view code;
    std::uint8_t flag;
  } cases[] = {
      {"ControlLeft", kModControl}, {"ControlRight", kModControl}, {"AltLeft", kModOption},
      {"AltRight", kModOption},     {"ShiftLeft", kModShift},      {"ShiftRight", kModShift},
      {"MetaLeft", kModCommand},    {"MetaRight", kModCommand},    {"CapsLock", 0},
      {"KeyV", 0},                  {"controlleft", 0},            {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(modifier_of_key(c.code), c.flag) << c.code;
}

// Runs a source that cannot start and returns what it reported.
std::string failed_start(KeySource& source) {
  std::string reported;
  source.run(
      [&](std::expected<void, std::string> started) {
        reported = started ? "started" : started.error();
        return true;
      },
      [](const KeyEvent&) {});
  return reported;
}

TEST(KeyNames, WithoutAReachableDisplayTheSourceSaysSo) {
  EXPECT_EQ(failed_start(*x11_key_source(":4095")), "Shortcut keys need an X display, and \":4095\" cannot be opened.");
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display != nullptr ? display : "";
  ::unsetenv("DISPLAY");
  EXPECT_EQ(failed_start(*x11_key_source()), "Shortcut keys need an X display, and DISPLAY is not set.");
  if (display != nullptr) ::setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace quavora::platform
