// The update check of this platform: how it orders versions, where it asks, and what it answers
// for the manifest of the product-service stand-ins (tools/product-services, run with Node.js;
// those tests are skipped without it).
#include "desktop/integration/update_check.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/app_version.hpp"
#include "quavora/testsupport/eventually.hpp"
#include "quavora/testsupport/http_client.hpp"
#include "quavora/testsupport/process.hpp"
#include "quavora/testsupport/pulse_server.hpp"

namespace quavora::app {
namespace {

using nlohmann::json;

TEST(ReleaseVersion, OrdersReleasesAfterTheirPreReleasesAndRefusesOtherTexts) {
  const auto order = [](std::string_view a, std::string_view b) {
    return *ReleaseVersion::parse(a) <=> *ReleaseVersion::parse(b);
  };
  EXPECT_EQ(order("2.12.2", "2.12.10"), std::strong_ordering::less);
  EXPECT_EQ(order("3.0.0", "2.99.99"), std::strong_ordering::greater);
  EXPECT_EQ(order("1.0.0-beta", "1.0.0"), std::strong_ordering::less);
  EXPECT_EQ(order("1.0.0-alpha.2", "1.0.0-alpha.10"), std::strong_ordering::less);
  EXPECT_EQ(order("1.0.0-alpha", "1.0.0-alpha.1"), std::strong_ordering::less);
  EXPECT_EQ(order("1.0.0-9", "1.0.0-alpha"), std::strong_ordering::less);
  EXPECT_EQ(order("1.0.0+linux.7", "1.0.0"), std::strong_ordering::equal);
  for (const char* text : {"", "1.2", "1.2.3.4", "01.2.3", "v1.2.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
                           "1.2.-3", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(ReleaseVersion::parse(text)) << text;
  }
}

TEST(UpdateEndpoint, IsTheLinuxManifestBesideTheDeploymentsOne) {
  EXPECT_EQ(linux_update_endpoint("https://cdn.quavora.app/live/update/v2/macos/latest.json"),
            "https://cdn.quavora.app/live/update/v2/linux/latest.json");
  EXPECT_EQ(linux_update_endpoint("https://updates.example.test/latest.json"), "https://updates.example.test/latest.json");
  EXPECT_FALSE(check_for_update("", kAppVersion));
}

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string node = testsupport::find_program("node");
    if (node.empty()) GTEST_SKIP() << "Node.js is not installed; the product-service stand-ins need it.";
    services.emplace(testsupport::ProcessSpec{
        .executable = node, .args = {QUAVORA_SOURCE_DIR "/tools/product-services/main.mjs", "--port", "0"}});
    ASSERT_TRUE(testsupport::eventually(
        [&] { return services->out().find('\n') != std::string::npos || !services->running(); }));
    const std::string out = services->out();
    ASSERT_NE(out.find('\n'), std::string::npos) << services->err();
    const json started = json::parse(out.substr(0, out.find('\n')));
    port = started["port"].get<std::uint16_t>();
    endpoint = started["origin"].get<std::string>() + "/live/update/v2/linux/latest.json";
  }
  void TearDown() override {
    if (!services) return;
    services->close_stdin();  // the stand-ins stop when their input closes
    const auto ended = services->wait(std::chrono::seconds(10));
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->exit_status, 0) << services->err();
  }

  json control(const std::string& method, const std::string& path, const json& body = nullptr) {
    const auto answer = testsupport::http_request(
        port, {.method = method, .target = "/__control/" + path, .body = body.is_null() ? "" : body.dump()});
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return json::parse(answer.body);
  }

  std::optional<testsupport::ChildProcess> services;
  std::uint16_t port = 0;
  std::string endpoint;
};

TEST_F(UpdateCheck, AsksTheLinuxManifestAndAnswersOnlyANewerVersion) {
  control("DELETE", "requests");
  const auto same = check_for_update(endpoint, kAppVersion);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(*same, std::nullopt);
  const json requests = control("GET", "requests");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/live/update/v2/linux/latest.json");

  control("POST", "update", {{"version", "99.0.0"}});
  EXPECT_EQ(check_for_update(endpoint, kAppVersion).value_or(std::nullopt), "99.0.0");
  control("POST", "update", {{"version", "1.0.0"}});
  const auto older = check_for_update(endpoint, kAppVersion);
  ASSERT_TRUE(older) << older.error();
  EXPECT_EQ(*older, std::nullopt);
}

TEST_F(UpdateCheck, FailsWhenTheManifestCannotBeHadOrRead) {
  const auto fails = [&](const json& fault, std::string_view says) {
    control("POST", "faults", fault);
    const auto answer = check_for_update(endpoint, kAppVersion);
    ASSERT_FALSE(answer) << fault.dump();
    EXPECT_TRUE(answer.error().starts_with("The update check failed: ")) << answer.error();
    EXPECT_NE(answer.error().find(says), std::string::npos) << answer.error();
  };
  const std::string path = "/live/update/v2/linux/latest.json";
  fails({{"path", path}, {"kind", "status"}, {"status", 503}, {"times", 1}}, "503");
  fails({{"path", path}, {"kind", "non-json"}, {"times", 1}}, "names no version");
  fails({{"path", path}, {"kind", "status"}, {"status", 200}, {"body", {{"version", "2.x"}}}, {"times", 1}},
        "offered version is unreadable");
  fails({{"path", path}, {"kind", "drop"}, {"times", 1}}, "error sending request");
  // A manifest larger than any manifest is refused, not read to its end.
  fails({{"path", path}, {"kind", "status"}, {"status", 200}, {"body", std::string(70 * 1024, 'x')}, {"times", 1}},
        "The update check failed");
}

}  // namespace
}  // namespace quavora::app
