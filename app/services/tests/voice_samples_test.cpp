#include <sys/stat.h>
#include <cctype>
#include <cstdint>
#include <functional>
#include <fstream>
#include <future>
#include <mutex>
#include <set>

#include "core/app_handle.hpp"
#include "quavora/common/sha256.hpp"
#include "quavora/platform/http_test_server.hpp"
#include "sample_package_fixture.hpp"
#include "service_fixture.hpp"
#include "services/voice_methods.hpp"

namespace quavora::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using http_testing::Faults;
using http_testing::Reply;
using http_testing::TestServer;
using testing::zip;
using testing::ZipEntry;

std::string sha(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex();
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A WAV header followed by `size` - 12 bytes of a repeating pattern.
std::string wav(std::size_t size, char fill = 'a') {
  std::string bytes("RIFF\x24\0\0\0WAVE", 12);
  for (std::size_t i = 12; i < size; ++i) bytes.push_back(static_cast<char>(fill + i % 7));
  return bytes;
}

std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored)) names.insert(entry.path().filename().string());
  return names;
}

class VoiceSamples : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    use_limits({.progress_interval = 1h});
  }

  // Registers the voice methods again with these limits; pauses are recorded, not slept.
  void use_limits(VoiceSampleLimits limits) {
    register_voice_methods(*methods, {.samples = {.limits = limits, .pause = [this](std::chrono::milliseconds wait) {
                                                   std::lock_guard lock(mutex);
                                                   pauses.push_back(wait);
                                                 }}});
  }

  std::string download(const std::string& voice_id, const std::string& path, const std::string& checksum) {
    return answer("downloadVoiceModel", json{{"voiceId", voice_id}, {"downloadUrl", cdn.url(path)}, {"expectedChecksum", checksum}});
  }
  std::string check(const json& payload) { return answer("checkVoiceModel", payload); }

  // The payloads of the progress events emitted since the last call.
  std::vector<Json> new_progress() {
    const auto emitted = app.emitted();
    std::vector<Json> payloads;
    for (std::size_t i = events_seen; i < emitted.size(); ++i) {
      const auto& event = emitted[i];
      if (event.event == "native-backend-event" && event.payload["event"] == "voiceModelDownloadProgress") {
        payloads.push_back(event.payload["payload"]);
      }
    }
    events_seen = emitted.size();
    return payloads;
  }
  // The same as "phase progress" (and " error").
  std::vector<std::string> progress() {
    std::vector<std::string> lines;
    for (const auto& payload : new_progress()) {
      std::string line = payload["phase"].get<std::string>() + " " + payload["progress"].dump();
      if (payload.contains("error")) line += " " + payload["error"].get<std::string>();
      lines.push_back(line);
    }
    return lines;
  }
  std::vector<std::chrono::milliseconds> take_pauses() {
    std::lock_guard lock(mutex);
    return std::exchange(pauses, {});
  }

  fs::path voice_dir(const std::string& id) { return *user_data_dir(app.paths()) / "voice-models" / id; }
  fs::path refs() { return *live_refs_temp_dir(app.paths()); }
  std::string ok_reply(const std::string& id, const std::string& ext) {
    return Json{{"ok", true}, {"refWav", (refs() / (id + ext)).string()}}.dump();
  }
  static std::string failed_reply(const std::string& error) { return Json{{"ok", false}, {"error", error}}.dump(); }

  TestServer cdn;
  std::size_t events_seen = 0;
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> pauses;
};

