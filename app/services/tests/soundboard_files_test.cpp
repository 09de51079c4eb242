#include <fstream>
#include <map>

#include "quavora/platform/http_test_server.hpp"
#include "service_fixture.hpp"
#include "services/soundboard_files.hpp"
#include "services/soundboard_methods.hpp"

namespace quavora::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using http_testing::Reply;
using http_testing::TestServer;

void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}
// A sparse file of `size` bytes.
void sized(const fs::path& path, std::uintmax_t size) {
  write(path, "");
  fs::resize_file(path, size);
}

class SoundboardFiles : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    register_soundboard_methods(*methods, {.deployment = loopback});
  }

  // The method's answer through the dispatcher, or "failed: " and its text.
  json call(const std::string& method, const json& payload) {
    const auto text = answer(method, payload);
    return text.starts_with("failed: ") ? json(text) : json::parse(text);
  }
  fs::path folder() const { return *app.paths().data_dir / "soundboard"; }
  // The paths with QUAVORA_SOUND_CATALOG as `catalog` says.
  AppPaths paths_with_catalog() {
    return AppPaths::under(root, [this](const std::string& name) -> std::optional<std::string> {
      if (name == "QUAVORA_SOUND_CATALOG" && catalog) return catalog->string();
      return std::nullopt;
    });
  }

  TestServer server;
  // Library links on the server itself; storage hosts are <...>.localhost, which resolve to it.
  SoundboardDeployment loopback{.scheme = "http", .cdn_host = "127.0.0.1", .object_storage_domain = "localhost"};
  std::optional<fs::path> catalog;
};

TEST(SoundboardNames, LibrarySoundName) {
  const struct {
    json payload;
    std::string name;  // empty: refused
  } cases[] = {
      {{{"id", "rain-1"}}, "rain-1"},
      {{{"id", "rain"}, {"rev", "a0F"}}, "rain-a0F"},
      {{{"id", "rain"}, {"rev", "a0g"}}, "rain"},
      {{{"id", "rain"}, {"rev", "0123456789abcdef0"}}, "rain"},
      {{{"id", "rain"}, {"rev", 12}}, "rain"},
      {{{"id", std::string(64, 'a')}}, std::string(64, 'a')},
      {{{"id", std::string(65, 'a')}}, ""},
      {{{"id", "Rain"}}, ""},
      {{{"id", "rain/../x"}}, ""},
      {{{"id", ""}}, ""},
      {{{"id", 5}}, ""},
      {json::array(), ""},
  };
  for (const auto& c : cases) {
    const auto name = library_sound_name(read_sound_file_request(c.payload));
    EXPECT_EQ(name.value_or(""), c.name) << c.payload;
    if (c.name.empty()) {
      EXPECT_EQ(name.error(), "Not a library sound.");
    }
  }
}

TEST(SoundboardLinks, LibraryAndUploadLinks) {
  const SoundboardDeployment production;
  const struct {
    std::string link;
    bool library;
    bool upload;
  } cases[] = {
      {"https://cdn.quavora.app/sounds/rain.mp3", true, false},
      {"https://cdn.quavora.app.evil.test/rain.mp3", false, false},
      {"http://cdn.quavora.app/rain.mp3", false, false},
      {"https://other.example/rain.mp3", false, false},
      {"https://quavora.acct.objects.quavora.app/live-sounds/lib/rain.mp3", true, false},
      {"https://quavora.acct.objects.quavora.app/live-sounds/users/u1/a.mp3", true, true},
      {"https://quavora.acct.objects.quavora.app/live-sounds/user/u1/a.mp3", true, false},
      {"https://quavora.a.b.objects.quavora.app/live-sounds/users/u1/a.mp3", false, false},
      {"https://quavora..objects.quavora.app/live-sounds/users/a.mp3", false, false},
      {"https://other.acct.objects.quavora.app/live-sounds/users/a.mp3", false, false},
      {"https://acct.objects.quavora.app/quavora/live-sounds/users/u1/a.mp3", true, true},
      {"https://acct.objects.quavora.app/other/live-sounds/users/u1/a.mp3", false, false},
      {"https://a.b.objects.quavora.app/quavora/live-sounds/users/a.mp3", false, false},
      {"https://objects.quavora.app/quavora/live-sounds/users/a.mp3", false, false},
      {"https://acct.objects.quavora.app/quavora/other/a.mp3", false, false},
      {"not a link", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_library_sound_link(c.link, production), c.library) << c.link;
    EXPECT_EQ(is_upload_link(c.link, production), c.upload) << c.link;
  }
  EXPECT_EQ(object_storage_key("https://acct.objects.quavora.app/quavora/live-sounds/x.mp3", production),
            "live-sounds/x.mp3");
}

