// quavora-live-test: quavora-live built for the test deployment (the test page build and hosts).
// It reaches the product-service stand-ins (tools/product-services started with --proxy) under
// the test hosts' names: QUAVORA_TEST_SERVICES names their loopback origin, which is the proxy of
// the webviews and of the backend's HTTP clients, and whose certificate both trust. With
// QUAVORA_TEST_CONTROL_TOKEN it also serves the control seam of the real-application tests.
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "context/generated_context.hpp"
#include "desktop/auth/deployment.hpp"
#include "quavora/common/log.hpp"
#include "quavora/platform/http.hpp"
#include "shell/app_main.hpp"
#include "shell/testing/live_seam.hpp"

namespace {

using namespace quavora;
using namespace quavora::app;

constexpr std::string_view kUsage =
    "quavora-live-test: QUAVORA_TEST_SERVICES must name the http://127.0.0.1:PORT origin of the product-service "
    "stand-ins started with --proxy";

struct TestServices {
  std::string origin;
  std::string authority_pem;
  std::string certificate_pem;
};

// The stand-ins' certificates, asked from their control route on this machine.
std::expected<TestServices, std::string> test_services(const char* named) {
  if (named == nullptr) return std::unexpected(std::string(kUsage));
  const std::string origin = named;
  const auto url = http::ParsedUrl::parse(origin);
  if (!url || url->scheme() != "http" || !url->host() || !is_loopback_host(*url->host())) {
    return std::unexpected(std::string(kUsage));
  }
  const http::Client client({.connect_timeout = std::chrono::seconds(5),
                             .request_timeout = std::chrono::seconds(10),
                             .use_system_proxy = false});
  const auto answer = client.send({.url = origin + "/__control/tls"});
  if (!answer || answer->status != 200) {
    return std::unexpected("quavora-live-test: the stand-ins at " + origin + " gave no certificates: " +
                           (answer ? http::status_error_text(answer->status) : answer.error()));
  }
  const auto tls = nlohmann::json::parse(answer->body, nullptr, false);
  if (!tls.is_object() || !tls.value("authority", nlohmann::json()).is_string() ||
      !tls.value("certificate", nlohmann::json()).is_string()) {
    return std::unexpected("quavora-live-test: the stand-ins' certificates are unreadable");
  }
  return TestServices{origin, tls["authority"].get<std::string>(), tls["certificate"].get<std::string>()};
}

// Read once and kept from the processes this one starts.
std::optional<std::string> take_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::string kept = value;
  ::unsetenv(name);
  return kept;
}

}  // namespace

int main(int argc, char** argv) {
  const auto services = test_services(std::getenv("QUAVORA_TEST_SERVICES"));
  if (!services) {
    log::raw_line(services.error());
    return 2;
  }
  http::use_test_services({.proxy = services->origin, .authority_pem = services->authority_pem});
  const auto token = take_environment("QUAVORA_TEST_CONTROL_TOKEN");

  // Lives until the process ends inside app_main.
  std::unique_ptr<shell::testing::ControlServer> control;
  const shell::AppHooks hooks{.shell_built = [&](shell::Shell& shell) -> std::expected<void, std::string> {
    if (auto routed = shell::testing::route_webviews_to_test_services(shell, services->origin,
                                                                      services->certificate_pem);
        !routed) {
      return routed;
    }
    if (!token) return {};
    auto started = shell::testing::ControlServer::start(shell, *token);
    if (!started) return std::unexpected(started.error());
    control = std::move(*started);
    log::line("test control on 127.0.0.1:" + std::to_string(control->port()));
    return {};
  }};
  return shell::app_main(argc, argv, context::generate_app_context, hooks);
}
