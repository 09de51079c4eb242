#pragma once
// A private session bus with a keyring daemon for tests: the process's DBUS_SESSION_BUS_ADDRESS
// points at it from the first call on, and the login keyring (password "test") starts unlocked.
// It is started once per process and ends when the process exits or stop_private_keyring() is
// called. Needs dbus-run-session, gnome-keyring-daemon and gdbus.
#include <expected>
#include <optional>
#include <string>

namespace quavora::platform::testing {

// Starts the bus and the keyring on first use; the error says why they cannot run here.
std::expected<void, std::string> use_private_keyring();
// Which program the private keyring needs and this machine lacks, in a sentence; nothing when all
// are installed.
std::optional<std::string> private_keyring_missing();
// Ends them now rather than at the exit (a later use starts new ones); the bus address stays set.
void stop_private_keyring();

// Instead of the keyring: a private session bus on which the Secret Service's name belongs to a
// connection that never answers (a keyring that hangs). A process uses one bus or the other; the
// second kind fails with the reason. The count is of the calls it received so far.
std::expected<void, std::string> use_silent_secret_service();
int silent_secret_service_calls();

// Locks the login keyring, as a desktop does when the screen locks, or unlocks it again with its
// password.
std::expected<void, std::string> lock_private_keyring();
std::expected<void, std::string> unlock_private_keyring();

}  // namespace quavora::platform::testing

// In a test: runs `use`, use_private_keyring() or use_silent_secret_service(), and skips the test
// where a program is missing, or fails it where the bus or the keyring did not start.
#define QUAVORA_USE_KEYRING_SKIP_OR_FAIL(use)                                           \
  do {                                                                                  \
    if (const auto keyring_ready = (use); !keyring_ready) {                             \
      if (::quavora::platform::testing::private_keyring_missing()) {                    \
        GTEST_SKIP() << keyring_ready.error();                                          \
      } else {                                                                          \
        FAIL() << "the private keyring did not start: " << keyring_ready.error();       \
      }                                                                                 \
    }                                                                                   \
  } while (false)
