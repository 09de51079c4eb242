#pragma once
// An in-memory secret store for tests: items by service and account, failures on demand, and a
// hook that runs inside every lookup.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "quavora/platform/secret_store.hpp"

namespace quavora::platform {

class FakeSecretStore final : public SecretStore {
 public:
  std::expected<std::string, SecretError> find(std::string_view service, std::string_view account) override;
  std::expected<void, SecretError> store(std::string_view service, std::string_view account, std::string_view label,
                                         std::string_view secret) override;

  // Test controls. A set failure answers every later call of that kind until cleared.
  void put(std::string service, std::string account, std::string secret);
  std::optional<std::string> secret(const std::string& service, const std::string& account) const;
  void fail_find(std::optional<SecretError> error);
  void fail_store(std::optional<SecretError> error);
  // Runs at the start of every find, outside the store's lock.
  void on_find(std::function<void()> hook);
  int finds() const;
  int stores() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::optional<SecretError> find_error_;
  std::optional<SecretError> store_error_;
  std::function<void()> on_find_;
  int finds_ = 0;
  int stores_ = 0;
};

}  // namespace quavora::platform
