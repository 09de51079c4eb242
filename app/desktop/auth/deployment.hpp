#pragma once
// Where this build's remote services are. Production values are fixed here; tests point a
// deployment at their loopback fakes.
#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace quavora::app
