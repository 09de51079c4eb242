#include "context/pack.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace quavora::app::context {
namespace {

namespace fs = std::filesystem;

std::string sha(std::string_view base64) { return "'sha256-" + std::string(base64) + "'"; }

TEST(Pack, ContentTypesFollowTheExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/app-Bd4_ZkBi.js", "text/javascript; charset=utf-8"},
      {"/assets/app.css", "text/css; charset=utf-8"},
      {"/assets/logo.svg", "image/svg+xml"},
      {"/assets/inter-latin.woff2", "font/woff2"},
      {"/assets/sound_activated-x.mp3", "audio/mpeg"},
      {"/assets/core.wasm", "application/wasm"},
      {"/assets/LOGO.SVG", "image/svg+xml"},
      {"/assets/data.bin", "application/octet-stream"},
      {"/LICENSE", "application/octet-stream"},
      {"/assets.v2/readme", "application/octet-stream"},  // a dot in a folder is no extension
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(Pack, InlineScriptsAndStylesAreHashedOnce) {
  const std::string html = R"html(<!doctype html><html><head>
<style id="critical" nonce="__QUAVORA_STYLE_NONCE__">body{margin:0}</style>
<script type="module" crossorigin src="./assets/app.js"></script>
<SCRIPT nonce="__QUAVORA_SCRIPT_NONCE__" data-x="a>b">window.inline = 1;</SCRIPT>
<!-- <script>window.commented = 1;</script> -->
<scripts>a>b</scripts>
<style>body{margin:0}</style>
<script></script>
</head></html>)html";
  EXPECT_EQ(inline_element_hashes(html),
            (std::vector<PackedHash>{
                {HashKind::style, sha("IAdwN3biDCQ3brrgp1m8kBEsPQYyqfREKOEfeoREopc=")},
                {HashKind::script, sha("UqLDfmCvJsc/HxyYTrEunHj/eJcqs6Dph5KZHCgcaWg=")},
                {HashKind::script, sha("47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=")},
            }));
  EXPECT_TRUE(inline_element_hashes("<style>never closed").empty());
}

// A small page set with the awkward cases: an empty file, binary bytes with zeros, nested
// folders, names with spaces and non-ASCII letters.
std::vector<PageSource> sample_files() {
  return {
      {"/index.html", "<!doctype html><style>body{margin:0}</style><script src=\"./a.js\"></script>"},
      {"/measurement.js", "// measurement\n"},
      {"/assets/empty.js", ""},
      {"/assets/core.wasm", std::string("\0asm\1\0\0\0", 8) + std::string(5000, '\0') + "end"},
      {"/assets/deep/er/Ünïcode name.css", std::string(20000, 'x')},
  };
}

TEST(Pack, EveryFileIsFoundAndDecodedByteForByteAndNothingElse) {
  const auto pages = pack_files(sample_files());
  ASSERT_TRUE(pages) << pages.error();
  PageTableStorage storage;
  const PageTable table = page_table_view(*pages, storage);
  ASSERT_EQ(table.entries.size(), sample_files().size());
  for (const auto& [path, bytes] : sample_files()) {
    const PageEntry* entry = table.find(path);
    ASSERT_NE(entry, nullptr) << path;
    EXPECT_EQ(entry->content_type, content_type_for(path));
    const auto decoded = table.decode(*entry);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, bytes) << path;
  }
  EXPECT_EQ(table.policy_hashes("/index.html").size(), 1u);
  EXPECT_TRUE(table.policy_hashes("/measurement.js").empty());
  for (const char* unknown : {"", "/", "index.html", "/Index.html", "/INDEX.HTML", "/index.html/", "/index.htm",
                              "/assets/", "/assets/Empty.js", "/assets/../index.html", "//index.html"}) {
    EXPECT_EQ(table.find(unknown), nullptr) << unknown;
    EXPECT_TRUE(table.policy_hashes(unknown).empty()) << unknown;
  }
}

TEST(Pack, OneFileMakesATableToo) {
  const auto pages = pack_files({{"/index.html", "<p>only</p>"}});
  ASSERT_TRUE(pages) << pages.error();
  PageTableStorage storage;
  const PageTable table = page_table_view(*pages, storage);
  ASSERT_NE(table.find("/index.html"), nullptr);
  EXPECT_EQ(table.decode(*table.find("/index.html")).value(), "<p>only</p>");
  EXPECT_EQ(table.find("/other.html"), nullptr);
  EXPECT_EQ(pack_files({{"/a", "1"}, {"/a", "2"}}).error(), "The key /a appears twice.");
  EXPECT_EQ(pack_files({{"a.js", "1"}}).error(), "The page path a.js does not begin with a slash.");
}

TEST(Pack, DamagedStreamsAreRefused) {
  const auto pages = pack_files({{"/a.txt", std::string(10000, 'a') + "tail"}});
  ASSERT_TRUE(pages);
  const auto stream = std::span(reinterpret_cast<const std::uint8_t*>(pages->blob.data()), pages->blob.size());
  const std::uint64_t size = 10004;
  ASSERT_TRUE(brotli_decode(stream, size));
  EXPECT_EQ(brotli_decode(stream.first(stream.size() - 2), size).error(), "it is cut short");
  EXPECT_EQ(brotli_decode(stream, size - 1).error(), "it is longer than recorded");
  EXPECT_EQ(brotli_decode(stream, size + 1).error(), "it ends early");
  std::string extra = pages->blob + "x";
  EXPECT_EQ(brotli_decode(std::span(reinterpret_cast<const std::uint8_t*>(extra.data()), extra.size()), size).error(),
            "bytes follow its end");
  std::string flipped = pages->blob;
  flipped[0] = static_cast<char>(flipped[0] ^ 0xFF);
  EXPECT_FALSE(brotli_decode(std::span(reinterpret_cast<const std::uint8_t*>(flipped.data()), flipped.size()), size));

  PageTableStorage storage;
  PageTable table = page_table_view(*pages, storage);
  table.blob = table.blob.first(10);
  EXPECT_EQ(table.decode(*table.find("/a.txt")).error(), "The embedded file /a.txt lies outside the page table.");
}

