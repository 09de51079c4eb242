// POST /product/reference and /reference on the real engine with fixture models.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quavora/testsupport/http_client.hpp"
#include "quavora/testsupport/temp_dir.hpp"
#include "quavora/tools/fixture_models.hpp"
#include "support/engine_process.hpp"

namespace quavora::engine::reference_routes_test {
namespace {

using nlohmann::json;
using testing::EngineProcess;
using testsupport::HttpRequest;
using testsupport::HttpResult;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kToken = "reference-token";
constexpr const char* kLogPrefix = "[ostrel-engine] conditioned reference and warmed FP32 stream graph in ";

std::string le16(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(v) + le16(v >> 16); }

// A WAV of interleaved samples: 16-bit integer PCM, or 32-bit float.
std::string wav(const std::vector<float>& samples, std::uint32_t rate = 16'000, std::uint16_t channels = 1,
                bool float32 = true) {
  std::string data;
  for (const float s : samples) {
    data += float32 ? le32(std::bit_cast<std::uint32_t>(s))
                    : le16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(s * 32767.0f))));
  }
  const std::uint32_t bytes = float32 ? 4 : 2;
  const std::string fmt = le16(float32 ? 3 : 1) + le16(channels) + le32(rate) + le32(rate * channels * bytes) +
                          le16(channels * bytes) + le16(bytes * 8);
  return "RIFF" + le32(static_cast<std::uint32_t>(36 + data.size())) + "WAVEfmt " + le32(16) + fmt + "data" +
         le32(static_cast<std::uint32_t>(data.size())) + data;
}

std::vector<float> voice(double seconds, std::uint32_t seed = 1) {
  return tools::synthesize_voice({.seconds = seconds, .seed = seed});
}

std::vector<float> hiss(std::size_t n, float amplitude, std::uint32_t seed = 1) {
  std::vector<float> out(n);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& v : out) {
    state = state * 1664525u + 1013904223u;
    v = amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
  }
  return out;
}

