// The Secret Service client. Each call runs the asynchronous libsecret operations on a main
// context of its own, so it works from any thread, and a timer on that context cancels a step
// that outlives its limit: the service's answers get the short limit, an unlock (the keyring's
// own prompt, which the user answers) the long one.
#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <utility>

#include "quavora/platform/secret_store.hpp"

namespace quavora::platform {
namespace {

// Items are found by these two attributes under a schema name of our own; neither may change
// once items exist.
const SecretSchema kSchema = {
    "com.quavora.realtime.GenericPassword",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using Error = std::unique_ptr<GError, ErrorFree>;
using Service = std::unique_ptr<SecretService, ObjectUnref>;
using Result = std::unique_ptr<GAsyncResult, ObjectUnref>;

// One call's main context, pushed as the thread's default for the call's lifetime, with the
// cancellable that its timer sets off.
class CallScope {
 public:
  explicit CallScope(std::chrono::milliseconds limit)
      : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
    arm(limit);
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  ~CallScope() {
    // Releasing the call's proxies queues their clean-up on this context: run it before the
    // context goes.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    disarm();
    g_object_unref(cancellable_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  GCancellable* cancellable() const { return cancellable_; }
  bool expired() const { return expired_; }

  // The steps from now on must end within `limit` of now.
  void restart(std::chrono::milliseconds limit) {
    disarm();
    arm(limit);
  }

  // Starts an operation with (cancellable, callback, data) and runs the context until it ends.
  template <class Start>
  Result await(Start&& start) {
    GAsyncResult* result = nullptr;
    start(cancellable_, &CallScope::finished, &result);
    while (result == nullptr) g_main_context_iteration(context_, TRUE);
    return Result(result);
  }

 private:
  void arm(std::chrono::milliseconds limit) {
    timer_ = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(timer_, &CallScope::expire, this, nullptr);
    g_source_attach(timer_, context_);
  }
  void disarm() {
    g_source_destroy(timer_);
    g_source_unref(timer_);
  }
  static gboolean expire(gpointer self) {
    auto* scope = static_cast<CallScope*>(self);
    scope->expired_ = true;
    g_cancellable_cancel(scope->cancellable_);
    return G_SOURCE_REMOVE;
  }
  static void finished(GObject*, GAsyncResult* result, gpointer slot) {
    *static_cast<GAsyncResult**>(slot) = G_ASYNC_RESULT(g_object_ref(result));
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  GSource* timer_ = nullptr;
  bool expired_ = false;
};

SecretError failure(const CallScope& scope, const GError* error, SecretFailure otherwise) {
  if (scope.expired()) return {SecretFailure::timed_out, "the Secret Service did not answer in time"};
  std::string detail = error != nullptr ? error->message : "unknown error";
  if (error == nullptr) return {otherwise, std::move(detail)};
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return {SecretFailure::locked, std::move(detail)};
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT)) {
    return {SecretFailure::timed_out, std::move(detail)};
  }
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_SERVER)) {
    return {SecretFailure::unavailable, std::move(detail)};
  }
  return {otherwise, std::move(detail)};
}

std::expected<Service, SecretError> open_service(CallScope& scope) {
  Result result = scope.await([](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, done, slot);
  });
  GError* raw = nullptr;
  Service service(secret_service_open_finish(result.get(), &raw));
  Error error(raw);
  // Whatever keeps the service from opening (no session bus, no service) means none answers.
  if (!service) return std::unexpected(failure(scope, error.get(), SecretFailure::unavailable));
  return service;
}

std::unique_ptr<GHashTable, TableUnref> attributes(std::string_view service, std::string_view account) {
  const std::string service_text(service);
  const std::string account_text(account);
  return std::unique_ptr<GHashTable, TableUnref>(secret_attributes_build(
      &kSchema, "service", service_text.c_str(), "account", account_text.c_str(), nullptr));
}

// The secret of the first unlocked item whose secret is loaded.
std::optional<std::string> first_secret(GList* items) {
  for (GList* entry = items; entry != nullptr; entry = entry->next) {
    auto* item = static_cast<SecretItem*>(entry->data);
    if (secret_item_get_locked(item)) continue;
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    if (!value) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes, length);
  }
  return std::nullopt;
}