TEST(VoiceSampleRules, ChecksumsAndIdentifiers) {
  const std::string digits = sha("x");
  const struct {
    std::optional<std::string> given;
    std::optional<std::string> normalised;
  } checksums[] = {
      {std::nullopt, std::nullopt},
      {digits, digits},
      {"SHA256:" + upper(digits), digits},
      {" \tsha-256:" + digits + "\n", digits},
      {"Sha-256:" + upper(digits), digits},
      {"sha256:sha256:" + digits, std::nullopt},
      {digits.substr(1), std::nullopt},
      {digits + "0", std::nullopt},
      {"g" + digits.substr(1), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : checksums) {
    EXPECT_EQ(normalize_sha256_checksum(c.given), c.normalised) << c.given.value_or("(none)");
  }

  const AppPaths paths = AppPaths::under("/nonexistent");
  const struct {
    std::string id;
    bool valid;
  } ids[] = {{std::string(160, 'a'), true}, {std::string(161, 'a'), false}, {"Az09_-", true}, {"", false},
             {"a.b", false},                {"a/b", false},                 {"a b", false}, {"ä", false}};
  for (const auto& c : ids) {
    const auto dir = voice_model_dir(paths, c.id);
    EXPECT_EQ(dir.has_value(), c.valid) << c.id;
    if (dir) {
      EXPECT_EQ(dir->filename(), c.id);
    } else {
      EXPECT_EQ(dir.error(), "Voice identifier is invalid.");
    }
  }
}

TEST_F(VoiceSamples, StoresBareAudioByItsFirstBytes) {
  const std::string unsupported = "The downloaded voice sample has an unsupported format.";
  const struct {
    std::string body;
    std::string ext;  // empty: refused as unsupported
  } cases[] = {
      {wav(64), ".wav"},
      {"fLaC", ".flac"},
      {"ID3", ".mp3"},
      {std::string("\xFF\xFB\x90\x00", 4), ".mp3"},
      {std::string("\xFF\xE0", 2), ".mp3"},
      {"OggS", ".ogg"},
      {std::string("\0\0\0\x18" "ftypM4A \0", 13), ".m4a"},
      {std::string("\0\0\0\x18" "ftypM4A ", 12), ""},
      {std::string("\xFF\xDF", 2), ""},
      {"\xFF", ""},
      {"", ""},
      {"hello, world", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext + " " + std::to_string(c.body.size()) + " bytes");
    cdn.serve_file("/sample", c.body);
    const std::string reply = download("voice-1", "/sample", "sha256:" + upper(sha(c.body)));
    if (c.ext.empty()) {
      EXPECT_EQ(reply, failed_reply(unsupported));
      EXPECT_FALSE(fs::exists(voice_dir("voice-1")));
      EXPECT_EQ(progress().back(), "error 0.0 " + unsupported);
      continue;
    }
    ASSERT_EQ(reply, ok_reply("voice-1", c.ext));
    EXPECT_EQ(testing::file_bytes(refs() / ("voice-1" + c.ext)), c.body);
    EXPECT_EQ(listing(voice_dir("voice-1")), (std::set<std::string>{"sample.bin", "sample.meta.json"}));
    EXPECT_EQ(testing::file_bytes(voice_dir("voice-1") / "sample.bin"), c.body);
    EXPECT_EQ(testing::file_bytes(voice_dir("voice-1") / "sample.meta.json"),
              R"({"version":1,"checksum":")" + sha(c.body) + R"(","ext":")" + c.ext + R"(","originalName":"sample)" +
                  c.ext + R"("})");
    const std::pair<fs::path, unsigned> modes[] = {{voice_dir("voice-1") / "sample.bin", 0600},
                                                   {voice_dir("voice-1") / "sample.meta.json", 0600},
                                                   {voice_dir("voice-1"), 0700},
                                                   {voice_dir("voice-1").parent_path(), 0700}};
    for (const auto& [path, mode] : modes) {
      struct stat info {};
      ASSERT_EQ(::stat(path.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, mode) << path;
    }
  }
}

