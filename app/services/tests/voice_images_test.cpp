#include <fstream>
#include <map>
#include <set>

#include "quavora/common/sha256.hpp"
#include "quavora/platform/http_test_server.hpp"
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

std::string png(std::string_view tag) { return "\x89PNG" + std::string(tag); }

class VoiceImages : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    register_voice_methods(*methods, {.images = {.link_prefix = cdn.base_url() + "/"}});
  }

  // The images of one call, as link → data URL.
  std::map<std::string, std::string> images(const json& urls, bool fetch) {
    const auto reply = json::parse(answer("voiceImagesCached", json{{"fetch", fetch}, {"urls", urls}}));
    return reply.at("images").get<std::map<std::string, std::string>>();
  }

  fs::path folder() const { return *app.paths().cache_dir / "voice-images"; }
  fs::path cached(const std::string& link) const {
    Sha256 digest;
    digest.update(link);
    return folder() / (digest.hex().substr(0, 32) + ".img");
  }
  void put_cached(const std::string& link, const std::string& bytes,
                  std::optional<fs::file_time_type::duration> age = std::nullopt) {
    fs::create_directories(folder());
    std::ofstream(cached(link), std::ios::binary) << bytes;
    if (age) fs::last_write_time(cached(link), fs::file_time_type::clock::now() - *age);
  }

  TestServer cdn;
};

TEST(VoiceImageKinds, DataUrlKindComesFromTheBytes) {
  const struct {
    std::string bytes;
    std::string kind;
  } cases[] = {
      {"", "webp"},
      {"\x89", "webp"},
      {"\x89PN", "webp"},
      {"\x89PNG", "png"},
      {"\xFF\xD8", "jpeg"},
      {std::string("\0\0\0\x1C" "ftypavif", 12), "webp"},
      {std::string("\0\0\0\x1C" "ftypavif\0", 13), "avif"},
      {"RIFF....WEBPVP8 ", "webp"},
      {"GIF89a", "webp"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(image_data_url(c.bytes).starts_with("data:image/" + c.kind + ";base64,")) << c.kind << " " << c.bytes.size();
  }
  EXPECT_EQ(image_data_url("\xFF\xD8\xFF"), "data:image/jpeg;base64,/9j/");
  EXPECT_EQ(image_data_url("\x89PNG"), "data:image/png;base64,iVBORw==");
}

TEST_F(VoiceImages, FetchesOnlyLinksOfTheImageHost) {
  cdn.serve_file("/a.png", png("a"));
  cdn.serve_file("/empty.png", "");
  cdn.route("/to-file", [](const auto&) { return Reply{302, {{"Location", "file:///etc/hostname"}}, ""}; });
  const std::string a = cdn.url("/a.png");
  const json urls = {a,
                     "https://127.0.0.1:" + std::to_string(cdn.port()) + "/a.png",
                     "http://localhost:" + std::to_string(cdn.port()) + "/a.png",
                     42,
                     nullptr,
                     cdn.url("/missing.png"),
                     cdn.url("/empty.png"),
                     cdn.url("/to-file"),
                     a};
  EXPECT_TRUE(images(urls, false).empty());
  EXPECT_TRUE(cdn.received().empty()) << "without fetch only the disk is read";

  EXPECT_EQ(images(urls, true), (std::map<std::string, std::string>{{a, image_data_url(png("a"))}}));
  EXPECT_EQ(cdn.requests("/a.png"), 2u) << "a duplicate is handled twice";
  EXPECT_EQ(cdn.requests("/missing.png") + cdn.requests("/empty.png") + cdn.requests("/to-file"), 3u);
  EXPECT_EQ(cdn.received().size(), 5u) << "nothing reached for the refused links";
  for (const auto& request : cdn.received()) {
    EXPECT_EQ(request.header("accept"), "image/avif,image/webp,image/*;q=0.8");
  }
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder())) files.insert(entry.path().filename().string());
  EXPECT_EQ(files, std::set<std::string>{cached(a).filename().string()});
  EXPECT_EQ(testing::file_bytes(cached(a)), png("a"));

  // Now answered from the cache alone.
  EXPECT_EQ(images(urls, false), (std::map<std::string, std::string>{{a, image_data_url(png("a"))}}));
}

TEST_F(VoiceImages, FreshEntriesAreNotFetchedAgain) {
  const struct {
    std::string name;
    std::optional<fs::file_time_type::duration> age;  // none: an empty cached file
    bool fetched;
  } cases[] = {{"/71h.png", 71h, false}, {"/73h.png", 73h, true}, {"/future.png", -1h, true}, {"/empty.png", std::nullopt, true}};
  json urls = json::array();
  for (const auto& c : cases) {
    cdn.serve_file(c.name, png("new"));
    put_cached(cdn.url(c.name), c.age ? png("old") : "", c.age);
    urls.push_back(cdn.url(c.name));
  }
  const std::string old_url = image_data_url(png("old"));
  const std::string new_url = image_data_url(png("new"));

  EXPECT_EQ(images(urls, false), (std::map<std::string, std::string>{
                                     {cdn.url("/71h.png"), old_url}, {cdn.url("/73h.png"), old_url}, {cdn.url("/future.png"), old_url}}));
  const auto fetched = images(urls, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cdn.requests(c.name), c.fetched ? 1u : 0u);
    EXPECT_EQ(fetched.at(cdn.url(c.name)), c.fetched ? new_url : old_url);
    EXPECT_EQ(testing::file_bytes(cached(cdn.url(c.name))), c.fetched ? png("new") : png("old"));
  }
}