class SessionSecretStore final : public SecretStore {
 public:
  explicit SessionSecretStore(SecretStoreLimits limits) : limits_(limits) {}

  std::expected<std::string, SecretError> find(std::string_view service_name, std::string_view account) override {
    CallScope scope(limits_.call_timeout);
    auto service = open_service(scope);
    if (!service) return std::unexpected(service.error());
    const auto query = attributes(service_name, account);
    // Locked items are listed too, so a locked keyring is never taken for a missing item; they
    // are unlocked below, under the longer limit of a prompt.
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
    Result result = scope.await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
      secret_service_search(service->get(), &kSchema, query.get(), flags, cancellable, done, slot);
    });
    GError* raw = nullptr;
    std::unique_ptr<GList, ItemListFree> items(secret_service_search_finish(service->get(), result.get(), &raw));
    Error error(raw);
    if (error) return std::unexpected(failure(scope, error.get(), SecretFailure::failed));
    if (items == nullptr) return std::unexpected(SecretError{SecretFailure::not_found, "no such item"});
    if (auto secret = first_secret(items.get())) return std::move(*secret);

    scope.restart(limits_.unlock_timeout);
    result = scope.await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
      secret_service_unlock(service->get(), items.get(), cancellable, done, slot);
    });
    GList* unlocked_raw = nullptr;
    raw = nullptr;
    secret_service_unlock_finish(service->get(), result.get(), &unlocked_raw, &raw);
    std::unique_ptr<GList, ItemListFree> unlocked(unlocked_raw);
    error.reset(raw);
    if (error) return std::unexpected(failure(scope, error.get(), SecretFailure::failed));

    scope.restart(limits_.call_timeout);
    for (GList* entry = unlocked.get(); entry != nullptr; entry = entry->next) {
      if (!SECRET_IS_ITEM(entry->data)) continue;
      auto* item = static_cast<SecretItem*>(entry->data);
      result = scope.await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
        secret_item_load_secret(item, cancellable, done, slot);
      });
      raw = nullptr;
      const bool loaded = secret_item_load_secret_finish(item, result.get(), &raw);
      error.reset(raw);
      if (!loaded) return std::unexpected(failure(scope, error.get(), SecretFailure::failed));
      std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
      if (!value) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value.get(), &length);
      return std::string(bytes, length);
    }
    return std::unexpected(SecretError{SecretFailure::locked, "the item is locked and was not unlocked"});
  }

  std::expected<void, SecretError> store(std::string_view service_name, std::string_view account,
                                         std::string_view label, std::string_view secret) override {
    CallScope scope(limits_.call_timeout);
    auto service = open_service(scope);
    if (!service) return std::unexpected(service.error());
    const auto item_attributes = attributes(service_name, account);
    const std::string label_text(label);
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    // Storing may unlock the collection through its prompt.
    scope.restart(limits_.unlock_timeout);
    Result result = scope.await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
      secret_service_store(service->get(), &kSchema, item_attributes.get(), SECRET_COLLECTION_DEFAULT,
                           label_text.c_str(), value.get(), cancellable, done, slot);
    });
    GError* raw = nullptr;
    const bool stored = secret_service_store_finish(service->get(), result.get(), &raw);
    Error error(raw);
    if (!stored) return std::unexpected(failure(scope, error.get(), SecretFailure::failed));
    return {};
  }

 private:
  SecretStoreLimits limits_;
};

}  // namespace

std::unique_ptr<SecretStore> session_secret_store(SecretStoreLimits limits) {
  return std::make_unique<SessionSecretStore>(limits);
}

}  // namespace quavora::platform