TEST_F(VoiceSamples, ProgressOfASuccessfulDownload) {
  const std::string body = wav(300'000);
  cdn.serve_file("/sample", body);
  ASSERT_EQ(download("v", "/sample", sha(body)), ok_reply("v", ".wav"));
  EXPECT_EQ(progress(), (std::vector<std::string>{"downloading 0.0", "downloading 0.0", "downloading 1.0",
                                                  "extracting 0.0", "extracting 1.0", "done 1.0"}));

  // Without throttling every piece of the body reports its fraction, rising to 1.
  use_limits({.progress_interval = 0ms});
  ASSERT_EQ(download("w", "/sample", sha(body)), ok_reply("w", ".wav"));
  std::vector<double> fractions;
  for (const auto& payload : new_progress()) {
    EXPECT_EQ(payload["voiceId"], "w");
    if (payload["phase"] == "downloading") fractions.push_back(payload["progress"].get<double>());
  }
  ASSERT_GT(fractions.size(), 4u);  // 0, 0, the pieces, 1
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_GT(fractions[2], 0.0);
  EXPECT_EQ(fractions.back(), 1.0);

  // While the body arrives, the bytes received so far go along, rising to the whole body.
  ASSERT_EQ(download("x", "/sample", sha(body)), ok_reply("x", ".wav"));
  std::vector<std::uint64_t> received;
  for (const auto& payload : new_progress()) {
    if (payload.contains("receivedBytes")) received.push_back(payload["receivedBytes"].get<std::uint64_t>());
  }
  ASSERT_GT(received.size(), 2u);
  EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
  EXPECT_GT(received.front(), 0u);
  EXPECT_EQ(received.back(), body.size());
}

TEST_F(VoiceSamples, CancelEndsADownloadThatReceivesNothingWithNoLaterTry) {
  const std::string body = wav(5000);
  cdn.serve_file("/sample", body, {.stall = true});
  // Nothing to cancel: the answer says so.
  EXPECT_EQ(answer("cancelVoiceModelDownload", json{{"voiceId", "c"}}), R"({"ok":true,"cancelled":false})");
  EXPECT_EQ(answer("cancelVoiceModelDownload", json::object()), "failed: missing field `voiceId`");

  auto reply = std::async(std::launch::async, [&] { return download("c", "/sample", sha(body)); });
  ASSERT_TRUE(cdn.wait_for_requests("/sample", 1, 10s));
  EXPECT_EQ(answer("cancelVoiceModelDownload", json{{"voiceId", "c"}}), R"({"ok":true,"cancelled":true})");
  // The request time limit (90 s) is far away: only the cancel ends the download.
  EXPECT_EQ(reply.get(), R"({"ok":false,"error":"Voice sample download cancelled.","cancelled":true})");
  cdn.release_stalls();
  EXPECT_EQ(cdn.requests("/sample"), 1u);
  EXPECT_EQ(take_pauses(), std::vector<std::chrono::milliseconds>{});
  EXPECT_FALSE(fs::exists(voice_dir("c")));
  EXPECT_EQ(progress().back(), "error 0.0 Voice sample download cancelled.");

  // The next download of the voice is not affected.
  cdn.serve_file("/sample", body);
  EXPECT_EQ(download("c", "/sample", sha(body)), ok_reply("c", ".wav"));
}

TEST_F(VoiceSamples, ZipPackages) {
  const std::string good = wav(40, 'g');
  const std::string other = wav(40, 'o');
  const struct {
    std::string what;
    std::vector<ZipEntry> entries;
    std::string stored;  // the chosen entry's bytes; empty when the download fails with `error`
    std::string ext;
    std::string original_name;
    std::string error;
  } cases[] = {
      {"hidden, __MACOSX and nested entries",
       {{"__MACOSX/._voice.wav", other}, {".hidden.wav", other}, {"b/voice.WAV", other}, {"a/voice.mp3", good}},
       good, ".mp3", "voice.mp3", ""},
      {"folders, an inner package and other files",
       {{"deep/", ""}, {"inner.zip", zip({{"z.wav", other}})}, {"notes.txt", "x"}, {"deep/er/take.FLAC", good}},
       good, ".flac", "take.FLAC", ""},
      {"a parent step that stays inside", {{"a/../voice.wav", other}, {"x/./good.ogg", other}, {"good.wav", good}},
       good, ".wav", "good.wav", ""},
      {"128 entries", [&] {
         std::vector<ZipEntry> many;
         for (int i = 0; i < 127; ++i) many.push_back({"f" + std::to_string(i) + ".txt", "x"});
         many.push_back({"z.wav", good});
         return many;
       }(), good, ".wav", "z.wav", ""},
      {"129 entries", [&] {
         std::vector<ZipEntry> many;
         for (int i = 0; i < 128; ++i) many.push_back({"f" + std::to_string(i) + ".txt", "x"});
         many.push_back({"z.wav", good});
         return many;
       }(), "", "", "", "The downloaded voice package contains too many files."},
      {"climbing out", {{"good.wav", good}, {"../voice.wav", other}}, "", "", "",
       "The downloaded voice package contains an unsafe path."},
      {"climbing out later", {{"a/b/../../../x.txt", "x"}, {"good.wav", good}}, "", "", "",
       "The downloaded voice package contains an unsafe path."},
      {"absolute", {{"/voice.wav", good}}, "", "", "", "The downloaded voice package contains an unsafe path."},
      {"no audio", {{"readme.txt", "x"}, {".wav", good}, {"wav", good}}, "", "", "",
       "No audio file was found in the downloaded voice package."},
      {"chosen entry too large", {{"a.wav", good, 134'217'729}}, "", "", "",
       "The downloaded voice sample is unexpectedly large."},
      {"expands too far", {{"a.txt", "x", 200u << 20}, {"b.wav", good, 100u << 20}}, "", "", "",
       "The downloaded voice package expands beyond the allowed size."},
      {"wrong CRC", {{"a.wav", good, std::nullopt, 1234}}, "", "", "", "CRC error"},
      {"longer than declared", {{"a.wav", good, 20}}, "", "", "", "Zip archive inconsistent"},
      {"not an archive", {}, "", "", "", "Not a zip archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cdn.serve_file("/package.zip", c.entries.empty() ? std::string("PK\x03\x04 broken") : zip(c.entries));
    const std::string reply = download("pack", "/package.zip", sha(c.stored.empty() ? good : c.stored));
    if (c.stored.empty()) {
      EXPECT_EQ(reply, failed_reply(c.error));
      EXPECT_FALSE(fs::exists(voice_dir("pack")));
      continue;
    }
    ASSERT_EQ(reply, ok_reply("pack", c.ext));
    EXPECT_EQ(testing::file_bytes(voice_dir("pack") / "sample.bin"), c.stored);
    EXPECT_EQ(testing::file_bytes(voice_dir("pack") / "sample.meta.json"), R"({"version":1,"checksum":")" + sha(c.stored) +
                                                                  R"(","ext":")" + c.ext + R"(","originalName":")" +
                                                                  c.original_name + R"("})");
  }
}

