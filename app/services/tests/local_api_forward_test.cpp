// Local-API requests that the pages answer.
#include <fstream>
#include <mutex>
#include <thread>

#include "local_api_fixture.hpp"

namespace quavora::app::testing {
namespace {

class ForwardTest : public LocalApiTest {
 protected:
  void SetUp() override {
    LocalApiTest::SetUp();
    ASSERT_EQ(start(port), "null");
    engine().id_token.replace("token");
    store("quavora-app-store",
          R"({"state":{"voiceLibrary":["bare",{"id":"c1","name":"Mine","isCustom":true,"image":"https://i/c1.webp"},
              {"id":"c2","isCustom":true,"image":""},{"id":"v1","name":"Stock"}]}})");
    audio = root / "voice sample.wav";
    std::ofstream(audio) << "RIFFdata";
  }

  // The pages: every forwarded payload is recorded; `answer` makes the reply.
  void pages(std::function<std::optional<json>(const json& payload)> answer) {
    app.listen("native-backend-event", [this, answer = std::move(answer)](const AppHandle::Json& envelope) {
      if (envelope["event"] != "customVoiceApiRequest" && envelope["event"] != "soundApiRequest") return;
      const json payload = json(envelope["payload"]);
      {
        std::lock_guard lock(mutex);
        seen.push_back(json(envelope));
        auto pending = lock_pending_api_requests();
        const auto entry = pending.table.find(payload["requestId"].get<std::string>());
        if (entry != pending.table.end()) {
          for (const auto& [kind, bytes] : entry->second.files) files[kind] = std::string(bytes.begin(), bytes.end());
        }
      }
      if (auto reply = answer(payload)) accept_page_reply(*reply);
    });
  }
  std::vector<json> events() {
    std::lock_guard lock(mutex);
    return seen;
  }

  std::filesystem::path audio;
  std::mutex mutex;
  std::vector<json> seen;
  std::map<std::string, std::string> files;
};

json reply_for(const json& payload, json status, std::optional<json> body) {
  json reply = {{"requestId", payload["requestId"]}, {"status", std::move(status)}};
  if (body) reply["body"] = *body;
  return reply;
}

TEST_F(ForwardTest, RepliesBecomeTheAnswer) {
  pages([](const json& payload) -> std::optional<json> {
    const std::string action = payload["action"];
    if (action == "list") return reply_for(payload, 201, json{{"ok", true}});
    if (action == "stop") return reply_for(payload, 2.5, json{{"why", "fraction"}});
    if (action == "play" && payload["padId"] == "stop") {
      // Only the first reply counts.
      accept_page_reply(reply_for(payload, 200, std::nullopt));
      return reply_for(payload, 409, json{{"late", true}});
    }
    return reply_for(payload, "200", std::nullopt);
  });
  const Reply listed = call("GET", "/v1/sounds");
  EXPECT_EQ(listed.status_line, "HTTP/1.1 201 Internal Server Error");
  EXPECT_EQ(listed.body, json({{"ok", true}}));
  EXPECT_EQ(call("POST", "/v1/sounds/stop").code, 500);
  const Reply played = call("POST", "/v1/sounds/stop/play");
  EXPECT_EQ(played.code, 200);
  EXPECT_EQ(played.body, json::object());
  EXPECT_EQ(call("POST", "/v1/sounds/p%201/play").code, 500);

  const auto sent = events();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0]["event"], "soundApiRequest");
  EXPECT_EQ(sent[3]["payload"]["padId"], "p%201");
  EXPECT_EQ(sent[3]["payload"]["requestId"].get<std::string>().size(), 36u);
  EXPECT_NE(sent[3]["payload"]["requestId"], sent[2]["payload"]["requestId"]);
  auto pending = lock_pending_api_requests();
  EXPECT_TRUE(pending.table.empty());
}

TEST_F(ForwardTest, SilentOrUnreachablePagesTimeOut) {
  const json timed_out = {{"ok", false}, {"error", "The desktop app did not respond in time. Keep it open and signed in."}};
  Reply reply = call("GET", "/v1/sounds");
  EXPECT_EQ(reply.status_line, "HTTP/1.1 504 Gateway Timeout");
  EXPECT_EQ(reply.body, timed_out);
  api().limits.page_reply_wait = std::chrono::minutes(5);
  app.fail_emits("no page");
  EXPECT_EQ(call("DELETE", "/v1/custom-voices/c1").body, timed_out);  // at once, not after the wait
}

