#pragma once
// The user's secret store: small secrets kept by the desktop session under a service and an
// account name. On Linux it is the Secret Service of the session bus (the login keyring),
// reached in process over D-Bus, so a secret never travels in a command line.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quavora::platform {

enum class SecretFailure {
  not_found,    // the store answered and holds no such item
  locked,       // the item or its collection is locked and was not unlocked
  unavailable,  // no secret store answers on this session
  timed_out,    // the store did not answer within the limit
  failed,       // any other refusal or error
};

struct SecretError {
  SecretFailure kind = SecretFailure::failed;
  std::string detail;  // what went wrong, for the log; never holds a secret
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret of the item with this service and account. `not_found` only when the store gave
  // a definite answer; every other failure means the item may exist.
  virtual std::expected<std::string, SecretError> find(std::string_view service, std::string_view account) = 0;
  // Creates the item, or replaces the secret of an existing one.
  virtual std::expected<void, SecretError> store(std::string_view service, std::string_view account,
                                                 std::string_view label, std::string_view secret) = 0;
};

struct SecretStoreLimits {
  // The longest the service may take to answer: a read the user waits on gives up after it.
  std::chrono::milliseconds call_timeout{5'000};
  // The longest an unlock may take, the keyring's own prompt (which the user answers) included.
  std::chrono::milliseconds unlock_timeout{60'000};
};

// The Secret Service of the session bus. Locked items are unlocked through the service's own
// prompt; a refused prompt answers `locked`, a service silent beyond its limit `timed_out`.
std::unique_ptr<SecretStore> session_secret_store(SecretStoreLimits limits = {});

}  // namespace quavora::platform
