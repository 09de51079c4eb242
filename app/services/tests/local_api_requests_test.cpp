#include <gtest/gtest.h>

#include "services/local_api_requests.hpp"

namespace quavora::app {
namespace {

using nlohmann::json;

struct Case {
  std::string body;
  json expected;  // the record as JSON, or the refusal text as a string
};

template <class Record, class Reader, class View>
void check(const std::vector<Case>& cases, Reader read, View view) {
  for (const auto& c : cases) {
    const std::expected<Record, std::string> record = read(c.body);
    EXPECT_EQ(record ? view(*record) : json(record.error()), c.expected) << c.body;
  }
}

TEST(LocalApiRequests, BodiesReadIntoRecordsOrTheirRefusal) {
  check<QualityBody>({{"{", "Invalid JSON body"},
                      {"[]", "Missing required field: mode"},
                      {R"({"mode":1})", "Missing required field: mode"},
                      {R"({"mode":"fast"})", "Invalid mode. Use adaptive, high-quality, or low-latency."},
                      {R"({"mode":"low-latency","x":1})", "low-latency"}},
                     read_quality_body, [](const QualityBody& r) { return json(r.mode); });
  check<MonitorBody>({{"", "Invalid JSON body"},
                      {R"({"enabled":"true"})", "Missing required field: enabled (boolean)"},
                      {R"({"enabled":false})", false}},
                     read_monitor_body, [](const MonitorBody& r) { return json(r.enabled); });
  check<VoiceBody>({{R"({"id":null})", "Missing required field: id"}, {R"({"id":"v1"})", "v1"}}, read_voice_body,
                   [](const VoiceBody& r) { return json(r.id); });

  std::string emoji_40;  // 80 UTF-16 units
  for (int i = 0; i < 40; ++i) emoji_40 += "\xF0\x9F\x98\x80";
  const auto custom = [](const json& name, const json& audio, const json& image = "absent") {
    json body = {{"name", name}, {"audioPath", audio}};
    if (image != "absent") body["imagePath"] = image;
    return body.dump();
  };
  const std::string bad_name = "Missing or invalid field: name (1 to 80 characters)";
  check<CustomVoiceBody>(
      {{"{", "Invalid JSON body"},
       {custom(emoji_40, "/a.wav"), {emoji_40, "/a.wav", nullptr}},
       {custom("a" + emoji_40, "/a.wav"), bad_name},
       {custom(" \t My \n voice ", "/a.wav", nullptr), {"My voice", "/a.wav", nullptr}},
       {custom(7, "/a.wav"), bad_name},
       {custom(" ", "/a.wav"), bad_name},
       {custom("n", nullptr), "Missing required field: audioPath"},
       {custom("n", 1), "audioPath must be an absolute file path"},
       {custom("n", "a.wav"), "audioPath must be an absolute file path"},
       {custom("n", "/a.wav", "/i.png"), {"n", "/a.wav", "/i.png"}},
       {custom("n", "/a.wav", false), "imagePath must be an absolute file path"}},
      read_custom_voice_body, [](const CustomVoiceBody& r) {
        return json{r.name, r.audio_path, r.image_path ? json(*r.image_path) : json(nullptr)};
      });
}

TEST(LocalApiRequests, StoredSettingsAndSampleAddressReplies) {
  const auto settings = [](const json& config) {
    const StoredVoiceSettings s = read_stored_voice_settings(config);
    return json{s.quality_mode, s.monitor_enabled, s.monitor_device ? json(*s.monitor_device) : json(nullptr)};
  };
  EXPECT_EQ(settings("text"), json({"adaptive", false, nullptr}));
  EXPECT_EQ(settings({{"qualityMode", nullptr}, {"monitorEnabled", "yes"}, {"monitorDevice", 5}, {"lastMonitorDevice", "m"}}),
            json({nullptr, false, "m"}));
  EXPECT_EQ(settings({{"qualityMode", "low-latency"}, {"monitorEnabled", true}, {"monitorDevice", "d"}, {"lastMonitorDevice", "m"}}),
            json({"low-latency", true, "d"}));

  struct Reply {
    int status;
    json body;
    std::string expected;  // the address, or the refusal text after "!"
  };
  const Reply replies[] = {
      {200, {{"status", "ok"}, {"data", {{"url", 1}, {"downloadUrl", "https://d"}}}}, "https://d"},
      {200, {{"status", "ok"}, {"data", "https://a"}, {"url", "https://b"}}, "https://a"},
      {200, {{"status", "ok"}, {"url", "https://b"}}, "https://b"},
      {404, {{"status", "ok"}, {"url", "https://b"}, {"reason", "Gone"}}, "!Gone"},
      {200, {{"status", "failed"}, {"url", "https://b"}, {"error", "Denied"}}, "!Denied"},
      {200, {{"status", "ok"}, {"reason", 5}, {"error", "Denied"}}, "!Failed to get voice sample download URL."},
      {200, json::array(), "!Failed to get voice sample download URL."},
  };
  for (const auto& [status, body, expected] : replies) {
    const auto address = read_sample_address_reply(status, body.dump());
    EXPECT_EQ(address ? *address : "!" + address.error(), expected) << body;
  }
  const auto unreadable = read_sample_address_reply(200, "<html>");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("[json.exception.parse_error")) << unreadable.error();
}

}  // namespace
}  // namespace quavora::app
