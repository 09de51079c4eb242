// The event stream of the local control API.
#include "local_api_fixture.hpp"

#include "engine_control/voice_state.hpp"
#include "quavora/platform/audio.hpp"

namespace quavora::app::testing {
namespace {

class EventStreamTest : public LocalApiTest {
 protected:
  // Opens the stream and reads through its first frame.
  int open_stream(std::string& seen) {
    const int fd = connect_to(port);
    send_all(fd, request_text("GET", "/v1/events", {}, "Bearer " + std::string(kKey)));
    reader.emplace(fd);
    seen = reader->next("event: status\ndata: ");
    seen += reader->next("\n\n");
    return fd;
  }
  std::optional<StreamReader> reader;
};

TEST_F(EventStreamTest, FirstFramePublishedEventsKeepAliveAndEnd) {
  store("quavora-selected-voice-id-v1", "voice-1");
  store("quavora-voice-config-v1", R"({"qualityMode":null,"monitorEnabled":true})");
  api().limits.keepalive = std::chrono::seconds(20);
  ASSERT_EQ(start(port), "null");
  std::string seen;
  const int fd = open_stream(seen);
  const json idle = nlohmann::json(engine().published_state.copy());
  EXPECT_EQ(seen,
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/event-stream; charset=utf-8\r\n"
            "Cache-Control: no-cache, no-transform\r\n"
            "Access-Control-Allow-Origin: *\r\n"
            "Connection: keep-alive\r\n"
            "X-Accel-Buffering: no\r\n"
            "\r\n"
            "retry: 2000\n\n"
            "event: status\ndata: " +
                json({{"latencyMs", nullptr},
                      {"message", idle.value("message", json())},
                      {"monitorEnabled", true},
                      {"qualityMode", nullptr},
                      {"startedAt", idle.value("startedAt", json())},
                      {"state", idle.value("state", json())},
                      {"updatedAt", idle.value("updatedAt", json())},
                      {"voiceId", "voice-1"}})
                    .dump() +
                "\n\n");

  publish_api_event("quality", {{"mode", "high-quality"}});
  EXPECT_EQ(reader->next("\n\n"), "event: quality\ndata: {\"mode\":\"high-quality\"}\n\n");

  // A route's event reaches the stream too.
  api().engine.set_audio_devices = [](AppHandle&, const AudioDevicesRequest&) -> std::expected<json, std::string> {
    return json{{"ok", true}};
  };
  EXPECT_EQ(call("PUT", "/v1/quality", R"({"mode":"low-latency"})").code, 200);
  EXPECT_EQ(reader->next("\n\n"), "event: quality\ndata: {\"mode\":\"low-latency\"}\n\n");

  // Settings change: the stream ends at its next wake-up, which is this event's or one already
  // on its way (a busy machine may serve the last one late).
  ASSERT_EQ(start(port, "new-key"), "null");
  publish_api_event("sounds", {{"playing", json::array()}});
  const std::string rest = reader->next();
  EXPECT_TRUE(rest.empty() || rest == "event: sounds\ndata: {\"playing\":[]}\n\n") << rest;
  ::close(fd);
}

TEST_F(EventStreamTest, QuietStreamKeepsAliveAndDefaultsConfiguration) {
  ASSERT_EQ(start(port), "null");
  std::string seen;
  const int fd = open_stream(seen);
  EXPECT_NE(seen.find(R"("monitorEnabled":false,"qualityMode":"adaptive")"), std::string::npos) << seen;
  EXPECT_NE(seen.find(R"("voiceId":null)"), std::string::npos) << seen;
  EXPECT_EQ(reader->next("\n\n"), ": keepalive\n\n");
  EXPECT_EQ(reader->next("\n\n"), ": keepalive\n\n");
  ASSERT_EQ(answer("applyApiSettings", json{{"apiEnabled", false}}), "null");
  // Closed within one keep-alive period.
  const std::string rest = reader->next();
  EXPECT_TRUE(rest.empty() || rest == ": keepalive\n\n") << rest;
  ::close(fd);
}

TEST_F(EventStreamTest, SlowReaderIsDropped) {
  api().limits.keepalive = std::chrono::seconds(20);
  ASSERT_EQ(start(port), "null");
  std::string seen;
  const int fd = open_stream(seen);
  publish_api_event("sounds", {{"playing", json::array()}});  // clears out streams of earlier tests
  ASSERT_EQ(reader->next("\n\n"), "event: sounds\ndata: {\"playing\":[]}\n\n");
  const std::size_t before = api_subscribers().size();
  ASSERT_GE(before, 1u);
  // Large events fill the socket buffers, then the queue of 64, then the subscriber goes.
  const json big = std::string(256 * 1024, 'x');
  int published = 0;
  while (api_subscribers().size() == before && published < 10000) {
    publish_api_event("sounds", {{"n", published++}, {"pad", big}});
  }
  ASSERT_LT(api_subscribers().size(), before);
  // What was queued still arrives, then the connection closes.
  std::string all = reader->next();
  int frames = 0;
  for (std::size_t at = all.find("event: sounds"); at != std::string::npos; at = all.find("event: sounds", at + 1)) {
    ++frames;
  }
  EXPECT_GE(frames, 64);
  EXPECT_LT(frames, published);
  EXPECT_TRUE(all.ends_with("\n\n"));
  ::close(fd);
}

// Engine control's published state, through the wired operations, reaches the stream and the
// routes as one status view.
TEST_F(EventStreamTest, EngineControlStatusReachesStreamAndRoutes) {
  connect_local_api_engine(api().engine);
  engine().audio_host = [] { return std::unexpected(std::string("no audio system")); };
  ASSERT_EQ(start(port), "null");
  std::string seen;
  const int fd = open_stream(seen);
  const auto next_status = [&] {
    reader->next("event: status\ndata: ");
    return json::parse(reader->next("\n\n"));
  };

  publish_engine_state(app, engine(),
                       set_engine_state(engine(), "running", "On", nlohmann::ordered_json{{"estimatedE2eLatencyMs", 84.9}}));
  const json running = next_status();
  EXPECT_EQ(running["state"], "running");
  EXPECT_EQ(running["latencyMs"], 80);
  EXPECT_EQ(running["startedAt"], engine().published_state.copy()["startedAt"]);
  EXPECT_EQ(call("GET", "/v1/status").body,
            json({{"state", "running"}, {"message", "On"}, {"latencyMs", 80}, {"voiceId", nullptr}}));

  // No engine process: the stop answers ok with the idle view; the stream sees both steps.
  const Reply stopped = call("POST", "/v1/stop");
  EXPECT_EQ(stopped.code, 200);
  EXPECT_EQ(stopped.body["ok"], true);
  EXPECT_EQ(stopped.body["status"]["state"], "idle");
  EXPECT_EQ(stopped.body["status"]["latencyMs"], nullptr);
  EXPECT_EQ(next_status()["state"], "stopping");
  const json idle = next_status();
  EXPECT_EQ(idle["state"], "idle");
  EXPECT_EQ(idle["latencyMs"], nullptr);
  EXPECT_EQ(idle, stopped.body["status"]);
  ::close(fd);
}

}  // namespace
}  // namespace quavora::app::testing