TEST_F(VoiceImages, BodiesOutsideTheLimitsKeepTheCachedImage) {
  const std::string largest = png(std::string(2'097'152 - 4, 'x'));
  const struct {
    std::string name;
    std::string body;
    Faults faults;
    bool accepted;
  } cases[] = {
      {"/2mib.png", largest, {}, true},
      {"/2mib-and-1.png", largest + "x", {}, false},
      {"/empty.png", "", {}, false},
      {"/failing.png", png("new"), {.fail_first = 1, .fail_status = 500}, false},
  };
  json urls = json::array();
  for (const auto& c : cases) {
    cdn.serve_file(c.name, c.body, c.faults);
    put_cached(cdn.url(c.name), png("old"), 80h);
    urls.push_back(cdn.url(c.name));
  }
  const auto answer = images(urls, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer.at(cdn.url(c.name)), image_data_url(c.accepted ? c.body : png("old")));
    EXPECT_EQ(testing::file_bytes(cached(cdn.url(c.name))), c.accepted ? c.body : png("old"));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 4) << "no temporary file left";
}

TEST_F(VoiceImages, OnlyImagesAreCachedAndAnswered) {
  const std::string html = "<!doctype html><title>Moved</title>";
  const struct {
    std::string bytes;
    bool image;
  } kinds[] = {
      {png("x"), true},
      {"\xFF\xD8\xFF\xE0", true},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), true},
      {std::string("\0\0\0\x1C" "ftypavif", 12), true},
      {std::string("\0\0\0\x1C" "ftypavis", 12), true},
      {html, false},
      {"\xFF\xD8", false},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), false},
      {"GIF89a", false},
  };
  for (const auto& kind : kinds) EXPECT_EQ(is_image(kind.bytes), kind.image) << ::testing::PrintToString(kind.bytes);

  // An error page served as a success is neither answered nor stored: the old picture stays, and
  // a link without one gets none.
  cdn.serve_file("/moved.png", html);
  cdn.serve_file("/new-moved.png", html);
  put_cached(cdn.url("/moved.png"), png("old"), 80h);
  EXPECT_EQ(images(json{cdn.url("/moved.png"), cdn.url("/new-moved.png")}, true),
            (std::map<std::string, std::string>{{cdn.url("/moved.png"), image_data_url(png("old"))}}));
  EXPECT_EQ(testing::file_bytes(cached(cdn.url("/moved.png"))), png("old"));
  EXPECT_FALSE(fs::exists(cached(cdn.url("/new-moved.png"))));

  // A page cached before is no picture either: it is fetched again, fresh or not.
  cdn.serve_file("/was-page.png", png("real"));
  put_cached(cdn.url("/was-page.png"), html);
  EXPECT_TRUE(images(json{cdn.url("/was-page.png")}, false).empty());
  EXPECT_EQ(images(json{cdn.url("/was-page.png")}, true).at(cdn.url("/was-page.png")), image_data_url(png("real")));
  EXPECT_EQ(testing::file_bytes(cached(cdn.url("/was-page.png"))), png("real"));
}

TEST_F(VoiceImages, FetchesInBatchesOfEight) {
  cdn.serve_file("/v.png", png("v"), {.stall = true});
  json urls = json::array();
  for (int i = 0; i < 10; ++i) urls.push_back(cdn.url("/v.png?i=" + std::to_string(i)));
  const json arguments = {{"method", "voiceImagesCached"}, {"payload", {{"fetch", true}, {"urls", urls}}}};
  auto [call, slot] = testing::page_call("native_backend_request", arguments.dump());
  ASSERT_TRUE(dispatcher.invoke(call));

  ASSERT_TRUE(cdn.wait_for_requests("/v.png", 8, 20s));
  EXPECT_FALSE(cdn.wait_for_requests("/v.png", 9, 200ms)) << "the second batch waits for the first";
  cdn.set_faults("/v.png", {});
  ASSERT_TRUE(testing::eventually([&] {
    cdn.release_stalls();
    return slot->answered();
  }));
  const auto outcome = slot->wait();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(std::get<Json>(*outcome)["images"].size(), 10u);
  EXPECT_EQ(cdn.requests("/v.png"), 10u);
}

TEST_F(VoiceImages, HandlesTheFirst2000AcceptedLinks) {
  json urls = {"https://elsewhere.example/a.png", 7};
  for (int i = 0; i < 2001; ++i) urls.push_back(cdn.url("/" + std::to_string(i) + ".png"));
  for (const int i : {0, 1999, 2000}) put_cached(cdn.url("/" + std::to_string(i) + ".png"), png(std::to_string(i)));
  const auto answer = images(urls, false);
  EXPECT_EQ(answer.size(), 2u);
  EXPECT_TRUE(answer.contains(cdn.url("/0.png")));
  EXPECT_TRUE(answer.contains(cdn.url("/1999.png")));
}

TEST_F(VoiceImages, PayloadShapesAndACacheFolderThatCannotBeMade) {
  const std::string link = cdn.url("/a.png");
  put_cached(link, png("a"));
  const struct {
    json payload;
    std::string answer;
  } cases[] = {
      {nullptr, R"({"images":{}})"},
      {json::array({link}), R"({"images":{}})"},
      {{{"urls", link}}, R"({"images":{}})"},
      {{{"urls", {link}}, {"fetch", "yes"}}, json{{"images", {{link, image_data_url(png("a"))}}}}.dump()},
  };
  for (const auto& c : cases) EXPECT_EQ(answer("voiceImagesCached", c.payload), c.answer) << c.payload.dump();
  EXPECT_TRUE(cdn.received().empty()) << "fetch is only the boolean true";

  fs::remove_all(folder());
  std::ofstream(folder()) << "a file in the folder's place";
  EXPECT_TRUE(answer("voiceImagesCached", json{{"urls", {link}}}).starts_with("failed: ")) << "the cache folder is a file";
}

}  // namespace
}  // namespace quavora::app
