#include <gtest/gtest.h>

#include <filesystem>

#include "core/dispatcher.hpp"
#include "core/testing/fake_app.hpp"
#include "desktop/key_listener.hpp"
#include "quavora/common/named_thread.hpp"
#include "quavora/platform/key_source_fake.hpp"

namespace quavora::app {
namespace {

namespace fs = std::filesystem;
using platform::FakeKeyboard;
using platform::kModCommand;
using platform::kModControl;
using platform::kModOption;
using platform::kModShift;
using testing::page_call;

constexpr std::uint8_t kCtrlShift = kModControl | kModShift;

TEST(Accelerators, ParseWithEitherMeaningOfCommandOrControl) {
  struct Case {
    std::string_view accelerator;
    std::optional<KeyShortcut> on_linux;  // none: refused under both meanings
    std::uint8_t mac_modifiers = 0;
  };
  const auto key = [](std::string name, std::uint8_t modifiers) { return KeyShortcut{std::move(name), modifiers}; };
  const Case cases[] = {
      // every modifier word, in any letter case
      {"ctrl+A", key("KeyA", kModControl), kModControl},
      {"Control+a", key("KeyA", kModControl), kModControl},
      {"alt+x", key("KeyX", kModOption), kModOption},
      {"OPTION+x", key("KeyX", kModOption), kModOption},
      {"Shift+x", key("KeyX", kModShift), kModShift},
      {"meta+x", key("KeyX", kModCommand), kModCommand},
      {"Super+x", key("KeyX", kModCommand), kModCommand},
      {"cmd+x", key("KeyX", kModCommand), kModCommand},
      {"Command+x", key("KeyX", kModCommand), kModCommand},
      {"CmdOrCtrl+x", key("KeyX", kModControl), kModCommand},
      {"cmdorcontrol+x", key("KeyX", kModControl), kModCommand},
      {"CommandOrCtrl+x", key("KeyX", kModControl), kModCommand},
      {"CommandOrControl+Shift+V", key("KeyV", kCtrlShift), kModCommand | kModShift},
      {"Ctrl+Alt+Shift+Super+Z", key("KeyZ", 15), 15},
      {"CommandOrControl+Control+x", key("KeyX", kModControl), kModCommand | kModControl},
      {"Shift+Shift+v", key("KeyV", kModShift), kModShift},  // a repeated word changes nothing
      // letters, digits and names as written
      {"v", key("KeyV", 0), 0},
      {"Shift+1", key("Digit1", kModShift), kModShift},
      {"Control+Space", key("Space", kModControl), kModControl},
      {"Control+space", key("space", kModControl), kModControl},  // kept as written: never fires
      {"Comma", key("Comma", 0), 0},
      {"  Ctrl +\u3000Shift+ F5 ", key("F5", kCtrlShift), kCtrlShift},
      {"Ctrl++V", key("KeyV", kModControl), kModControl},  // empty parts are skipped
      {"Ctrl+\xc3\xa9t\xc3\xa9", key("\xc3\xa9t\xc3\xa9", kModControl), kModControl},
      // refusals
      {",", std::nullopt},
      {"Ctrl+,", std::nullopt},
      {"Ctrl+\xc3\xa9", std::nullopt},  // one character that is no letter or digit
      {"Ctrl+A+B", std::nullopt},
      {"Space+A", std::nullopt},
      {"Ctrl+Shift", std::nullopt},
      {"+", std::nullopt},
      {" + ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accelerator);
    EXPECT_EQ(parse_accelerator(c.accelerator, CommandOrControl::control), c.on_linux);
    auto on_mac = c.on_linux;
    if (on_mac) on_mac->modifiers = c.mac_modifiers;
    EXPECT_EQ(parse_accelerator(c.accelerator, CommandOrControl::command), on_mac);
  }
  EXPECT_EQ(kPlatformCommandOrControl, CommandOrControl::control);
}

class Shortcuts : public ::testing::Test {
 protected:
  void set(const std::string& owner, std::string_view accelerator) {
    auto shortcut = parse_accelerator(accelerator);
    ASSERT_TRUE(shortcut) << accelerator;
    table.set(owner, std::move(shortcut));
  }
  std::vector<KeyShortcutEvent> down(std::string_view code, std::uint8_t modifiers = 0, bool repeat = false) {
    return table.on_key({.code = code, .down = true, .repeat = repeat, .modifiers = modifiers});
  }
  std::vector<KeyShortcutEvent> up(std::string_view code, std::uint8_t modifiers = 0) {
    return table.on_key({.code = code, .down = false, .modifiers = modifiers});
  }
  static std::vector<KeyShortcutEvent> events(std::initializer_list<std::string_view> owners, bool pressed) {
    std::vector<KeyShortcutEvent> out;
    for (const auto owner : owners) out.push_back({std::string(owner), pressed});
    return out;
  }

  ShortcutTable table;
  const std::vector<KeyShortcutEvent> none;
};

TEST_F(Shortcuts, APressNeedsExactlyTheKeyAndTheModifiers) {
  set("voice", "CommandOrControl+Shift+V");
  set("space", "Control+Space");
  set("lower", "Control+space");
  set("caps", "CapsLock");
  const struct {
    std::string_view code;
    std::uint8_t modifiers;
    std::vector<KeyShortcutEvent> pressed;
  } cases[] = {
      {"KeyV", kCtrlShift, events({"voice"}, true)},
      {"KeyV", kCtrlShift | kModOption, none},
      {"KeyV", kModControl, none},
      {"KeyV", kModCommand | kModShift, none},
      {"Space", kModControl, events({"space"}, true)},  // "space" as written never fires
      {"CapsLock", 0, events({"caps"}, true)},         // Caps Lock is an ordinary key
      {"", kCtrlShift, none},                         // a key without a name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.modifiers));
    EXPECT_EQ(down(c.code, c.modifiers), c.pressed);
    const auto released = up(c.code, c.modifiers);
    EXPECT_EQ(released.size(), c.pressed.size());
  }
}

TEST_F(Shortcuts, AHeldKeyPressesOnceAndReleasesOnceEvenWithoutItsModifiers) {
  set("voice", "Ctrl+Shift+V");
  EXPECT_EQ(down("ControlLeft"), none);
  EXPECT_EQ(down("ShiftLeft", kModControl), none);
  EXPECT_EQ(down("KeyV", kCtrlShift), events({"voice"}, true));
  EXPECT_EQ(down("KeyV", kCtrlShift, true), none);   // the keyboard repeats it
  EXPECT_EQ(down("KeyV", kCtrlShift), none);         // a press of a key still held
  EXPECT_EQ(up("ShiftLeft", kCtrlShift), none);       // the modifiers go first
  EXPECT_EQ(up("ControlLeft", kModControl), none);
  EXPECT_EQ(up("KeyV"), events({"voice"}, false));
  EXPECT_EQ(up("KeyV"), none);                        // a release without a press
  EXPECT_EQ(down("KeyV", kCtrlShift), events({"voice"}, true));  // the next press fires again
}

TEST_F(Shortcuts, ModifierKeysAloneNeverFire) {
  for (const auto* code : {"ControlLeft", "ControlRight", "AltLeft", "AltRight", "ShiftLeft", "ShiftRight", "MetaLeft",
                           "MetaRight"}) {
    table.set(code, KeyShortcut{code, 0});
    EXPECT_EQ(down(code), none) << code;
    EXPECT_EQ(up(code), none) << code;
  }
}

TEST_F(Shortcuts, OwnersOfOneShortcutHearItInByteOrderAndTheReleaseGoesToThoseThatHeardThePress) {
  for (const auto* owner : {"b", "\xc3\xa4", "a", "B", "app:voiceOn"}) set(owner, "Alt+1");
  set("other", "Alt+2");
  const std::initializer_list<std::string_view> order = {"B", "a", "app:voiceOn", "b", "\xc3\xa4"};
  EXPECT_EQ(down("Digit1", kModOption), events(order, true));
  // Changed or removed while the key is down: the release still reaches every owner of the press.
  set("a", "Alt+3");
  table.set("b", std::nullopt);
  set("other", "Alt+1");
  EXPECT_EQ(up("Digit1"), events(order, false));
  EXPECT_EQ(down("Digit1", kModOption), events({"B", "app:voiceOn", "other", "\xc3\xa4"}, true));
}

class Listener : public ::testing::Test {
 protected:
  Listener() : app(AppPaths::under(root)) {}
  ~Listener() override { fs::remove_all(root); }

  std::unique_ptr<KeyListener> make_listener(std::chrono::milliseconds start_wait = std::chrono::seconds(3)) {
    return std::make_unique<KeyListener>([this] { return keyboard->make_source(); },
                                         KeyListenerLimits{.start_wait = start_wait});
  }
  std::vector<Json> shortcut_events() const {
    std::vector<Json> out;
    for (const auto& e : app.emitted()) {
      if (e.event == "key-shortcut") out.push_back(e.payload);
    }
    return out;
  }
  static Json shortcut_event(const std::string& owner, bool pressed) { return Json{{"owner", owner}, {"pressed", pressed}}; }

  const fs::path root = fs::temp_directory_path() / ("quavora-key-listener-" + std::to_string(::getpid()));
  testing::FakeApp app;
  std::shared_ptr<FakeKeyboard> keyboard = std::make_shared<FakeKeyboard>();
};

TEST_F(Listener, StartsOnceAndSendsShortcutKeysToThePagesUntilItStops) {
  auto listener = make_listener();
  ASSERT_TRUE(listener->set_shortcut("voice", "CommandOrControl+Shift+V"));
  EXPECT_EQ(listener->status(app), KeyListenerStatus{.available = true});
  EXPECT_EQ(std::ranges::count(running_thread_names(), "quavora-key-listener"), 1);
  EXPECT_EQ(listener->status(app), KeyListenerStatus{.available = true});
  EXPECT_EQ(keyboard->runs(), 1);

  ASSERT_TRUE(keyboard->type("ControlLeft", true));
  ASSERT_TRUE(keyboard->type("KeyV", true, kCtrlShift));
  ASSERT_TRUE(keyboard->type("KeyV", true, kCtrlShift, true));
  ASSERT_TRUE(keyboard->type("KeyV", false, kCtrlShift));
  EXPECT_EQ(shortcut_events(), (std::vector<Json>{shortcut_event("voice", true), shortcut_event("voice", false)}));

  listener.reset();
  EXPECT_EQ(keyboard->listening(), 0);
  EXPECT_EQ(std::ranges::count(running_thread_names(), "quavora-key-listener"), 0);
}

TEST_F(Listener, AFailedStartSaysWhyAndTheNextStatusTriesAgain) {
  const struct {
    FakeKeyboard::Start start;
    std::string failure;
    std::string error;
  } cases[] = {
      {FakeKeyboard::Start::fail, "The X display refused to record key events.",
       "The X display refused to record key events."},
      {FakeKeyboard::Start::hang, "", "The key listener didn't start."},
      {FakeKeyboard::Start::end_silently, "", "The key listener didn't start."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto listener = make_listener(std::chrono::milliseconds(50));
    keyboard->start_as(c.start, c.failure);
    EXPECT_EQ(listener->status(app), KeyListenerStatus{.error = c.error});
    keyboard->start_as(FakeKeyboard::Start::listen);
    EXPECT_EQ(listener->status(app), KeyListenerStatus{.available = true});
    EXPECT_EQ(keyboard->listening(), 1);  // the abandoned start has not begun to listen
  }
}

TEST_F(Listener, TheCommandsAnswerThePagesShapes) {
  Dispatcher dispatcher(app, [this] {
    CommandTable table;
    plug_key_listener_commands(table, std::shared_ptr<KeyListener>(make_listener()));
    return table;
  }());
  const auto call = [&](const std::string& command, const std::string& arguments) {
    auto [request, answer] = page_call(command, arguments);
    EXPECT_TRUE(dispatcher.invoke(request));
    const auto outcome = answer->wait();
    return outcome ? std::get<Json>(*outcome).dump() : "error: " + outcome.error();
  };
  EXPECT_EQ(call("key_listener_status", "{}"), R"({"available":true,"canRequest":false,"restartNeeded":false,"error":null})");
  EXPECT_EQ(call("request_key_listener_access", "{}"), "true");
  EXPECT_EQ(call("set_key_shortcut", R"({"owner":"a","accelerator":"  Ctrl+, "})"), "error: Unsupported shortcut: Ctrl+,");
  EXPECT_EQ(call("set_key_shortcut", R"({"owner":"b","accelerator":"+"})"), "error: Unsupported shortcut: +");
  for (const auto* owner : {"a", "b", "c"}) {
    EXPECT_EQ(call("set_key_shortcut", R"({"owner":")" + std::string(owner) + R"(","accelerator":"Alt+1"})"), "null");
  }
  // A null, absent or blank accelerator removes the owner's shortcut.
  EXPECT_EQ(call("set_key_shortcut", R"({"owner":"a","accelerator":null})"), "null");
  EXPECT_EQ(call("set_key_shortcut", R"({"owner":"b"})"), "null");
  EXPECT_EQ(call("set_key_shortcut", R"({"owner":"c","accelerator":" \t"})"), "null");
  ASSERT_TRUE(keyboard->type("Digit1", true, kModOption));
  EXPECT_TRUE(shortcut_events().empty());
}

TEST_F(Listener, WithoutADisplayTheStatusSaysWhy) {
  KeyListener listener([] { return platform::x11_key_source(":4095"); });
  EXPECT_EQ(key_listener_status_json(listener.status(app)).dump(),
            R"({"available":false,"canRequest":false,"restartNeeded":false,"error":"Shortcut keys need an X display, and \":4095\" cannot be opened."})");
}

}  // namespace
}  // namespace quavora::app
