#include "desktop/auth/deployment.hpp"

namespace quavora::app {

Deployment production_deployment() {
  return {.identity = {.scheme = "https",
                       .hosts = {"identitytoolkit.googleapis.com", "securetoken.googleapis.com"},
                       .port = 443}};
}

Deployment loopback_deployment(std::uint16_t identity_port) {
  return {.identity = {.scheme = "http", .hosts = {"127.0.0.1"}, .port = identity_port}};
}

}  // namespace quavora::app