std::vector<float> concat(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

HttpRequest upload(std::string target, std::string body, Headers headers, bool auth = true) {
  HttpRequest req{.method = "POST", .target = std::move(target), .body = std::move(body)};
  if (auth) req.headers.emplace_back("Authorization", std::string("Bearer ") + kToken);
  for (auto& h : headers) req.headers.push_back(std::move(h));
  return req;
}

std::string detail(std::string_view text) { return json{{"detail", text}}.dump(); }

// The engine's "conditioned reference" lines so far.
std::vector<std::string> conditioning_lines(EngineProcess& engine) {
  std::vector<std::string> lines;
  const std::string err = engine.child().err();
  std::size_t pos = 0;
  for (std::size_t nl; (nl = err.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    if (err.compare(pos, std::string_view(kLogPrefix).size(), kLogPrefix) == 0) lines.push_back(err.substr(pos, nl - pos));
  }
  return lines;
}

bool models_loaded(const std::string& line) {
  return line.find("loaded coreml-fp32 graph on coreml-gpu in ") != std::string::npos;
}

// An engine serving fixture models with its own model root and HOME.
class ModelEngine {
 public:
  explicit ModelEngine(const tools::FixtureOptions& options = {}, std::vector<std::string> auth = {"--token", kToken})
      : dir_("reference-routes") {
    if (!tools::write_fixture_models(dir_.path() / "models", options)) throw std::runtime_error("fixture models");
    auth.insert(auth.end(), {"--model-root", (dir_.path() / "models").string()});
    engine_ = std::make_unique<EngineProcess>(auth, std::map<std::string, std::optional<std::string>>{
                                                        {"HOME", (dir_.path() / "home").string()}});
    if (!engine_->child().wait_for_stderr_line(models_loaded, std::chrono::seconds(60)))
      throw std::runtime_error("models did not load: " + engine_->child().err());
    // The line comes just before the models reach the server.
    const auto token = std::find(auth.begin(), auth.end(), "--token");
    if (!engine_->wait_until_ready(token != auth.end() && token + 1 != auth.end() ? *(token + 1) : "",
                                   std::chrono::seconds(60)))
      throw std::runtime_error("models did not become ready");
  }
  EngineProcess& operator*() { return *engine_; }
  EngineProcess* operator->() { return engine_.get(); }

  json health() { return json::parse(engine_->get("/health", kToken).body); }

 private:
  testsupport::TempDir dir_;
  std::unique_ptr<EngineProcess> engine_;
};

class ReferenceRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { engine_ = new ModelEngine(); }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  static HttpResult post(std::string target, std::string body, Headers headers) {
    return (*engine_)->request(upload(std::move(target), std::move(body), std::move(headers)));
  }
  static ModelEngine* engine_;
};
ModelEngine* ReferenceRoutes::engine_ = nullptr;

TEST_F(ReferenceRoutes, UploadRepliesLogsAndHealthReportsTheReference) {
  const std::size_t earlier = conditioning_lines(**engine_).size();
  const auto result =
      post("/product/reference", wav(voice(7)), {{"X-Reference-Id", "voice-1"}, {"X-Filename", "Alice take 2.wav"}});
  ASSERT_EQ(result.status, 200) << result.body;
  EXPECT_EQ(result.header("content-type"), "application/json");
  const auto ordered = nlohmann::ordered_json::parse(result.body);
  std::vector<std::string> keys;
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ::testing::ElementsAre("conditioning_ms", "duration_seconds", "mask_target_condition", "name",
                                           "native", "ok", "reference", "reference_id", "reference_scope", "weights"));
  const auto reply = json::parse(result.body);
  EXPECT_EQ(reply["name"], "Alice take 2.wav");
  EXPECT_EQ(reply["reference_id"], "voice-1");
  EXPECT_EQ(reply["reference_scope"], "product");
  EXPECT_EQ(reply["weights"], "ema");
  EXPECT_EQ(reply["mask_target_condition"], false);
  EXPECT_EQ(reply["native"], true);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_THAT(result.body, ::testing::HasSubstr(R"("duration_seconds":6.0,)"));
  const auto& details = reply["reference"];
  EXPECT_EQ(details["originalDurationSeconds"], 7.0);
  EXPECT_EQ(details["requestedDurationSeconds"], 6.0);
  EXPECT_EQ(details["selectedDurationSeconds"], 6.0);
  EXPECT_EQ(details["optimized"], true);
  EXPECT_EQ(details.size(), 10u);

  // The log line carries the reply's time with one decimal.
  std::vector<std::string> lines;
  for (int i = 0; i < 100 && lines.size() <= earlier; ++i) {
    lines = conditioning_lines(**engine_);
    if (lines.size() <= earlier) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GT(lines.size(), earlier);
  const std::string* line = &lines[earlier];
  ASSERT_TRUE(line->ends_with(" ms")) << *line;
  const std::string number = line->substr(std::string_view(kLogPrefix).size(),
                                          line->size() - std::string_view(kLogPrefix).size() - 3);
  ASSERT_GE(number.size(), 3u);
  EXPECT_EQ(number[number.size() - 2], '.') << number;
  double logged = -1;
  std::from_chars(number.data(), number.data() + number.size(), logged);
  EXPECT_NEAR(logged, reply["conditioning_ms"].get<double>(), 0.05 + 1e-9);

  const auto health = engine_->health();
  EXPECT_EQ(health["reference_details"], details);
  EXPECT_EQ(health["reference_id"], "voice-1");
  EXPECT_EQ(health["reference_scope"], "product");
}

TEST_F(ReferenceRoutes, ClipsOfEveryKind) {
  auto spiked = hiss(48'000, 0.05f, 3);
  spiked[20'000] = 0.9f;
  std::vector<float> stereo_48k;
  for (const float s : voice(2.0)) stereo_48k.insert(stereo_48k.end(), {s, s, s, s, s, s});  // 16 k → 48 k, two channels
  const struct {
    const char* name;
    std::string body;
    unsigned status;
    std::string error;  // when refused
    json details;       // members expected in reference when accepted
  } cases[] = {
      {"one second", wav(hiss(16'000, 0.2f)), 200, "", {{"originalDurationSeconds", 1.0}}},
      {"one sample short", wav(hiss(15'999, 0.2f)), 409, "Use at least one second of clear target speech.", {}},
      {"three seconds looped to six", wav(voice(3.0)), 200, "",
       {{"originalDurationSeconds", 3.0}, {"selectedDurationSeconds", 6.0}}},
      {"48 kHz stereo counts resampled samples", wav(stereo_48k, 48'000, 2, false), 200, "",
       {{"originalDurationSeconds", 2.0}}},
      {"a peak caps the gain", wav(spiked), 200, "", {{"peak", 0.98}}},
      {"not a WAV", "RIFX" + le32(4) + "WAVE", 409, "Ill-formed WAVE file: no RIFF tag found", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = post("/product/reference", c.body, {{"X-Reference-Id", "clip"}});
    ASSERT_EQ(result.status, c.status) << result.body;
    if (c.status != 200) {
      EXPECT_EQ(result.body, detail(c.error));
      continue;
    }
    const auto details = json::parse(result.body)["reference"];
    for (const auto& [key, value] : c.details.items()) EXPECT_EQ(details[key], value) << key;
  }

  // Quiet room noise, then six seconds of speech: the speech is chosen.
  const auto result = post("/product/reference", wav(concat(hiss(96'000, 0.002f), voice(6))), {{"X-Reference-Id", "v"}});
  ASSERT_EQ(result.status, 200);
  const auto details = json::parse(result.body)["reference"];
  EXPECT_EQ(details["originalDurationSeconds"], 12.0);
  EXPECT_GE(details["selectedStartSeconds"].get<double>(), 5.9);
}

TEST_F(ReferenceRoutes, HeaderRules) {
  const std::string body = wav(hiss(16'000, 0.2f));
  const std::string required = detail("Reference identity header is required.");
  const struct {
    const char* name;
    std::string target;
    Headers headers;
    std::string refusal;  // empty: accepted
    std::string name_;
    std::string scope;
  } cases[] = {
      {"no identity", "/product/reference", {{"X-Filename", "a.wav"}}, required},
      {"empty identity", "/product/reference", {{"X-Reference-Id", ""}}, required},
      {"identity with a UTF-8 letter", "/product/reference", {{"X-Reference-Id", "caf\xC3\xA9"}}, required},
      {"identity on /reference too", "/reference", {{"X-Reference-Scope", "lab"}}, required},
      {"no file name", "/product/reference", {{"X-Reference-Id", "id-1"}}, "", "voice-reference", "product"},
      {"empty file name", "/product/reference", {{"X-Reference-Id", "id-1"}, {"X-Filename", ""}}, "", "", "product"},
      {"UTF-8 file name", "/product/reference", {{"X-Reference-Id", "id-1"}, {"X-Filename", "r\xC3\xA9sum\xC3\xA9.wav"}},
       "", "voice-reference", "product"},
      {"file name with a tab", "/product/reference", {{"X-Reference-Id", "id-1"}, {"X-Filename", "a\tb.wav"}}, "",
       "a\tb.wav", "product"},
      {"/product/reference ignores the scope header", "/product/reference",
       {{"X-Reference-Id", "id-1"}, {"X-Reference-Scope", "lab"}}, "", "voice-reference", "product"},
      {"no scope: lab", "/reference", {{"X-Reference-Id", "id-2"}}, "", "voice-reference", "lab"},
      {"empty scope", "/reference", {{"X-Reference-Id", "id-2"}, {"X-Reference-Scope", ""}}, "", "voice-reference", ""},
      {"given scope", "/reference", {{"X-Reference-Id", "id-2"}, {"X-Reference-Scope", "studio b"}}, "",
       "voice-reference", "studio b"},
      {"UTF-8 scope: lab", "/reference", {{"X-Reference-Id", "id-2"}, {"X-Reference-Scope", "\xC3\xA9t\xC3\xA9"}}, "",
       "voice-reference", "lab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = post(c.target, body, c.headers);
    if (!c.refusal.empty()) {
      EXPECT_EQ(result.status, 409);
      EXPECT_EQ(result.body, c.refusal);
      continue;
    }
    ASSERT_EQ(result.status, 200) << result.body;
    const auto reply = json::parse(result.body);
    EXPECT_EQ(reply["name"], c.name_);
    EXPECT_EQ(reply["reference_scope"], c.scope);
    EXPECT_EQ(engine_->health()["reference_scope"], c.scope);
  }
}

TEST_F(ReferenceRoutes, StartAcceptsOnlyAProductReference) {
  const std::string body = wav(hiss(16'000, 0.2f));
  const std::string start = R"({"input_device":"x","output_device":"y","reference_id":"mine"})";
  auto start_request = upload("/product/start", start, {{"Content-Type", "application/json"}});
  const std::string mismatch = detail("The conditioned reference does not match the selected voice.");

  ASSERT_EQ(post("/reference", body, {{"X-Reference-Id", "mine"}}).status, 200);
  EXPECT_EQ((*engine_)->request(start_request).body, mismatch);
  ASSERT_EQ(post("/product/reference", body, {{"X-Reference-Id", "mine"}}).status, 200);
  EXPECT_NE((*engine_)->request(start_request).body, mismatch);
}

TEST_F(ReferenceRoutes, LargestBodyIsConditioned) {
  // 64 MiB exactly: a 44-byte header and 33,554,410 16-bit samples.
  const auto clip = voice(7.0);
  std::vector<float> samples((67'108'864 - 44) / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = clip[i % clip.size()];
  const std::string body = wav(samples, 16'000, 1, false);
  ASSERT_EQ(body.size(), 67'108'864u);
  const auto result = post("/product/reference", body, {{"X-Reference-Id", "long"}});
  ASSERT_EQ(result.status, 200) << result.body;
  EXPECT_EQ(json::parse(result.body)["reference"]["originalDurationSeconds"], 2097.15);
}

TEST(ReferenceModelFailure, KeepsThePreviousDetailsAndDropsTheIdentity) {
  // Call 1 is the load's first call, call 2 the first upload.
  ModelEngine engine({.faults = {{.function = "reference", .prediction_error = "device lost", .from_call = 3}}});
  const auto first = engine->request(upload("/product/reference", wav(voice(7)), {{"X-Reference-Id", "first"}}));
  ASSERT_EQ(first.status, 200) << first.body;
  const auto details = json::parse(first.body)["reference"];
  EXPECT_EQ(engine.health()["reference_details"], details);

  const auto second = engine->request(upload("/product/reference", wav(voice(4, 9)), {{"X-Reference-Id", "second"}}));
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.body, detail("Core ML prediction failed: device lost"));
  const auto health = engine.health();
  EXPECT_EQ(health["reference_details"], details);
  EXPECT_EQ(health["reference_id"], nullptr);
  EXPECT_EQ(health["reference_scope"], nullptr);
}

TEST(ReferenceWithoutVoiceModel, EffectsOnlyEngineRefuses) {
  EngineProcess engine({"--no-auth", "1", "--effects-only", "1"});
  const auto result =
      engine.request(upload("/product/reference", wav(voice(2)), {{"X-Reference-Id", "v"}}, /*auth=*/false));
  EXPECT_EQ(result.status, 409);
  EXPECT_EQ(result.body, detail("The voice model isn't installed. Effect voices work without it."));
}

}  // namespace
}  // namespace quavora::engine::reference_routes_test