TEST_F(SoundboardFiles, ImportCopiesSoundsUpToTheLimit) {
  write(root / "in" / "Door Knock.WAV", "RIFF");
  fs::permissions(root / "in" / "Door Knock.WAV", fs::perms(0644));
  fs::create_directories(folder());
  fs::permissions(folder(), fs::perms(0755));  // as an earlier version left it
  const json imported = call("soundboardImportFile", {{"path", (root / "in" / "Door Knock.WAV").string()}});
  ASSERT_TRUE(imported.is_object()) << imported;
  EXPECT_EQ(imported["name"], "Door Knock");
  const fs::path copy = imported["path"].get<std::string>();
  EXPECT_EQ(copy.parent_path(), folder());
  EXPECT_EQ(copy.extension(), ".wav");
  EXPECT_EQ(copy.stem().string().size(), 36u);
  EXPECT_EQ(testing::file_bytes(copy), "RIFF");
  // The user's own sounds are the user's alone, whatever the source allowed.
  for (const auto& [path, mode] : {std::pair{folder().parent_path(), fs::perms(0700)}, {folder(), fs::perms(0700)},
                                   {copy, fs::perms(0600)}}) {
    EXPECT_EQ(fs::status(path).permissions(), mode) << path;
  }

  sized(root / "in" / "full.mp3", kSoundFileLimit);
  sized(root / "in" / "over.mp3", kSoundFileLimit + 1);
  EXPECT_TRUE(call("soundboardImportFile", {{"path", (root / "in" / "full.mp3").string()}}).is_object());
  const struct {
    json payload;
    std::string failure;
  } refused[] = {
      {{{"path", (root / "in" / "over.mp3").string()}}, "too_large"},
      {{{"path", (root / "in" / "gone.mp3").string()}}, "file_not_found"},
      {{{"path", (root / "in" / "notes.txt").string()}}, "unsupported"},
      {json::object(), "unsupported"},
  };
  for (const auto& c : refused) EXPECT_EQ(call("soundboardImportFile", c.payload), "failed: " + c.failure) << c.payload;
}

TEST_F(SoundboardFiles, RemoveAndSizeStayInTheFolder) {
  write(folder() / "a.mp3", "12345");
  write(root / "outside.mp3", "x");
  fs::create_symlink(root / "outside.mp3", folder() / "link.mp3");

  EXPECT_EQ(call("soundboardFileSize", {{"path", (folder() / "a.mp3").string()}}), (json{{"bytes", 5}}));
  for (const fs::path& path : {root / "outside.mp3", folder() / "link.mp3", folder() / "none.mp3", folder(),
                               folder() / "library" / ".." / "a.mp3"}) {
    EXPECT_EQ(call("soundboardFileSize", {{"path", path.string()}}), "failed: file_not_found") << path;
  }

  EXPECT_EQ(call("soundboardRemoveFile", {{"path", (root / "outside.mp3").string()}}), (json{{"removed", false}}));
  EXPECT_EQ(call("soundboardRemoveFile", {{"path", (folder() / ".." / "outside.mp3").string()}}),
            (json{{"removed", false}}));
  EXPECT_TRUE(fs::exists(root / "outside.mp3"));
  EXPECT_EQ(call("soundboardRemoveFile", {{"path", (folder() / "a.mp3").string()}}), (json{{"removed", true}}));
  EXPECT_FALSE(fs::exists(folder() / "a.mp3"));
  EXPECT_EQ(call("soundboardRemoveFile", {{"path", (folder() / "a.mp3").string()}}), (json{{"removed", true}}));
}

