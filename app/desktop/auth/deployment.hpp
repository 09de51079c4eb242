#pragma once
// Where this build's remote services are. Production values are fixed here; tests point a
// deployment at their loopback fakes.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quavora/platform/http.hpp"

namespace quavora::app {

// The identity service's REST endpoints the request proxy may reach.
struct IdentityEndpoints {
  std::string scheme;
  std::vector<std::string> hosts;  // lower case, compared exactly
  std::uint16_t port = 0;          // the one port allowed, named or implied by the scheme
};

struct Deployment {
  IdentityEndpoints identity;
};

Deployment production_deployment();

// The identity endpoints at http://127.0.0.1:<port> (tests' fake identity service).
Deployment loopback_deployment(std::uint16_t identity_port);

// A host of this machine (127.0.0.0/8, [::1] or "localhost"), as tests' fakes and development
// servers use: reached without a proxy, and the only hosts plain http may carry secrets to.
bool is_loopback_host(std::string_view host);

// A client for one call to `host`: `timeout` bounds the whole exchange, a redirect answer comes
// back as it is, and a host of this machine is reached without a proxy.
http::ClientSettings single_call_settings(std::chrono::milliseconds timeout, std::string_view host);

}  // namespace quavora::app
