#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/dispatcher.hpp"
#include "core/testing/fake_app.hpp"
#include "shell/fixture_context.hpp"
#include "shell/measurement_window.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app::shell {
namespace {

namespace fs = std::filesystem;
using app::testing::page_call;

TEST(MeasurementScheme, ServesTheMeasurementWebviewItsDocumentAndScriptsOnly) {
  // A page set that holds whatever is asked for, but "assets/missing.js".
  const auto find_page = [](std::string_view path) -> std::optional<PageFile> {
    if (path == "/assets/missing.js") return std::nullopt;
    return PageFile{"text/javascript; charset=utf-8", "// " + std::string(path)};
  };
  const struct {
    std::string_view label;
    std::string_view path;
    int status;
    std::string_view body;  // for a script
  } cases[] = {
      {"measurement", "/measurement.js", 200, "// /measurement.js"},
      {"measurement", "///measurement.js", 200, "// /measurement.js"},
      {"measurement", "/assets/app-Dx_9.chunk.js", 200, "// /assets/app-Dx_9.chunk.js"},
      {"measurement", "/assets/sub/dir/a.js", 200, "// /assets/sub/dir/a.js"},
      {"measurement", "/assets/missing.js", 404, ""},
      {"measurement", "/assets/../measurement.js", 404, ""},
      {"measurement", "/assets/a..b.js", 404, ""},
      {"measurement", "/assets/a b.js", 404, ""},
      {"measurement", "/assets/a%20b.js", 404, ""},
      {"measurement", "/assets/app.css", 404, ""},
      {"measurement", "/assets/font.woff2", 404, ""},
      {"measurement", "/index.html", 404, ""},
      {"measurement", "/fixture.js", 404, ""},
      {"measurement", "/Measurement.js", 404, ""},
      {"measurement", "/measurement.js/", 404, ""},
      {"main", "/measurement.js", 404, ""},
      {"main", "/", 404, ""},
      {"", "/", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + std::string(c.path));
    const PageResponse response =
        measurement_response(SchemeRequest{std::string(c.label), "measurement://localhost" + std::string(c.path),
                                           std::string(c.path)},
                             find_page);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.content_type, c.status == 200 ? "text/javascript; charset=utf-8" : "text/plain");
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.policy, measurement_policy());
    EXPECT_EQ(response.headers, (std::vector<std::pair<std::string, std::string>>{
                                    {"Permissions-Policy", "microphone=(), camera=(), geolocation=()"},
                                    {"X-Content-Type-Options", "nosniff"}}));
  }
  for (const std::string_view root : {"/", "//", ""}) {
    const PageResponse document = measurement_response(SchemeRequest{"measurement", "", std::string(root)}, find_page);
    EXPECT_EQ(document.status, 200);
    EXPECT_EQ(document.content_type, "text/html");
    EXPECT_EQ(document.body.size(), 155u);
    EXPECT_NE(document.body.find(R"(<script type="module" src="/measurement.js"></script>)"), std::string::npos);
  }

  const std::string policy = measurement_policy();
  EXPECT_TRUE(policy.starts_with("default-src 'none'; script-src 'self' https://www.googletagmanager.com; ")) << policy;
  for (const auto* directive : {"style-src 'none'", "object-src 'none'", "base-uri 'none'", "frame-src 'none'",
                                "form-action 'none'", "img-src https://*.google-analytics.com"}) {
    EXPECT_NE(policy.find(directive), std::string::npos) << directive;
  }
  EXPECT_EQ(policy.find("'unsafe"), std::string::npos);
}

class MeasurementStart : public ::testing::Test {
 protected:
  MeasurementStart()
      : app(AppPaths::under(root)), dispatcher(app, [this] {
          CommandTable table;
          plug_measurement_commands(table, [this](const WebviewSpec& spec) -> std::expected<void, std::string> {
            opened.push_back(spec);
            if (open_error) return std::unexpected(*open_error);
            window = app.add_window(spec.label);
            return {};
          });
          return table;
        }()) {}
  ~MeasurementStart() override { quavora::testsupport::remove_tree(root); }

  // Starts with the bootstrap and runs the main thread's work until the call is answered.
  Outcome start(std::string_view client_id, std::string_view app_version = "2.12.2") {
    const Json bootstrap = {{"clientId", client_id}, {"sessionId", 42}, {"appVersion", app_version},
                            {"platform", "mac"},      {"development", true}};
    auto [request, answer] = page_call("desktop_measurement_start", Json{{"bootstrap", bootstrap}}.dump());
    EXPECT_TRUE(dispatcher.invoke(request));
    for (int i = 0; i < 10'000 && !answer->answered(); ++i) {
      if (app.drain_main() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return answer->wait();
  }
  static Outcome failed(std::string text) { return std::unexpected(std::move(text)); }
  static Outcome null() { return Answer(Json(nullptr)); }

  const fs::path root = fs::temp_directory_path() / ("quavora-measurement-" + std::to_string(::getpid()));
  app::testing::FakeApp app;
  Dispatcher dispatcher;
  std::vector<WebviewSpec> opened;
  std::optional<std::string> open_error;
  std::shared_ptr<app::testing::FakeWindow> window;
};

TEST_F(MeasurementStart, OpensTheHiddenWindowOnceWithTheBootstrapAsThePlatformReportsIt) {
  const std::string client(80, 'c');
  EXPECT_EQ(start(client), null());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].label, "measurement");
  EXPECT_EQ(opened[0].url, "measurement://localhost/");
  EXPECT_EQ(opened[0].title, "Measurement");
  EXPECT_FALSE(opened[0].visible);
  EXPECT_EQ(opened[0].init_script, R"(window.__MEASUREMENT_BOOTSTRAP__ = {"clientId":")" + client +
                                       R"(","sessionId":42,"appVersion":"2.12.2","platform":"linux","development":false};)");

  // Later starts, even with a bootstrap that would be refused, ask the page to resynchronise.
  EXPECT_EQ(start(std::string(81, 'c')), null());
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(window->scripts(), std::vector<std::string>{"window.__resyncMeasurement?.();"});
  window->fail_scripts("The page process has ended.");
  EXPECT_EQ(start(client), failed("The page process has ended."));
}

TEST_F(MeasurementStart, RefusesLongBootstrapTextsAndPassesOnTheShellsFailure) {
  EXPECT_EQ(start(std::string(81, 'c')), failed("Invalid measurement configuration"));
  EXPECT_EQ(start("c", std::string(41, '1')), failed("Invalid measurement configuration"));
  EXPECT_TRUE(opened.empty());
  open_error = "A window labelled measurement is open already.";
  EXPECT_EQ(start("c", std::string(40, '1')), failed("A window labelled measurement is open already."));
  EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
}  // namespace quavora::app::shell