TEST_F(SoundboardFiles, PreviewReadsOnlyInsideTheRoots) {
  catalog = root / "catalog" / "catalog.json";
  write(*catalog, "{}");
  write(root / "catalog" / "bell.ogg", "bell");
  write(folder() / "mine.mp3", "mine");
  write(root / "secret.mp3", "secret");
  fs::create_symlink(root / "secret.mp3", folder() / "escape.mp3");
  fs::create_symlink(folder() / "mine.mp3", root / "in-link.mp3");
  sized(folder() / "full.mp3", kSoundFileLimit);
  sized(folder() / "over.mp3", kSoundFileLimit + 1);

  const AppPaths paths = paths_with_catalog();
  const auto preview = [&](const fs::path& path) -> std::string {
    const auto data = soundboard_preview_data(paths, SoundFileRequest{.path = path.string()});
    return data ? (*data)["base64"].get<std::string>() : "failed: " + data.error();
  };
  EXPECT_EQ(preview(folder() / "mine.mp3"), "bWluZQ==");
  EXPECT_EQ(preview(root / "catalog" / "bell.ogg"), "YmVsbA==");
  EXPECT_EQ(preview(root / "in-link.mp3"), "bWluZQ==");  // a link from outside to a file inside
  EXPECT_EQ(preview(root / "secret.mp3"), "failed: Not a soundboard file.");
  EXPECT_EQ(preview(folder() / "escape.mp3"), "failed: Not a soundboard file.");
  EXPECT_EQ(preview(folder() / ".." / "soundboard-other"), "failed: file_not_found");
  EXPECT_EQ(preview(folder() / "over.mp3"), "failed: too_large");
  EXPECT_EQ(preview(folder() / "full.mp3").size(), kSoundFileLimit / 3 * 4 + 4);

  // Without the catalog variable only the soundboard folder is a root.
  catalog.reset();
  EXPECT_EQ(preview(root / "catalog" / "bell.ogg"), "failed: Not a soundboard file.");
}

TEST_F(SoundboardFiles, CatalogCompletesSoundEntries) {
  EXPECT_EQ(soundboard_catalog(paths_with_catalog())->dump(), R"({"sounds":[],"boards":[]})");

  catalog = root / "dev" / "catalog.json";
  write(root / "dev" / "pics" / "a.png", "png");
  write(root / "dev" / "b.jpg", "jpg");
  write(root / "dev" / "c.gif", "gif");
  write(*catalog, json{{"boards", {{{"id", "b1"}}}},
                       {"sounds",
                        {{{"id", "a"}, {"file", "a.mp3"}, {"image", "pics/a.png"}},
                         {{"id", "b"}, {"file", (root / "abs.mp3").string()}, {"image", (root / "dev" / "b.jpg").string()}},
                         {{"id", "c"}, {"file", 3}, {"image", "c.gif"}},
                         {{"id", "d"}, {"image", "missing.png"}},
                         "not an entry"}}}
                      .dump());
  const auto completed = soundboard_catalog(paths_with_catalog());
  ASSERT_TRUE(completed) << completed.error();
  const std::string dev = (root / "dev").string();
  EXPECT_EQ(json(*completed), json::parse(R"({"boards":[{"id":"b1"}],"sounds":[)"
                                                      R"({"id":"a","file":"a.mp3","image":"data:image/png;base64,cG5n","path":")" +
                                                      dev + R"(/a.mp3"},)"
                                                      R"({"id":"b","file":")" + (root / "abs.mp3").string() +
                                                      R"(","image":"data:image/jpeg;base64,anBn","path":")" +
                                                      (root / "abs.mp3").string() + R"("},)"
                                                      R"({"id":"c","file":3,"image":"data:image/webp;base64,Z2lm","path":null},)"
                                                      R"({"id":"d","image":null,"path":null},"not an entry"]})"));

  write(*catalog, "{\"sounds\": [");
  EXPECT_FALSE(soundboard_catalog(paths_with_catalog()));
  write(*catalog, R"({"sounds": [], "sounds": []})");
  EXPECT_FALSE(soundboard_catalog(paths_with_catalog()));
}

