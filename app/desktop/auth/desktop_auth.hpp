#pragma once
// Browser sign-in: the broker's page opens in the default browser with a PKCE code request,
// the browser comes back to a one-shot listener on 127.0.0.1, and the code is exchanged at the
// broker for the identity service's custom token.
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/command.hpp"

namespace quavora::app {

class SystemOpener;

struct DesktopAuthLimits {
  // The wait for the browser ends once this much has passed since it was opened.
  std::chrono::milliseconds browser_wait{600'000};
  // How often the run looks at its cancel flag while nothing arrives.
  std::chrono::milliseconds accept_poll{25};
  // A connection's request head, from its accept; and each reply write.
  std::chrono::milliseconds connection_io{2'000};
  // Connections read at once; at the cap the oldest is closed to make room.
  std::size_t max_connections = 64;
  std::chrono::milliseconds exchange_timeout{15'000};
  std::size_t max_request_bytes = 16'384;
  std::size_t max_exchange_reply_bytes = 1 << 20;
};

struct DesktopAuthResult {
  bool ok = false;
  std::optional<std::string> custom_token;
  std::optional<std::string> error;
};

// {"ok", "customToken", "error"}, all present, in this order.
nlohmann::ordered_json desktop_auth_result_json(const DesktopAuthResult& result);

// The PKCE S256 challenge of a code verifier: unpadded base64url of its SHA-256.
std::string code_challenge(std::string_view verifier);

// The broker's page as the attempt asked the browser to open it: the address, which a user can
// also open by hand, and whether the browser opened (else the opener's failure).
struct SignInLink {
  std::string address;
  bool browser_opened = true;
  std::string failure;
};
using SignInLinkSink = std::function<void(const SignInLink&)>;

// One sign-in attempt on the calling thread, from the checks to the exchange. Ends early once
// `cancel` is set. `on_link` hears of the browser address once the browser was asked to open it;
// when the browser could not be opened the attempt still waits for the address to come back
// (opened by hand), within the same wait.
DesktopAuthResult run_desktop_sign_in(const DesktopAuthStartRequest& request, SystemOpener& opener,
                                      const std::atomic<bool>& cancel, const DesktopAuthLimits& limits,
                                      const SignInLinkSink& on_link = {});

// The body of native_desktop_auth_start: at most one sign-in pending in DesktopAuthState, the
// run on the blocking pool. The main page hears of the browser address as the backend event
// "desktopSignInLink" {url, browserOpened}; a browser that did not open is logged.
void start_desktop_auth(Invocation call, const DesktopAuthLimits& limits);

// The pages the browser is shown when it comes back.
std::string_view sign_in_success_page();
std::string_view sign_in_failure_page();

}  // namespace quavora::app
