#pragma once
// Global key shortcuts. The pages give each owner an accelerator with set_key_shortcut; the key
// listener thread ("quavora-key-listener", started by the first key_listener_status) watches the
// keyboard through platform/key_source and sends the event "key-shortcut" {owner, pressed} to
// the pages when a shortcut's key goes down and when it comes up again.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_table.hpp"
#include "quavora/common/named_thread.hpp"
#include "quavora/platform/key_source.hpp"

namespace quavora::app {

class AppHandle;

// What the accelerator words "CmdOrCtrl", "CommandOrControl" and their kin stand for: Control on
// Linux desktops, Command on macOS.
enum class CommandOrControl { control, command };
#ifdef __APPLE__
inline constexpr CommandOrControl kPlatformCommandOrControl = CommandOrControl::command;
#else
inline constexpr CommandOrControl kPlatformCommandOrControl = CommandOrControl::control;
#endif

struct KeyShortcut {
  std::string key;              // a key's code name ("KeyV"), compared with its letter case
  std::uint8_t modifiers = 0;   // platform::kMod* flags
  bool operator==(const KeyShortcut&) const = default;
};

// "CommandOrControl+Shift+V" as a shortcut: modifier words (any letter case), one key part (a
// letter, a digit or a key's code name); parts are split at "+" and trimmed. None when it
// cannot be used.
std::optional<KeyShortcut> parse_accelerator(std::string_view accelerator,
                                             CommandOrControl words = kPlatformCommandOrControl);

struct KeyShortcutEvent {
  std::string owner;
  bool pressed = false;
  bool operator==(const KeyShortcutEvent&) const = default;
};

// The owners' shortcuts, the keys held now and, per held key, the owners its press reached.
class ShortcutTable {
 public:
  // Sets the owner's shortcut, or removes it with none. A key held now still comes up to the
  // owners its press reached.
  void set(const std::string& owner, std::optional<KeyShortcut> shortcut);
  // The events one key event makes, in order: a press reaches the owners of exactly that key
  // and those modifiers, sorted by owner; the release reaches the same owners. Repeats, keys
  // without a name and the modifier keys themselves make none.
  std::vector<KeyShortcutEvent> on_key(const platform::KeyEvent& event);

 private:
  std::mutex mutex_;
  std::map<std::string, KeyShortcut> shortcuts_;
  std::set<std::string, std::less<>> held_;
  std::map<std::string, std::vector<std::string>, std::less<>> pressed_;
};

struct KeyListenerStatus {
  bool available = false;       // the listener runs and reports shortcuts
  bool can_request = false;     // asking the user for access makes sense
  bool restart_needed = false;  // access is granted, but only a restart lets the listener run
  std::optional<std::string> error;
  bool operator==(const KeyListenerStatus&) const = default;
};

// {available, canRequest, restartNeeded, error} in this order.
nlohmann::ordered_json key_listener_status_json(const KeyListenerStatus& status);

struct KeyListenerLimits {
  // How long a status call waits for the listener thread to report its start.
  std::chrono::milliseconds start_wait{3000};
};

class KeyListener {
 public:
  using SourceFactory = std::function<std::unique_ptr<platform::KeySource>()>;

  explicit KeyListener(SourceFactory make_source, KeyListenerLimits limits = {},
                       CommandOrControl words = kPlatformCommandOrControl);
  KeyListener(const KeyListener&) = delete;
  KeyListener& operator=(const KeyListener&) = delete;
  // Stops the listener and joins its thread. `app` of the status calls must outlive it.
  ~KeyListener();

  // The first call keeps `app` for the events. Starts the listener unless it runs; a failed
  // start is tried again by the next call.
  KeyListenerStatus status(AppHandle& app);
  // Sets the owner's shortcut; a blank or absent accelerator removes it. The error is
  // "Unsupported shortcut: " and the trimmed accelerator.
  std::expected<void, std::string> set_shortcut(const std::string& owner, const std::optional<std::string>& accelerator);

 private:
  struct Shared;
  struct Attempt;
  std::optional<std::string> start_locked();

  SourceFactory make_source_;
  KeyListenerLimits limits_;
  CommandOrControl words_;
  std::shared_ptr<Shared> shared_;  // the listener thread holds it too
  std::atomic<bool> started_{false};
  std::mutex start_mutex_;
  // The running listener; guarded by start_mutex_.
  std::shared_ptr<platform::KeySource> source_;
  NamedThread thread_;
};

// key_listener_status, request_key_listener_access and set_key_shortcut over `listener`.
void plug_key_listener_commands(CommandTable& table, std::shared_ptr<KeyListener> listener);

}  // namespace quavora::app
