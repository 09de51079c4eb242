// The backend against the product-service stand-ins (tools/product-services, run with Node.js):
// the voice list they publish, the download link the local API asks for with the identity
// token, and a sample package that the voice-sample download accepts and verifies.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "local_api_fixture.hpp"
#include "quavora/common/sha256.hpp"
#include "quavora/platform/http.hpp"
#include "quavora/testsupport/eventually.hpp"
#include "quavora/testsupport/process.hpp"
#include "services/voice_methods.hpp"

namespace quavora::app::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kProgram = fs::path(QUAVORA_SOURCE_DIR) / "tools/product-services/main.mjs";
const fs::path kFixtures = QUAVORA_FIXTURES_DIR;

// QUAVORA_NODE, else `node` on the PATH; empty when there is none.
std::string node_executable() {
  if (const char* named = std::getenv("QUAVORA_NODE"); named && *named) return named;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / "node";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ProductServicesTest : public LocalApiTest {
 protected:
  void SetUp() override {
    LocalApiTest::SetUp();
    register_voice_methods(*methods);
    const std::string node = node_executable();
    if (node.empty()) GTEST_SKIP() << "Node.js is not installed; the product-service stand-ins need it.";
    services.emplace(testsupport::ProcessSpec{
        .executable = node,
        .args = {kProgram.string(), "--port", "0", "--fixtures", kFixtures.string()},
    });
    ASSERT_TRUE(testsupport::eventually([&] { return services->out().find('\n') != std::string::npos || !services->running(); }));
    const std::string line = services->out();
    ASSERT_NE(line.find('\n'), std::string::npos) << services->err();
    const json started = json::parse(line.substr(0, line.find('\n')));
    origin = started["origin"].get<std::string>();
    token = started["seed"]["idToken"].get<std::string>();
  }
  void TearDown() override {
    if (services) {
      services->close_stdin();  // the stand-ins stop when their input closes
      const auto ended = services->wait(std::chrono::seconds(10));
      ASSERT_TRUE(ended.has_value());
      EXPECT_EQ(ended->exit_status, 0) << services->err();
    }
    LocalApiTest::TearDown();
  }

  json get(const std::string& path) {
    const auto reply = client.send({.url = origin + path, .headers = {{"Authorization", token}}});
    EXPECT_TRUE(reply.has_value()) << reply.error();
    return reply ? json::parse(reply->body) : json();
  }

  std::optional<testsupport::ChildProcess> services;
  std::string origin;
  std::string token;
  http::Client client{http::ClientSettings{.use_system_proxy = false}};
};

TEST_F(ProductServicesTest, ALocalApiVoiceSelectionDownloadsAndVerifiesTheStandInsSample) {
  const json voices = get("/api/v1/realtime/voices?version=v2&distribution=standalone&effects=1&appVersion=2.12.2");
  ASSERT_EQ(voices["status"], "ok");
  json aria;
  for (const auto& voice : voices["data"]) {
    if (voice["id"] == "aria") aria = voice;
  }
  ASSERT_TRUE(aria.is_object()) << voices.dump();
  // The pages' own route to the link answers where the package lies.
  const json link = get("/api/v1/realtime/voices/aria/download?version=v2&distribution=standalone");
  EXPECT_EQ(link, json({{"status", "ok"}, {"data", origin + "/samples/aria"}}));

  // The library as the pages store it; the local API finds the sample missing and downloads it.
  api().product_api_base = origin;
  engine().id_token.replace(token);
  store("quavora-app-store", json{{"state", {{"voiceLibrary", json::array({aria})}}}, {"version", 0}}.dump());
  ASSERT_EQ(start(port), "null");
  const Reply selected = call("POST", "/v1/voice", R"({"id":"aria"})");
  EXPECT_EQ(selected.code, 200);
  EXPECT_EQ(selected.body, json({{"ok", true}}));

  const fs::path stored = *user_data_dir(app.paths()) / "voice-models" / "aria" / "sample.bin";
  const std::string sample = file_text(stored);
  EXPECT_EQ(sample, file_text(kFixtures / "demo" / "reference.wav"));
  Sha256 digest;
  digest.update(sample);
  EXPECT_EQ("sha256:" + digest.hex(), aria["realtime_sample_checksum"].get<std::string>());
  const std::string checked =
      answer("checkVoiceModel", json{{"voiceId", "aria"}, {"expectedChecksum", aria["realtime_sample_checksum"]}});
  EXPECT_NE(checked.find(R"("checksumMatch":true)"), std::string::npos) << checked;

  // A token the identity stand-in never issued gets no link.
  engine().id_token.replace("forged");
  ASSERT_TRUE(fs::remove_all(stored.parent_path()));
  EXPECT_EQ(call("POST", "/v1/voice", R"({"id":"aria"})").body,
            json({{"ok", false}, {"error", "unauthorized"}}));
}

}  // namespace
}  // namespace quavora::app::testing
