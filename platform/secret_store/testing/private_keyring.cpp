#include "private_keyring.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "quavora/testsupport/process.hpp"

namespace quavora::platform::testing {
namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::ProcessSpec;

constexpr const char* kBusLine = "quavora-test-bus=";
constexpr const char* kLoginCollection = "/org/freedesktop/secrets/collection/login";

// Starts the keyring, waits for its name on the bus, reports the address on standard error and
// holds the session open until its standard input closes.
constexpr const char* kKeyringSession =
    "printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 1\n"
    "gdbus wait --session --timeout 20 org.freedesktop.secrets || exit 1\n"
    "echo \"quavora-test-bus=$DBUS_SESSION_BUS_ADDRESS\" >&2\n"
    "exec cat >/dev/null\n";
// The bus alone.
constexpr const char* kBareSession =
    "echo \"quavora-test-bus=$DBUS_SESSION_BUS_ADDRESS\" >&2\n"
    "exec cat >/dev/null\n";

std::unexpected<std::string> failed(GError* error) {
  std::string text = error->message;
  g_error_free(error);
  return std::unexpected(std::move(text));
}

// The Secret Service's name on the bus, held by a connection that drops every call it receives:
// a keyring that never answers. It counts the calls.
class SilentService {
 public:
  static std::expected<std::unique_ptr<SilentService>, std::string> start(const std::string& address) {
    GError* raw = nullptr;
    auto service = std::unique_ptr<SilentService>(new SilentService);
    service->connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw);
    if (service->connection_ == nullptr) return failed(raw);
    g_dbus_connection_set_exit_on_close(service->connection_, FALSE);
    g_dbus_connection_add_filter(service->connection_, &SilentService::drop_calls, service.get(), nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        service->connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10'000,
        nullptr, &raw);
    if (owned == nullptr) return failed(raw);
    g_variant_unref(owned);
    return service;
  }
  ~SilentService() {
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }
  int calls() const { return calls_.load(); }

 private:
  SilentService() = default;
  static GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    static_cast<SilentService*>(self)->calls_.fetch_add(1);
    g_object_unref(message);
    return nullptr;
  }

  GDBusConnection* connection_ = nullptr;
  std::atomic<int> calls_{0};
};

class PrivateKeyring {
 public:
  // With `silent`, the bus gets no keyring daemon but a Secret Service that never answers.
  static std::expected<std::unique_ptr<PrivateKeyring>, std::string> start(bool silent) {
    if (auto missing = private_keyring_missing()) return std::unexpected(std::move(*missing));
    const fs::path root = fs::temp_directory_path() / ("quavora-keyring-" + std::to_string(::getpid()));
    std::error_code error;
    fs::remove_all(root, error);
    fs::create_directories(root / "run", error);
    if (error) return std::unexpected("cannot create " + root.string() + ": " + error.message());
    fs::permissions(root / "run", fs::perms::owner_all, error);

    auto keyring = std::unique_ptr<PrivateKeyring>(new PrivateKeyring(root, silent ? kBareSession : kKeyringSession));
    const auto line = keyring->child_.wait_for_stderr_line(
        [](const std::string& text) { return text.starts_with(kBusLine); }, std::chrono::seconds(30));
    if (!line) return std::unexpected("the private keyring did not start: " + keyring->child_.err());
    const std::string address = line->substr(std::string_view(kBusLine).size());
    if (silent) {
      auto service = SilentService::start(address);
      if (!service) return std::unexpected(service.error());
      keyring->silent_ = std::move(*service);
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    // The bus goes away before this process does: that must not end the process.
    GError* raw = nullptr;
    keyring->bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    if (keyring->bus_ == nullptr) return failed(raw);
    g_dbus_connection_set_exit_on_close(keyring->bus_, FALSE);
    return keyring;
  }

  ~PrivateKeyring() {
    if (bus_ != nullptr) g_object_unref(bus_);
    silent_.reset();
    child_.close_stdin();
    child_.wait(std::chrono::seconds(10));
    std::error_code error;
    fs::remove_all(root_, error);
  }

  // The keyring daemon's own unlock call, with the password in a plain session of this
  // connection (sessions belong to the connection that opened them).
  std::expected<void, std::string> unlock() {
    GError* raw = nullptr;
    GVariant* opened = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE,
        10'000, nullptr, &raw);
    if (opened == nullptr) return failed(raw);
    const gchar* session = nullptr;
    GVariant* output = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    const std::string session_path = session;
    g_variant_unref(output);
    g_variant_unref(opened);
    static constexpr guchar kPassword[] = {'t', 'e', 's', 't'};
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session_path.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, sizeof kPassword, 1), "text/plain");
    GVariant* done = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", kLoginCollection, secret), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &raw);
    if (done == nullptr) return failed(raw);
    g_variant_unref(done);
    return {};
  }

  std::expected<void, std::string> lock() {
    const gchar* collections[] = {kLoginCollection};
    GError* raw = nullptr;
    GVariant* done = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
        g_variant_new("(@ao)", g_variant_new_objv(collections, 1)), nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr,
        &raw);
    if (done == nullptr) return failed(raw);
    g_variant_unref(done);
    return {};
  }

  bool silent() const { return silent_ != nullptr; }
  int silent_calls() const { return silent_ ? silent_->calls() : 0; }

 private:
  PrivateKeyring(fs::path root, const char* session)
      : root_(std::move(root)),
        child_(ProcessSpec{.executable = "/usr/bin/dbus-run-session",
                           .args = {"--", "/bin/sh", "-c", session},
                           .env = environment()}) {}

  std::map<std::string, std::optional<std::string>> environment() const {
    return {{"HOME", root_.string()},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_CACHE_HOME", (root_ / "cache").string()},
            {"XDG_RUNTIME_DIR", (root_ / "run").string()},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt}};
  }

  fs::path root_;
  ChildProcess child_;
  GDBusConnection* bus_ = nullptr;
  std::unique_ptr<SilentService> silent_;
};

std::mutex mutex;
std::unique_ptr<PrivateKeyring> keyring;
std::optional<std::string> start_error;

std::expected<void, std::string> use_bus(bool silent) {
  std::lock_guard lock(mutex);
  if (!keyring && !start_error) {
    auto started = PrivateKeyring::start(silent);
    if (started) {
      keyring = std::move(*started);
    } else {
      start_error = started.error();
    }
  }
  if (start_error) return std::unexpected(*start_error);
  if (keyring->silent() != silent) return std::unexpected("this process already uses another private session bus");
  return {};
}

}  // namespace

std::optional<std::string> private_keyring_missing() {
  for (const char* tool : {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon", "/usr/bin/gdbus"}) {
    if (::access(tool, X_OK) != 0) return std::string(tool) + " is not installed";
  }
  return std::nullopt;
}

std::expected<void, std::string> use_private_keyring() { return use_bus(false); }

std::expected<void, std::string> use_silent_secret_service() { return use_bus(true); }

int silent_secret_service_calls() {
  std::lock_guard lock(mutex);
  return keyring ? keyring->silent_calls() : 0;
}

void stop_private_keyring() {
  std::lock_guard lock(mutex);
  keyring.reset();
  start_error.reset();
}

std::expected<void, std::string> lock_private_keyring() {
  std::lock_guard lock(mutex);
  if (!keyring) return std::unexpected("no private keyring");
  return keyring->lock();
}

std::expected<void, std::string> unlock_private_keyring() {
  std::lock_guard lock(mutex);
  if (!keyring) return std::unexpected("no private keyring");
  return keyring->unlock();
}

}  // namespace quavora::platform::testing