TEST_F(ForwardTest, CreationHandsOverFilesAndChecksItsInput) {
  pages([](const json& payload) { return reply_for(payload, 200, json{{"ok", true}}); });
  const std::string image = (root / "face.png").string();
  std::ofstream(image) << "PNG";
  const Reply created = call(
      "POST", "/v1/custom-voices",
      json({{"name", "  My \t  voice "}, {"audioPath", audio.string()}, {"imagePath", image}}).dump());
  EXPECT_EQ(created.code, 200);
  ASSERT_EQ(events().size(), 1u);
  json payload = events()[0]["payload"];
  payload.erase("requestId");
  EXPECT_EQ(payload, json({{"action", "create"}, {"name", "My voice"}, {"audioFileName", "voice sample.wav"},
                           {"hasImage", true}}));
  EXPECT_EQ(files, (std::map<std::string, std::string>{{"audio", "RIFFdata"}, {"image", "PNG"}}));

  std::string emoji_80;
  for (int i = 0; i < 80; ++i) emoji_80 += "\xF0\x9F\x98\x80";
  const std::string a = audio.string();
  struct Case {
    json body;
    int code;
    std::string error;
  };
  const Case cases[] = {
      {json({{"name", emoji_80}, {"audioPath", a}}), 400, "Missing or invalid field: name (1 to 80 characters)"},
      {json({{"name", " \t "}, {"audioPath", a}}), 400, "Missing or invalid field: name (1 to 80 characters)"},
      {json({{"name", "n"}}), 400, "Missing required field: audioPath"},
      {json({{"name", "n"}, {"audioPath", "rel.wav"}}), 400, "audioPath must be an absolute file path"},
      {json({{"name", "n"}, {"audioPath", a}, {"imagePath", ""}}), 400, "imagePath must be an absolute file path"},
      {json({{"name", "n"}, {"audioPath", root.string()}}), 400, "audioPath was not found: " + root.string()},
      {json({{"name", "n"}, {"audioPath", a}, {"imagePath", "/no/such.png"}}), 400,
       "imagePath was not found: /no/such.png"},
      // Read up to the NUL, these would name the existing file.
      {json({{"name", "n"}, {"audioPath", a + std::string(1, '\0') + ".wav"}}), 400,
       "audioPath must be an absolute file path"},
      {json({{"name", "n"}, {"audioPath", a}, {"imagePath", image + std::string(1, '\0') + ".png"}}), 400,
       "imagePath must be an absolute file path"},
      {json({{"name", "n" + std::string(1, '\0') + "x"}, {"audioPath", a}}), 400,
       "Missing or invalid field: name (1 to 80 characters)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("POST", "/v1/custom-voices", c.body.dump()).body, json({{"ok", false}, {"error", c.error}}))
        << c.body;
  }
  EXPECT_EQ(call("POST", "/v1/custom-voices", "{").body, json({{"ok", false}, {"error", "Invalid JSON body"}}));
  engine().id_token.replace(std::nullopt);
  const Reply signed_out = call("POST", "/v1/custom-voices", json({{"name", "n"}, {"audioPath", a}}).dump());
  EXPECT_EQ(signed_out.code, 503);
  EXPECT_EQ(events().size(), 1u) << "refused requests reach no page";
}

TEST_F(ForwardTest, AudioSizeLimit) {
  api().limits.audio_file_limit = 1048576;
  std::filesystem::resize_file(audio, 1048576);
  pages([](const json& payload) { return reply_for(payload, 200, json{{"ok", true}}); });
  EXPECT_EQ(call("POST", "/v1/custom-voices", json({{"name", "n"}, {"audioPath", audio.string()}}).dump()).code, 200);
  std::filesystem::resize_file(audio, 1048577);
  EXPECT_EQ(call("POST", "/v1/custom-voices", json({{"name", "n"}, {"audioPath", audio.string()}}).dump()).body,
            json({{"ok", false}, {"error", "audioPath is larger than 1 MB"}}));
}

TEST_F(ForwardTest, CreationsAreSerialised) {
  api().limits.page_create_wait = std::chrono::seconds(20);
  pages([](const json&) { return std::nullopt; });  // the test answers
  const std::string body = json({{"name", "n"}, {"audioPath", audio.string()}}).dump();
  auto first = std::async(std::launch::async, [&] { return call("POST", "/v1/custom-voices", body); });
  auto second = std::async(std::launch::async, [&] { return call("POST", "/v1/custom-voices", body); });
  ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
  // The second creation is waiting for the lock, not for the pages.
  ASSERT_TRUE(eventually([&] { return api().open_connections.load() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(events().size(), 1u);
  accept_page_reply(reply_for(events()[0]["payload"], 200, json{{"n", 1}}));
  ASSERT_TRUE(eventually([&] { return events().size() == 2; }));
  accept_page_reply(reply_for(events()[1]["payload"], 200, json{{"n", 2}}));
  std::set<int> answered = {first.get().body["n"].get<int>(), second.get().body["n"].get<int>()};
  EXPECT_EQ(answered, (std::set<int>{1, 2}));
}

TEST_F(ForwardTest, CustomVoiceListAndDeletion) {
  const Reply listed = call("GET", "/v1/custom-voices");
  EXPECT_EQ(listed.body, json::parse(R"({"voices":[{"id":"c1","imageUrl":"https://i/c1.webp","name":"Mine"},
                                                    {"id":"c2","imageUrl":null,"name":null}]})"));
  EXPECT_EQ(call("DELETE", "/v1/custom-voices/v1").body,
            json({{"ok", false}, {"error", "Custom voice \"v1\" not found."}}));
  EXPECT_EQ(call("DELETE", "/v1/custom-voices/").body,
            json({{"ok", false}, {"error", "Custom voice \"\" not found."}}));
  pages([](const json& payload) { return reply_for(payload, 200, json{{"deleted", payload["voiceId"]}}); });
  EXPECT_EQ(call("DELETE", "/v1/custom-voices/c2").body, json({{"deleted", "c2"}}));
}

}  // namespace
}  // namespace quavora::app::testing
