#include "quavora/platform/secret_store_fake.hpp"

namespace quavora::platform {

std::expected<std::string, SecretError> FakeSecretStore::find(std::string_view service, std::string_view account) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    ++finds_;
    hook = on_find_;
  }
  if (hook) hook();
  std::lock_guard lock(mutex_);
  if (find_error_) return std::unexpected(*find_error_);
  const auto item = items_.find({std::string(service), std::string(account)});
  if (item == items_.end()) return std::unexpected(SecretError{SecretFailure::not_found, "no such item"});
  return item->second;
}

std::expected<void, SecretError> FakeSecretStore::store(std::string_view service, std::string_view account,
                                                        std::string_view, std::string_view secret) {
  std::lock_guard lock(mutex_);
  ++stores_;
  if (store_error_) return std::unexpected(*store_error_);
  items_[{std::string(service), std::string(account)}] = std::string(secret);
  return {};
}

void FakeSecretStore::put(std::string service, std::string account, std::string secret) {
  std::lock_guard lock(mutex_);
  items_[{std::move(service), std::move(account)}] = std::move(secret);
}

std::optional<std::string> FakeSecretStore::secret(const std::string& service, const std::string& account) const {
  std::lock_guard lock(mutex_);
  const auto item = items_.find({service, account});
  if (item == items_.end()) return std::nullopt;
  return item->second;
}

void FakeSecretStore::fail_find(std::optional<SecretError> error) {
  std::lock_guard lock(mutex_);
  find_error_ = std::move(error);
}

void FakeSecretStore::fail_store(std::optional<SecretError> error) {
  std::lock_guard lock(mutex_);
  store_error_ = std::move(error);
}

void FakeSecretStore::on_find(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  on_find_ = std::move(hook);
}

int FakeSecretStore::finds() const {
  std::lock_guard lock(mutex_);
  return finds_;
}

int FakeSecretStore::stores() const {
  std::lock_guard lock(mutex_);
  return stores_;
}

}  // namespace quavora::platform