TEST_F(VoiceSamples, FailuresLeaveNoSample) {
  const std::string body = wav(100);
  cdn.serve_file("/sample", body);
  const auto store = [&] {
    ASSERT_EQ(download("v", "/sample", sha(body)), ok_reply("v", ".wav"));
    ASSERT_TRUE(fs::exists(refs() / "v.wav"));
  };
  const std::string no_metadata = "This voice is missing valid integrity metadata. Please refresh the voice library.";
  const struct {
    std::string what;
    json payload;
    std::string reply;
    std::size_t requests;
    bool copy_removed;  // the reference copy goes once the download has begun
  } cases[] = {
      {"checksum mismatch", {{"voiceId", "v"}, {"downloadUrl", cdn.url("/sample")}, {"expectedChecksum", sha("other")}},
       failed_reply("The downloaded voice sample failed its integrity check. Please try again."), 1, true},
      {"63 digits", {{"voiceId", "v"}, {"downloadUrl", cdn.url("/sample")}, {"expectedChecksum", sha(body).substr(1)}},
       failed_reply(no_metadata), 0, false},
      {"no checksum", {{"voiceId", "v"}, {"downloadUrl", cdn.url("/sample")}, {"expectedChecksum", nullptr}},
       failed_reply(no_metadata), 0, false},
      {"file link", {{"voiceId", "v"}, {"downloadUrl", "file:///etc/hostname"}, {"expectedChecksum", sha(body)}},
       failed_reply("builder error: URL scheme is not allowed"), 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store();
    const auto before = cdn.requests("/sample");
    progress();
    EXPECT_EQ(answer("downloadVoiceModel", c.payload), c.reply);
    EXPECT_EQ(progress().back(), "error 0.0 " + json::parse(c.reply)["error"].get<std::string>());
    EXPECT_EQ(cdn.requests("/sample") - before, c.requests);
    EXPECT_FALSE(fs::exists(voice_dir("v")));
    EXPECT_EQ(fs::exists(refs() / "v.wav"), !c.copy_removed);
    EXPECT_EQ(check({{"voiceId", "v"}, {"expectedChecksum", sha(body)}}), R"({"exists":false,"checksumMatch":false})");
  }

  // Payloads that do not fit fail the method; a bad identifier is an answer.
  EXPECT_EQ(answer("downloadVoiceModel", json{{"voiceId", "v"}}), "failed: missing field `downloadUrl`");
  EXPECT_EQ(answer("downloadVoiceModel", json{{"voiceId", "v"}, {"downloadUrl", 3}}),
            "failed: invalid type: integer `3`, expected a string");
  EXPECT_EQ(download("../v", "/sample", sha(body)), failed_reply("Voice identifier is invalid."));
  EXPECT_EQ(progress().back(), "error 0.0 Voice identifier is invalid.");
}

TEST_F(VoiceSamples, RetriesFollowTheRules) {
  const std::string body = wav(5000);
  cdn.route("/file-redirect", [](const auto&) { return Reply{302, {{"Location", "file:///etc/hostname"}}, ""}; });
  cdn.route("/loop", [](const auto&) { return Reply{302, {{"Location", "/loop"}}, ""}; });
  std::string closed_port_link;
  {
    TestServer gone;
    closed_port_link = gone.url("/sample");
  }
  const struct {
    std::string what;
    Faults faults;
    std::string link;  // empty: the served sample
    std::string error;  // empty: stored; else the beginning of the error
    std::size_t requests;
    std::vector<std::chrono::milliseconds> pauses;
  } cases[] = {
      {"429 once", {.fail_first = 1, .fail_status = 429}, "", "", 2, {500ms}},
      {"503 twice", {.fail_first = 2, .fail_status = 503}, "", "", 3, {500ms, 1000ms}},
      {"503 three times", {.fail_first = 3, .fail_status = 503}, "",
       "HTTP status server error (503 Service Unavailable)", 3, {500ms, 1000ms}},
      {"404", {.fail_first = 1, .fail_status = 404}, "", "HTTP status client error (404 Not Found)", 1, {}},
      {"ends before the announced length", {.cut_after = 1000}, "", "The downloaded voice sample is incomplete.", 3,
       {500ms, 1000ms}},
      {"redirected to a file", {}, "/file-redirect", "error following redirect: ", 0, {}},
      {"redirected in a loop", {}, "/loop", "error following redirect: Maximum (5) redirects followed", 0, {}},
      {"nobody listening", {}, closed_port_link, "error sending request: ", 0, {500ms, 1000ms}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cdn.serve_file("/sample", body, c.faults);
    const auto before = cdn.requests("/sample");
    const std::string link = c.link.empty() ? cdn.url("/sample") : c.link.starts_with("/") ? cdn.url(c.link) : c.link;
    const auto reply = json::parse(
        answer("downloadVoiceModel", json{{"voiceId", "r"}, {"downloadUrl", link}, {"expectedChecksum", sha(body)}}));
    if (c.error.empty()) {
      EXPECT_EQ(reply.dump(), ok_reply("r", ".wav"));
    } else {
      EXPECT_FALSE(reply["ok"].get<bool>());
      EXPECT_TRUE(reply["error"].get<std::string>().starts_with(c.error)) << reply.dump();
      EXPECT_FALSE(fs::exists(voice_dir("r")));
    }
    EXPECT_EQ(cdn.requests("/sample") - before, c.requests);
    EXPECT_EQ(take_pauses(), c.pauses);
  }
}

TEST_F(VoiceSamples, CheckVoiceModel) {
  const std::string body = wav(100);
  cdn.serve_file("/sample", body);
  ASSERT_EQ(download("v", "/sample", sha(body)), ok_reply("v", ".wav"));
  const std::string ready = Json{{"exists", true}, {"refWav", (refs() / "v.wav").string()}, {"checksumMatch", true}}.dump();
  const std::string stored_only = R"({"exists":true,"checksumMatch":false})";
  const std::string missing = R"({"exists":false,"checksumMatch":false})";
  const fs::path meta = voice_dir("v") / "sample.meta.json";
  const std::string meta_text = testing::file_bytes(meta);
  const auto rewrite = [](const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; };

  const struct {
    std::string what;
    std::function<void()> arrange;
    json payload;
    std::string answer;
  } cases[] = {
      {"matching", {}, {{"voiceId", "v"}, {"expectedChecksum", sha(body)}}, ready},
      {"prefixed capitals", {}, {{"voiceId", "v"}, {"expectedChecksum", "SHA256:" + upper(sha(body))}}, ready},
      {"no checksum given", {}, {{"voiceId", "v"}, {"expectedChecksum", nullptr}, {"other", 1}}, stored_only},
      {"malformed checksum", {}, {{"voiceId", "v"}, {"expectedChecksum", "abc"}}, stored_only},
      {"other checksum", {}, {{"voiceId", "v"}, {"expectedChecksum", sha("x")}}, stored_only},
      {"unknown voice", {}, {{"voiceId", "w"}, {"expectedChecksum", sha(body)}}, missing},
      {"meta as an array with a stored capital checksum",
       [&] { rewrite(meta, R"([1,")" + upper(sha(body)) + R"(",".wav","sample.wav"])"); },
       {{"voiceId", "v"}, {"expectedChecksum", sha(body)}}, ready},
      {"meta without a field", [&] { rewrite(meta, R"({"version":1,"checksum":")" + sha(body) + R"(","ext":".wav"})"); },
       {{"voiceId", "v"}, {"expectedChecksum", sha(body)}}, missing},
      {"meta missing", [&] { fs::remove(meta); }, {{"voiceId", "v"}, {"expectedChecksum", sha(body)}}, missing},
      {"sample missing", [&] {
         rewrite(meta, meta_text);
         fs::rename(voice_dir("v") / "sample.bin", voice_dir("v") / "kept.bin");
       }, {{"voiceId", "v"}, {"expectedChecksum", sha(body)}}, missing},
      {"restored", [&] { fs::rename(voice_dir("v") / "kept.bin", voice_dir("v") / "sample.bin"); },
       {{"voiceId", "v"}, {"expectedChecksum", sha(body)}}, ready},
      {"invalid identifier", {}, {{"voiceId", "v.wav"}}, "failed: Voice identifier is invalid."},
      {"no identifier", {}, json::object(), "failed: missing field `voiceId`"},
      {"no payload", {}, nullptr, "failed: invalid type: null, expected struct CheckRequest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.arrange) c.arrange();
    EXPECT_EQ(check(c.payload), c.answer);
  }

  // Every ready check makes the copy afresh, the user's alone even from a sample left readable.
  rewrite(refs() / "v.wav", "changed");
  fs::permissions(voice_dir("v") / "sample.bin", fs::perms(0644));
  EXPECT_EQ(check({{"voiceId", "v"}, {"expectedChecksum", sha(body)}}), ready);
  EXPECT_EQ(testing::file_bytes(refs() / "v.wav"), body);
  for (const auto& [path, mode] : {std::pair{refs(), 0700u}, {refs() / "v.wav", 0600u}}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, mode) << path;
  }
}

TEST_F(VoiceSamples, ConcurrentDownloadsOfOneVoiceEndWithOneIntactFile) {
  const std::string body = wav(1 << 20);
  cdn.serve_file("/sample", body);
  std::vector<std::shared_ptr<testing::AnswerSlot>> answers;
  for (int i = 0; i < 4; ++i) {
    const json arguments = {{"method", "downloadVoiceModel"},
                            {"payload", {{"voiceId", "same"}, {"downloadUrl", cdn.url("/sample")}, {"expectedChecksum", sha(body)}}}};
    auto [call, slot] = testing::page_call("native_backend_request", arguments.dump());
    ASSERT_TRUE(dispatcher.invoke(call));
    answers.push_back(slot);
  }
  for (const auto& slot : answers) {
    const auto outcome = slot->wait();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(std::get<Json>(*outcome).dump(), ok_reply("same", ".wav"));
  }
  EXPECT_EQ(cdn.requests("/sample"), 4u);
  EXPECT_EQ(listing(voice_dir("same")), (std::set<std::string>{"sample.bin", "sample.meta.json"}));
  EXPECT_TRUE(testing::file_bytes(voice_dir("same") / "sample.bin") == body);
  EXPECT_EQ(listing(refs()), std::set<std::string>{"same.wav"});
  EXPECT_TRUE(testing::file_bytes(refs() / "same.wav") == body);
}

}  // namespace
}  // namespace quavora::app
