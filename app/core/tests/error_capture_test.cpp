#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <filesystem>
#include <thread>

#include "core/core_commands.hpp"
#include "core/dispatcher.hpp"
#include "core/error_reporter.hpp"
#include "core/testing/fake_app.hpp"

namespace quavora::app {
namespace {

using testing::page_call;

class ErrorCapture : public ::testing::Test {
 protected:
  ErrorCapture() : app(AppPaths::under(std::filesystem::temp_directory_path() / "quavora-capture-test")) {
    auto transport = std::make_unique<RecordingTransport>();
    recorder = transport.get();
    ReporterOptions options{.dsn = *parse_dsn("https://0123456789abcdef0123456789abcdef@reports.example/42"),
                            .release = "quavora-live@2.12.2",
                            .environment = "production",
                            .server_name = "quavora-desktop"};
    app.set_error_reporter(ErrorReporter(std::move(options), std::move(transport)));
    CommandTable table;
    plug_core_commands(table);
    dispatcher.emplace(app, std::move(table));
  }

  void capture(const std::string& payload) {
    auto [call, answer] = page_call("capture_frontend_error", R"({"payload":)" + payload + "}");
    ASSERT_TRUE(dispatcher->invoke(call));
    EXPECT_EQ(std::get<Json>(answer->wait().value()), nullptr);
  }

  testing::FakeApp app;
  RecordingTransport* recorder = nullptr;
  std::optional<Dispatcher> dispatcher;
};

TEST_F(ErrorCapture, EventCarriesTheReportsTagsExtrasAndFingerprint) {
  capture(R"({"message":"Render failed"})");
  capture(R"({"message":"Start failed","code":"engine_timeout"})");
  capture(R"({"message":"Download failed","source":"voice-library","code":"download_failed",)"
          R"("diagnostics":{"attempt":2,"list":[1]},"detail":"could not read /home/ana/voice.wav for ana@example.com",)"
          R"("stack":"at /app/main.js:1","componentStack":"in <App>"})");
  const auto events = recorder->events();
  ASSERT_EQ(events.size(), 3u);

  const auto& plain = events[0];
  EXPECT_EQ(plain.message, "Render failed");
  EXPECT_EQ(plain.level, ReportLevel::error);
  EXPECT_EQ(plain.tags, (std::vector<std::pair<std::string, std::string>>{{"error.source", "react-error-boundary"}}));
  EXPECT_TRUE(plain.fingerprint.empty());
  EXPECT_TRUE(plain.extra.empty());
  EXPECT_EQ(plain.release, "quavora-live@2.12.2");
  EXPECT_EQ(plain.event_id.size(), 32u);

  const auto& coded = events[1];
  ASSERT_NE(coded.tag("error.code"), nullptr);
  EXPECT_EQ(*coded.tag("error.code"), "engine_timeout");
  EXPECT_TRUE(coded.fingerprint.empty());

  const auto& full = events[2];
  EXPECT_EQ(*full.tag("error.source"), "voice-library");
  EXPECT_EQ(full.fingerprint, (std::vector<std::string>{"operational-failure", "voice-library", "download_failed"}));
  EXPECT_EQ(full.extra.dump(),
            R"({"diagnostics":{"attempt":2,"list":[1]},"error_detail":"could not read <path> for <email>",)"
            R"("javascript_stack":"at /app/main.js:1","react_component_stack":"in <App>"})");
}

TEST_F(ErrorCapture, DisabledReportingStillAnswersNull) {
  app.set_error_reporter(ErrorReporter());
  capture(R"({"message":"nobody hears this","code":"x"})");
  auto [call, answer] = page_call("capture_frontend_error", R"({"payload":{"stack":"s"}})");
  ASSERT_TRUE(dispatcher->invoke(call));
  EXPECT_FALSE(answer->wait().has_value());  // a malformed report is still an argument error
}

TEST(ErrorReporter, ScopesHooksAndDsn) {
  auto transport = std::make_unique<RecordingTransport>();
  auto* recorder = transport.get();
  ReporterOptions options{.dsn = *parse_dsn("https://key@reports.example/7")};
  options.before_send.push_back([](ReportEvent event) -> std::optional<ReportEvent> {
    if (!event.user) event.user = ReportUser{};
    if (!event.user->id) event.user->id = "install-id";
    return event;
  });
  options.before_send.push_back([](ReportEvent event) -> std::optional<ReportEvent> {
    if (event.message == "drop me") return std::nullopt;
    return event;
  });
  ErrorReporter reporter(std::move(options), std::move(transport));
  {
    ReportScope panic;
    panic.set_tag("panic.thread", "main");
    const auto guard = ErrorReporter::push_scope(std::move(panic));
    ReportScope local;
    local.set_tag("panic.thread", "override");
    reporter.capture_message("inside", ReportLevel::fatal, local);
    std::thread([&] { reporter.capture_message("other thread", ReportLevel::error); }).join();
  }
  reporter.capture_message("after", ReportLevel::error);
  reporter.capture_message("drop me", ReportLevel::error);
  const auto events = recorder->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(*events[0].tag("panic.thread"), "override");
  EXPECT_EQ(events[1].tag("panic.thread"), nullptr);
  EXPECT_EQ(events[2].tag("panic.thread"), nullptr);
  EXPECT_EQ(events[2].user->id, "install-id");

  const auto dsn = parse_dsn("https://abc@reports.example:8443/base/12");
  ASSERT_TRUE(dsn);
  EXPECT_EQ(dsn->store_url(), "https://reports.example:8443/base/api/12/store/");
  EXPECT_FALSE(parse_dsn("x"));
  EXPECT_FALSE(parse_dsn("https://reports.example/12"));  // no public key
  EXPECT_FALSE(parse_dsn("https://key@reports.example/"));
  EXPECT_FALSE(ErrorReporter().active());
}

// The HTTP transport posts each event from its own thread to the DSN's store endpoint.
TEST(ErrorReporter, HttpTransportPostsToTheDsn) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  std::string request;
  std::thread server([&] {
    asio::ip::tcp::socket socket(io);
    acceptor.accept(socket);
    asio::streambuf buffer;
    asio::read_until(socket, buffer, "\r\n\r\n");
    std::string head(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
    const auto length_at = head.find("Content-Length: ");
    const std::size_t length = std::stoul(head.substr(length_at + 16));
    const std::size_t header_end = head.find("\r\n\r\n") + 4;
    if (buffer.size() < header_end + length) asio::read(socket, buffer, asio::transfer_exactly(header_end + length - buffer.size()));
    request.assign(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
    asio::write(socket, asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}")));
  });
  {
    const auto dsn = parse_dsn("http://pubkey@127.0.0.1:" + std::to_string(port) + "/3");
    ASSERT_TRUE(dsn);
    ErrorReporter reporter(ReporterOptions{.dsn = *dsn, .release = "r"}, http_report_transport(*dsn, "quavora-live/test"));
    ReportScope scope;
    scope.set_tag("error.code", "x");
    reporter.capture_message("over the wire", ReportLevel::error, scope);
    server.join();
    EXPECT_TRUE(reporter.flush(std::chrono::seconds(30)));
  }
  EXPECT_TRUE(request.starts_with("POST /api/3/store/ HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("sentry_key=pubkey"), std::string::npos);
  const auto body = nlohmann::json::parse(request.substr(request.find("\r\n\r\n") + 4));
  EXPECT_EQ(body["message"]["formatted"], "over the wire");
  EXPECT_EQ(body["tags"]["error.code"], "x");
  EXPECT_EQ(body["level"], "error");
}

}  // namespace
}  // namespace quavora::app