class PackFolders : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(root); }

  static void write(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }

  const fs::path root = fs::temp_directory_path() / ("quavora-pack-test-" + std::to_string(::getpid()));
};

TEST_F(PackFolders, TheSameFilesGiveTheSameOutputWhereverAndInWhateverOrderTheyWereWritten) {
  auto files = sample_files();
  for (const auto& [path, bytes] : files) write(root / "one" / path.substr(1), bytes);
  std::ranges::reverse(files);
  for (const auto& [path, bytes] : files) write(root / "two" / "deeper" / path.substr(1), bytes);

  ContextConfig config;
  config.window.page = "index.html";
  const std::string icon(512 * 512 * 4, '\x7f');
  std::vector<GeneratedFiles> outputs;
  for (const fs::path& dist : {root / "one", root / "two" / "deeper"}) {
    auto read = read_page_files(dist);
    ASSERT_TRUE(read) << read.error();
    const auto pages = pack_files(std::move(*read));
    ASSERT_TRUE(pages) << pages.error();
    auto generated = generate_files(*pages, config, icon);
    ASSERT_TRUE(generated) << generated.error();
    outputs.push_back(std::move(*generated));
  }
  EXPECT_EQ(outputs[0].blob, outputs[1].blob);
  EXPECT_EQ(outputs[0].source, outputs[1].source);
  EXPECT_EQ(outputs[0].assembly, outputs[1].assembly);
  EXPECT_NE(outputs[0].assembly.find(".incbin \"pages.bin\""), std::string::npos);
  EXPECT_EQ(outputs[0].blob.substr(outputs[0].blob.size() - icon.size()), icon);

  config.window.page = "start.html";
  const auto pages = pack_files(sample_files());
  EXPECT_EQ(generate_files(*pages, config, icon).error(), "The page build has no start.html, the window's page.");
  config.window.page = "index.html";
  EXPECT_EQ(generate_files(*pages, config, "tiny").error(), "The window icon must be 512 x 512 RGBA pixels.");
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(PackFolders, LargeFilesAreCompressedOnceAndAKeptStreamIsUsedOnlyWhileItDecodesToTheFile) {
  const fs::path cache = root / "cache";
  std::string core(kCachedFileSize, '\0');
  for (std::size_t i = 0; i < core.size(); ++i) core[i] = static_cast<char>((i * 7919) >> 9);
  const std::vector<PageSource> files = {{"/index.html", "<p>"}, {"/assets/core.wasm", core}};
  const auto stream_of = [](const PackedPages& pages, std::string_view path) {
    const auto entry = std::ranges::find(pages.entries, path, &PackedFile::path);
    return pages.blob.substr(entry->offset, entry->size);
  };

  const auto first = pack_files(files, cache);
  ASSERT_TRUE(first) << first.error();
  const std::vector<fs::path> kept{fs::directory_iterator(cache), fs::directory_iterator()};
  ASSERT_EQ(kept.size(), 1u) << "only the large file is kept";
  EXPECT_EQ(read_file(kept[0]), stream_of(*first, "/assets/core.wasm"));

  // Another stream of the same bytes, put in its place, is the one packed next time.
  std::string other(BrotliEncoderMaxCompressedSize(core.size()), '\0');
  std::size_t size = other.size();
  ASSERT_TRUE(BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, core.size(),
                                    reinterpret_cast<const std::uint8_t*>(core.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(other.data())));
  other.resize(size);
  write(kept[0], other);
  const auto second = pack_files(files, cache);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(stream_of(*second, "/assets/core.wasm"), other);

  // One that decodes to other bytes, or not at all, is compressed anew and replaced.
  for (const std::string& damaged : {other.substr(0, other.size() / 2), std::string("not brotli")}) {
    write(kept[0], damaged);
    const auto again = pack_files(files, cache);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->blob, first->blob);
    EXPECT_EQ(read_file(kept[0]), stream_of(*first, "/assets/core.wasm"));
  }
  // Without a writable folder the files are packed all the same.
  write(root / "file", "");
  const auto uncached = pack_files(files, root / "file" / "cache");
  ASSERT_TRUE(uncached) << uncached.error();
  EXPECT_EQ(uncached->blob, first->blob);
}

TEST_F(PackFolders, LinksAndMissingFoldersAreRefused) {
  write(root / "dist" / "index.html", "<p>");
  fs::create_symlink("/etc/hostname", root / "dist" / "hostname");
  const auto read = read_page_files(root / "dist");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), (root / "dist" / "hostname").string() + " is a link; the page set takes files only.");
  EXPECT_EQ(read_page_files(root / "none").error(), "The page build " + (root / "none").string() + " is not a folder.");
}

}  // namespace
}  // namespace quavora::app::context
