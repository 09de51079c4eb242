#include "desktop/auth/deployment.hpp"

#include <arpa/inet.h>

namespace quavora::app {

Deployment production_deployment() {
  return {.identity = {.scheme = "https",
                       .hosts = {"identitytoolkit.googleapis.com", "securetoken.googleapis.com"},
                       .port = 443}};
}

Deployment loopback_deployment(std::uint16_t identity_port) {
  return {.identity = {.scheme = "http", .hosts = {"127.0.0.1"}, .port = identity_port}};
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr address{};
  const std::string text(host);
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

http::ClientSettings single_call_settings(std::chrono::milliseconds timeout, std::string_view host) {
  return {.user_agent = "",
          .connect_timeout = timeout,
          .request_timeout = timeout,
          .max_redirects = 0,
          .follow_redirects = false,
          .use_system_proxy = !is_loopback_host(host)};
}

}  // namespace quavora::app