TEST_F(SoundboardFiles, CacheDownloadsLibrarySoundsOnce) {
  server.serve_file("/lib/rain.WAV", "rain");
  server.serve_file("/lib/wind", "wind");
  server.serve_file("/lib/empty.mp3", "");
  server.serve_file("/lib/huge.mp3", std::string(kSoundFileLimit + 1, 'x'));
  server.route("/lib/gone.mp3", [](const auto&) { return Reply{404, {}, "no"}; });
  const fs::path library = folder() / "library";

  const json rain = {{"id", "rain"}, {"rev", "1f"}, {"url", server.url("/lib/rain.WAV")}};
  EXPECT_EQ(call("soundboardCachedFile", rain), (json{{"path", nullptr}}));
  EXPECT_EQ(call("soundboardCacheFile", rain), (json{{"path", (library / "rain-1f.wav").string()}}));
  EXPECT_EQ(call("soundboardCacheFile", rain), (json{{"path", (library / "rain-1f.wav").string()}}));
  EXPECT_EQ(server.requests("/lib/rain.WAV"), 1u);
  EXPECT_EQ(testing::file_bytes(library / "rain-1f.wav"), "rain");
  EXPECT_EQ(fs::status(library / "rain-1f.wav").permissions(), fs::perms(0600));
  EXPECT_EQ(call("soundboardCachedFile", rain), (json{{"path", (library / "rain-1f.wav").string()}}));
  EXPECT_EQ(call("soundboardCacheFile", {{"id", "wind"}, {"url", server.url("/lib/wind")}}),
            (json{{"path", (library / "wind.mp3").string()}}));

  const struct {
    json payload;
    std::string failure;
  } refused[] = {
      {{{"id", "e"}, {"url", server.url("/lib/empty.mp3")}}, "too_large"},
      {{{"id", "h"}, {"url", server.url("/lib/huge.mp3")}}, "too_large"},
      {{{"id", "g"}, {"url", server.url("/lib/gone.mp3")}}, "The sound couldn't be downloaded (HTTP 404)."},
      {{{"id", "o"}, {"url", "http://localhost:" + std::to_string(server.port()) + "/lib/wind"}}, "Not a library sound."},
      {{{"id", "O"}, {"url", server.url("/lib/wind")}}, "Not a library sound."},
  };
  for (const auto& c : refused) EXPECT_EQ(call("soundboardCacheFile", c.payload), "failed: " + c.failure) << c.payload;
  // Only the two downloaded sounds remain: no target or temporary file of a failed download.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(library)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"rain-1f.wav", "wind.mp3"}));
}

TEST_F(SoundboardFiles, CachedFileTakesTheFirstNonEmptyExtension) {
  const fs::path library = folder() / "library";
  write(library / "bell.ogg", "ogg");
  write(library / "bell.wav", "wav");
  write(library / "bell.mp3", "");
  EXPECT_EQ(call("soundboardCachedFile", {{"id", "bell"}}), (json{{"path", (library / "bell.ogg").string()}}));
  write(library / "bell.aac", "aac");
  EXPECT_EQ(call("soundboardCachedFile", {{"id", "bell"}}), (json{{"path", (library / "bell.aac").string()}}));
  EXPECT_EQ(call("soundboardCachedFile", {{"id", "Bell"}}), "failed: Not a library sound.");
}

TEST_F(SoundboardFiles, UploadPutsSoundsToTheObjectStore) {
  std::vector<std::string> types;
  server.route("/live-sounds/users/u1/a.mp3", [&](const http_testing::ReceivedRequest& request) {
    types.push_back(request.method + " " + request.header("content-type").value_or("") + " " +
                    std::to_string(request.body.size()));
    return Reply{200, {}, ""};
  });
  server.route("/quavora/live-sounds/users/u1/denied.mp3", [](const auto&) { return Reply{403, {}, ""}; });
  const std::string port = std::to_string(server.port());
  const std::string host_link = "http://quavora.acct.localhost:" + port + "/live-sounds/users/u1/a.mp3";
  write(folder() / "a.mp3", "abc");
  sized(folder() / "full.mp3", kSoundFileLimit);
  sized(folder() / "over.mp3", kSoundFileLimit + 1);
  const auto upload = [&](const fs::path& file, const std::string& link, json type = nullptr) {
    return call("soundboardUploadFile", {{"path", file.string()}, {"url", link}, {"contentType", type}});
  };

  EXPECT_EQ(upload(folder() / "a.mp3", host_link, "audio/mpeg"), (json{{"ok", true}}));
  EXPECT_EQ(upload(folder() / "full.mp3", host_link), (json{{"ok", true}}));
  EXPECT_EQ(types, (std::vector<std::string>{"PUT audio/mpeg 3",
                                             "PUT application/octet-stream " + std::to_string(kSoundFileLimit)}));

  EXPECT_EQ(upload(folder() / "a.mp3", "http://acct.localhost:" + port + "/quavora/live-sounds/users/u1/denied.mp3"),
            "failed: The sound couldn't be uploaded (HTTP 403).");
  EXPECT_EQ(upload(folder() / "over.mp3", host_link), "failed: too_large");
  EXPECT_EQ(upload(folder() / "a.mp3", "http://quavora.acct.localhost:" + port + "/live-sounds/user/u1/a.mp3"),
            "failed: Not an upload link.");
  EXPECT_EQ(upload(root / "a.mp3", host_link), "failed: file_not_found");
}

}  // namespace
}  // namespace quavora::app
