#include "context/config.hpp"

#include <gtest/gtest.h>

#include <fstream>
// GCC 12 at -O1 with the sanitizers sees std::regex's automaton states as maybe uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>

#include "context/policy.hpp"

namespace quavora::app::context {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kDeploy = fs::path(QUAVORA_UI_DIR) / "deploy";

json read(const fs::path& file) { return json::parse(std::ifstream(file)); }

ContextConfig load(const std::string& deployment) {
  auto config = load_context_config(kDeploy / "context.json", kDeploy / (deployment + ".json"),
                                    fs::path(QUAVORA_UI_DIR) / "package.json");
  EXPECT_TRUE(config) << config.error();
  return config.value_or(ContextConfig{});
}

std::string render(const std::vector<OwnedDirective>& policy, std::string_view nonce = {}) {
  std::vector<PolicyDirective> views;
  for (const auto& d : policy) views.push_back({d.name, d.sources});
  return render_policy(views, {}, nonce);
}

// The hosts a text names after a scheme: "https://*.cdn.quavora.app" gives "*.cdn.quavora.app".
std::vector<std::string> hosts(const std::string& text) {
  std::vector<std::string> out;
  static const std::regex kAddress(R"((?:https?|wss?)://([^\s;/]+))");
  for (std::sregex_iterator it(text.begin(), text.end(), kAddress), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

TEST(ContextConfig, ProductionAndDevelopmentPoliciesListTheirDirectivesInOrder) {
  const ContextConfig config = load("production");
  const std::string production =
      "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self' blob:; "
      "connect-src 'self' ipc: http://ipc.localhost https://api.quavora.app https://identitytoolkit.googleapis.com "
      "https://securetoken.googleapis.com; "
      "img-src 'self' data: blob: https://cdn.quavora.app https://*.objects.quavora.app https://*.googleusercontent.com; "
      "media-src 'self' data: blob: https://cdn.quavora.app; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
      "object-src 'none'; base-uri 'none'; frame-src 'none'; form-action 'none'";
  EXPECT_EQ(render(config.production_policy), production);
  std::string development = production;
  development.replace(development.find("http://ipc.localhost") + 20, 0, " http://localhost:5123 ws://localhost:5123");
  EXPECT_EQ(render(config.development_policy), development);

  // A response's nonce joins script-src and style-src only.
  const std::string with_nonce = render(config.production_policy, "n0nce");
  EXPECT_NE(with_nonce.find("script-src 'self' 'wasm-unsafe-eval' 'nonce-n0nce';"), std::string::npos);
  EXPECT_NE(with_nonce.find("style-src 'self' 'unsafe-inline' 'nonce-n0nce';"), std::string::npos);
  const std::regex nonce("nonce-");
  EXPECT_EQ(std::distance(std::sregex_iterator(with_nonce.begin(), with_nonce.end(), nonce), std::sregex_iterator()), 2);

  EXPECT_EQ(render(config.meta_policy),
            "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost http://localhost:* http://127.0.0.1:* "
            "ws://localhost:* ws://127.0.0.1:* https://*.quavora.app https://identitytoolkit.googleapis.com "
            "https://securetoken.googleapis.com https://www.googleapis.com https://*.googleapis.com "
            "https://*.firebaseio.com https://*.firebaseapp.com https://*.google-analytics.com "
            "https://*.analytics.google.com https://*.googletagmanager.com https://*.doubleclick.net; "
            "img-src 'self' https: data: blob:; media-src 'self' data: blob: https://cdn.quavora.app; "
            "font-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self' https://www.googletagmanager.com");
  EXPECT_EQ(config.updater_endpoints, std::vector<std::string>{"https://cdn.quavora.app/live/update/v2/macos/latest.json"});
  EXPECT_EQ(config.updater_public_key.size(), 152u);
  EXPECT_EQ(config.deep_link_schemes, std::vector<std::string>{"quavora-live"});
}

TEST(ContextConfig, ProductionNamesNoDevelopmentOrTestHostAndTheTestDeploymentOnlyTestHosts) {
  const ContextConfig production = load("production");
  std::string everything = render(production.production_policy) + " " + render(production.meta_policy);
  for (const auto& endpoint : production.updater_endpoints) everything += " " + endpoint;
  for (const std::string& host : hosts(everything)) {
    EXPECT_FALSE(host.ends_with(".test") || host.find(".test:") != std::string::npos) << host;
    EXPECT_FALSE(host.ends_with(":5123")) << host;
  }
  // The header policy allows no local server at all; the page document's own policy names the
  // local hosts without granting anything the header does not.
  for (const std::string& host : hosts(render(production.production_policy))) {
    EXPECT_TRUE(host == "ipc.localhost" || (host.find("localhost") == std::string::npos && host != "127.0.0.1")) << host;
  }
  EXPECT_NE(render(production.development_policy).find("ws://localhost:5123"), std::string::npos);
  // The backend's hosts of the product's services come from the same description.
  const auto service_hosts = [](const ContextConfig& config) {
    const auto& s = config.services;
    return std::vector{s.api_host, s.cdn_host, s.object_storage_domain, s.identity_sign_in_host, s.identity_token_host};
  };
  EXPECT_EQ(service_hosts(production),
            (std::vector<std::string>{"api.quavora.app", "cdn.quavora.app", "objects.quavora.app",
                                      "identitytoolkit.googleapis.com", "securetoken.googleapis.com"}));

  const ContextConfig test = load("test");
  for (const std::string& host : service_hosts(test)) EXPECT_TRUE(host.ends_with(".test")) << host;
  std::string test_hosts = render(test.production_policy) + " " + render(test.meta_policy);
  for (const auto& endpoint : test.updater_endpoints) test_hosts += " " + endpoint;
  for (const std::string& host : hosts(test_hosts)) {
    const bool local = host == "ipc.localhost" || host == "localhost:*" || host == "127.0.0.1:*";
    EXPECT_TRUE(local || host.ends_with(".test")) << host;
  }
}

TEST(ContextConfig, RefusesValuesThatWouldChangeWhatAPolicySays) {
  const json context = read(kDeploy / "context.json");
  const json deployment = read(kDeploy / "production.json");
  struct Case {
    const char* what;
    std::function<void(json& context, json& deployment)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a host with a scheme", [](json&, json& d) { d["apiHost"] = "https://api.quavora.app"; },
       "apiHost is not a host name"},
      {"a host that ends the directive", [](json&, json& d) { d["cdnHost"] = "cdn.quavora.app; script-src *"; },
       "cdnHost is not a host name"},
      {"an upper-case host", [](json&, json& d) { d["productDomain"] = "Quavora.app"; }, "productDomain is not a host name"},
      {"a missing host", [](json&, json& d) { d["identity"].erase("tokenHost"); }, "identity.tokenHost is missing"},
      {"an empty host list", [](json&, json& d) { d["analytics"]["collectionDomains"] = json::array(); },
       "analytics.collectionDomains must name at least one host"},
      {"an unknown placeholder", [](json& c, json&) { c["metaPolicy"][0][1].push_back("https://{nope}"); },
       "nope is missing"},
      {"a source with a space", [](json& c, json&) { c["headerPolicy"][0][1][0] = "'self' *"; },
       "headerPolicy default-src has an unusable source \"'self' *\""},
      {"a key that is no minisign key", [](json&, json& d) { d["updater"]["publicKey"] = "c2VjcmV0"; },
       "updater.publicKey is not the base64 text of a minisign public key"},
      {"an operation named twice", [](json& c, json&) { c["permissions"]["operations"]["dialog"].push_back("open"); },
       "permissions.operations names dialog.open twice"},
      {"a colour without six digits", [](json& c, json&) { c["window"]["background"] = "#0d0e1"; },
       "window.background must be a colour #rrggbb"},
      {"a size that is no number", [](json& c, json&) { c["window"]["width"] = "1180"; },
       "window.width must be a whole number of points"},
  };
  for (const auto& test : cases) {
    json c = context;
    json d = deployment;
    test.change(c, d);
    const auto config = resolve_context_config(c, d, "2.12.2");
    ASSERT_FALSE(config) << test.what;
    EXPECT_EQ(config.error(), test.error) << test.what;
  }
  EXPECT_EQ(resolve_context_config(context, deployment, "").error(), "the version is empty");
}

}  // namespace
}  // namespace quavora::app::context
