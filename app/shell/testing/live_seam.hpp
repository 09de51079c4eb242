#pragma once
// The test deployment's seams into a running shell, linked into quavora-live-test only: its
// webviews reach the stand-ins of the product's services through their proxy and accept their
// certificate for the deployment's hosts, and a control server on 127.0.0.1 lets a test harness
// run script in the main window's page and find that window on screen.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "quavora/common/named_thread.hpp"

namespace quavora::app::shell {
class Shell;
}

namespace quavora::app::shell::testing {

// After Shell::build and before the main window loads: every webview request except those to this
// machine goes through `proxy` (an http:// origin), and `certificate_pem` is accepted for each host
// of the context's services.
std::expected<void, std::string> route_webviews_to_test_services(Shell& shell, const std::string& proxy,
                                                                 const std::string& certificate_pem);

// HTTP/1.1 on 127.0.0.1 at a port of the system's choice; every request carries
// "Authorization: Bearer <token>" (else 403), one request per connection:
//   POST /eval    the body is the body of an async function, run in the main window's page:
//                 {"value": its result as JSON} or {"error": what it threw}
//   GET  /window  where the main window is on the screen, and its page area:
//                 {"value": {"window": {"x", "y", "width", "height"}, "page": {...}}}
//   GET  /menu    the popup menu the page opened, as shown (Shell::Impl::shown_menu):
//                 {"value": [texts]}, empty when none is
// Each answers {"error": ...} when it cannot.
class ControlServer {
 public:
  static std::expected<std::unique_ptr<ControlServer>, std::string> start(Shell& shell, std::string token);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  std::uint16_t port() const { return port_; }

  struct State;

 private:
  ControlServer(std::shared_ptr<State> state, std::uint16_t port, NamedThread thread);
  std::shared_ptr<State> state_;
  std::uint16_t port_;
  NamedThread thread_;
};

}  // namespace quavora::app::shell::testing
