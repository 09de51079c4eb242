#include "context/pack.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

#include "quavora/common/atomic_file.hpp"
#include "quavora/common/sha256.hpp"

namespace quavora::app::context {
namespace fs = std::filesystem;
namespace {

constexpr int kIconSide = 512;

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
  return text.size() - at >= word.size() && lower(text.substr(at, word.size())) == word;
}

std::size_t find_nocase(std::string_view text, std::string_view word, std::size_t from) {
  for (std::size_t at = text.find('<', from); at != std::string_view::npos; at = text.find('<', at + 1)) {
    if (starts_with_nocase(text, at, word)) return at;
  }
  return std::string_view::npos;
}

// The end of the start tag opened at `at` (its '>'), past quoted attribute values.
std::size_t tag_end(std::string_view html, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at; i < html.size(); ++i) {
    const char c = html[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

// Whether the attributes of a start tag include `name`.
bool has_attribute(std::string_view attributes, std::string_view name) {
  std::size_t i = 0;
  const auto space = [&](std::size_t k) { return std::isspace(static_cast<unsigned char>(attributes[k])) != 0; };
  while (i < attributes.size()) {
    while (i < attributes.size() && (space(i) || attributes[i] == '/')) ++i;
    const std::size_t start = i;
    while (i < attributes.size() && !space(i) && attributes[i] != '=' && attributes[i] != '/') ++i;
    if (i > start && lower(attributes.substr(start, i - start)) == name) return true;
    while (i < attributes.size() && space(i)) ++i;
    if (i >= attributes.size() || attributes[i] != '=') continue;
    ++i;
    while (i < attributes.size() && space(i)) ++i;
    if (i < attributes.size() && (attributes[i] == '"' || attributes[i] == '\'')) {
      const auto close = attributes.find(attributes[i], i + 1);
      i = close == std::string_view::npos ? attributes.size() : close + 1;
    } else {
      while (i < attributes.size() && !space(i)) ++i;
    }
  }
  return false;
}

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out((size + 2) / 3 * 4, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  return out;
}

std::string sha256_source(std::string_view content) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(content.data(), content.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return "'sha256-" + base64(digest.data(), size) + "'";
}

BrotliEncoderMode mode_for(std::string_view content_type) {
  if (content_type.starts_with("font/")) return BROTLI_MODE_FONT;
  if (content_type.starts_with("text/") || content_type == "image/svg+xml" || content_type == "application/json") {
    return BROTLI_MODE_TEXT;
  }
  return BROTLI_MODE_GENERIC;
}

std::expected<std::string, std::string> compress(std::string_view bytes, BrotliEncoderMode mode) {
  std::string out(std::max<std::size_t>(BrotliEncoderMaxCompressedSize(bytes.size()), 16), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::unexpected(std::string("Brotli could not compress it"));
  }
  out.resize(size);
  return out;
}

// The stream of a file of at least kCachedFileSize bytes is kept under `cache`, named by the
// SHA-256 of the bytes, the encoder's version and its settings (so it is the stream this encoder
// would make), and used again while it decodes to the same bytes: quality 11 takes minutes on
// the converter's core, whose bytes change only with its version.
std::expected<std::string, std::string> compress_cached(std::string_view bytes, BrotliEncoderMode mode,
                                                        const fs::path& cache) {
  if (cache.empty() || bytes.size() < kCachedFileSize) return compress(bytes, mode);
  Sha256 digest;
  digest.update(bytes);
  const fs::path entry = cache / (digest.hex() + "-v" + std::to_string(BrotliEncoderVersion()) + "-q" +
                                  std::to_string(BROTLI_MAX_QUALITY) + "-w" + std::to_string(BROTLI_DEFAULT_WINDOW) +
                                  "-m" + std::to_string(mode) + ".br");
  std::ifstream in(entry, std::ios::binary);
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  const auto decoded = brotli_decode(std::span(reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size()), bytes.size());
  if (decoded && *decoded == bytes) return kept;
  auto stream = compress(bytes, mode);
  if (!stream) return stream;
  // The cache only saves time: a folder it cannot write leaves the build as it is.
  std::error_code ignored;
  fs::create_directories(cache, ignored);
  (void)write_file_atomic(entry, *stream);
  return stream;
}

// ---- generated source ----------------------------------------------------------------------

// A C++ expression for the bytes as a string_view, embedded zeros and all.
std::string view(std::string_view text) {
  std::string out = "std::string_view{\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '?') {
      out += "\\?";  // never a trigraph
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      std::array<char, 8> octal{};
      std::snprintf(octal.data(), octal.size(), "\\%03o", c);
      out += octal.data();
    }
  }
  return out + "\", " + std::to_string(text.size()) + "}";
}

// "constexpr Type name[] = {...};", or an empty span where the list is empty (no empty arrays).
std::string array(std::string_view type, std::string_view name, const std::vector<std::string>& items) {
  if (items.empty()) return "constexpr std::span<const " + std::string(type) + "> " + std::string(name) + "{};\n";
  std::string out = "constexpr " + std::string(type) + " " + std::string(name) + "[] = {\n";
  for (const auto& item : items) out += "    " + item + ",\n";
  return out + "};\n";
}

std::vector<std::string> views(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& text : texts) out.push_back(view(text));
  return out;
}

std::vector<std::string> directives(const std::vector<OwnedDirective>& policy) {
  std::vector<std::string> out;
  for (const auto& d : policy) out.push_back("{" + view(d.name) + ", " + view(d.sources) + "}");
  return out;
}

std::string hex(std::uint32_t value) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "0x%08x", value);
  return text.data();
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  static const std::map<std::string, std::string_view, std::less<>> kTypes = {
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/x-icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
      {".ogg", "audio/ogg"},
      {".otf", "font/otf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".wav", "audio/wav"},
      {".webm", "video/webm"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
  };
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const auto found = kTypes.find(lower(path.substr(dot)));
  return found == kTypes.end() ? std::string_view("application/octet-stream") : found->second;
}

std::vector<PackedHash> inline_element_hashes(std::string_view html) {
  std::vector<PackedHash> out;
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    if (html.substr(at, 4) == "<!--") {
      const auto end = html.find("-->", at + 4);
      if (end == std::string_view::npos) break;
      at = end + 3;
      continue;
    }
    bool matched = false;
    for (const auto& [name, kind] : {std::pair{std::string_view("script"), HashKind::script},
                                     std::pair{std::string_view("style"), HashKind::style}}) {
      const std::size_t after = at + 1 + name.size();
      if (!starts_with_nocase(html, at + 1, name) || after >= html.size()) continue;
      const char next = html[after];
      if (!std::isspace(static_cast<unsigned char>(next)) && next != '>' && next != '/') continue;
      const auto end = tag_end(html, after);
      if (end == std::string_view::npos) return out;
      const auto close = find_nocase(html, "</" + std::string(name), end + 1);
      if (close == std::string_view::npos) return out;
      if (kind == HashKind::style || !has_attribute(html.substr(after, end - after), "src")) {
        PackedHash hash{kind, sha256_source(html.substr(end + 1, close - end - 1))};
        if (std::ranges::find(out, hash) == out.end()) out.push_back(std::move(hash));
      }
      at = close;
      matched = true;
      break;
    }
    if (!matched) ++at;
  }
  return out;
}

std::expected<PackedPages, std::string> pack_files(std::vector<PageSource> files, const fs::path& cache) {
  std::ranges::sort(files, {}, &PageSource::first);
  std::vector<std::string_view> paths;
  for (const auto& [path, bytes] : files) {
    if (!path.starts_with('/')) return std::unexpected("The page path " + path + " does not begin with a slash.");
    paths.push_back(path);
  }
  auto hash = build_perfect_hash(paths);
  if (!hash) return std::unexpected(hash.error());

  PackedPages pages;
  pages.seed = hash->seed;
  pages.buckets = std::move(hash->buckets);
  std::vector<PackedFile> packed;
  for (const auto& [path, bytes] : files) {
    PackedFile file{path, std::string(content_type_for(path)), pages.blob.size(), 0, bytes.size(), {}};
    auto stream = compress_cached(bytes, mode_for(file.content_type), cache);
    if (!stream) return std::unexpected(path + ": " + stream.error());
    file.size = stream->size();
    pages.blob += *stream;
    if (file.content_type.starts_with("text/html")) file.hashes = inline_element_hashes(bytes);
    packed.push_back(std::move(file));
  }
  for (const std::uint32_t key : hash->slots) pages.entries.push_back(packed[key]);
  return pages;
}

std::expected<std::vector<PageSource>, std::string> read_page_files(const fs::path& dist) {
  std::error_code error;
  if (!fs::is_directory(dist, error)) return std::unexpected("The page build " + dist.string() + " is not a folder.");
  std::vector<PageSource> files;
  for (auto it = fs::recursive_directory_iterator(dist, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const auto& entry = *it;
    if (entry.is_symlink()) return std::unexpected(entry.path().string() + " is a link; the page set takes files only.");
    if (entry.is_directory()) continue;
    if (!entry.is_regular_file()) return std::unexpected(entry.path().string() + " is not a file.");
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (!in && !in.eof()) return std::unexpected("Cannot read " + entry.path().string() + ".");
    files.emplace_back("/" + entry.path().lexically_relative(dist).generic_string(), std::move(bytes));
  }
  if (error) return std::unexpected("Cannot read the page build " + dist.string() + ": " + error.message());
  return files;
}

std::expected<std::string, std::string> read_window_icon(const fs::path& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, png.c_str()) == 0) {
    return std::unexpected(png.string() + ": " + image.message);
  }
  if (image.width != kIconSide || image.height != kIconSide) {
    png_image_free(&image);
    return std::unexpected(png.string() + " must be 512 x 512 pixels.");
  }
  image.format = PNG_FORMAT_RGBA;
  std::string pixels(PNG_IMAGE_SIZE(image), '\0');
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
    return std::unexpected(png.string() + ": " + image.message);
  }
  return pixels;
}

PageTable page_table_view(const PackedPages& pages, PageTableStorage& storage) {
  storage.entries.clear();
  storage.hashes.clear();
  for (const auto& file : pages.entries) {
    storage.entries.push_back(PageEntry{file.path, file.content_type, file.offset, file.size, file.decoded_size,
                                        static_cast<std::uint32_t>(storage.hashes.size()),
                                        static_cast<std::uint32_t>(file.hashes.size())});
    for (const auto& hash : file.hashes) storage.hashes.push_back(PolicyHash{hash.kind, hash.source});
  }
  return PageTable{.seed = pages.seed,
                   .buckets = pages.buckets,
                   .entries = storage.entries,
                   .hashes = storage.hashes,
                   .blob = std::span(reinterpret_cast<const std::uint8_t*>(pages.blob.data()), pages.blob.size())};
}

std::expected<GeneratedFiles, std::string> generate_files(const PackedPages& pages, const ContextConfig& config,
                                                          std::string_view icon_rgba) {
  const std::string window_page = "/" + config.window.page;
  if (std::ranges::none_of(pages.entries, [&](const PackedFile& f) { return f.path == window_page; })) {
    return std::unexpected("The page build has no " + config.window.page + ", the window's page.");
  }
  if (icon_rgba.size() != std::size_t{kIconSide} * kIconSide * 4) {
    return std::unexpected(std::string("The window icon must be 512 x 512 RGBA pixels."));
  }
  GeneratedFiles out;
  out.blob = pages.blob;
  out.blob.resize((out.blob.size() + 15) / 16 * 16, '\0');
  const std::size_t icon_offset = out.blob.size();
  out.blob += icon_rgba;

  std::vector<std::string> buckets;
  for (const auto& d : pages.buckets) buckets.push_back("{" + std::to_string(d.d1) + ", " + std::to_string(d.d2) + "}");
  std::vector<std::string> entries;
  std::vector<std::string> hashes;
  for (const auto& file : pages.entries) {
    entries.push_back("{" + view(file.path) + ", " + view(file.content_type) + ", " + std::to_string(file.offset) +
                      ", " + std::to_string(file.size) + ", " + std::to_string(file.decoded_size) + ", " +
                      std::to_string(hashes.size()) + ", " + std::to_string(file.hashes.size()) + "}");
    for (const auto& hash : file.hashes) {
      hashes.push_back(std::string("{HashKind::") + (hash.kind == HashKind::script ? "script" : "style") + ", " +
                       view(hash.source) + "}");
    }
  }
  const auto& p = config.product;
  const auto& w = config.window;
  std::string& s = out.source;
  s = "// Generated by quavora-pack-pages from the page build and the deployment; do not edit.\n"
      "#include \"context/generated_context.hpp\"\n\n"
      "extern \"C\" const std::uint8_t quavora_pages_blob[];\n\n"
      "namespace quavora::app::context {\n"
      "namespace {\n\n";
  s += array("Displacement", "kBuckets", buckets);
  s += array("PageEntry", "kEntries", entries);
  s += array("PolicyHash", "kHashes", hashes);
  s += array("PolicyDirective", "kProductionPolicy", directives(config.production_policy));
  s += array("PolicyDirective", "kDevelopmentPolicy", directives(config.development_policy));
  s += array("PolicyDirective", "kMetaPolicy", directives(config.meta_policy));
  s += array("std::string_view", "kBundleIcons", views(p.bundle_icons));
  s += array("std::string_view", "kDeepLinkSchemes", views(config.deep_link_schemes));
  s += array("std::string_view", "kUpdaterEndpoints", views(config.updater_endpoints));
  s += array("std::string_view", "kPermittedWindows", views(config.permitted_windows));
  s += array("std::string_view", "kPermittedOperations", views(config.permitted_operations));
  s += "\n}  // namespace\n\n"
       "const GeneratedContext& generated_context() {\n"
       "  static const GeneratedContext context{\n"
       "      .product = {.name = " + view(p.name) + ",\n"
       "                  .version = " + view(p.version) + ",\n"
       "                  .identifier = " + view(p.identifier) + ",\n"
       "                  .package_name = " + view(p.package_name) + ",\n"
       "                  .authors = " + view(p.authors) + ",\n"
       "                  .description = " + view(p.description) + ",\n"
       "                  .bundle_icons = kBundleIcons},\n"
       "      .window = {.label = " + view(w.label) + ",\n"
       "                 .page = " + view(w.page) + ",\n"
       "                 .title = " + view(w.title) + ",\n"
       "                 .width = " + std::to_string(w.width) + ",\n"
       "                 .height = " + std::to_string(w.height) + ",\n"
       "                 .min_width = " + std::to_string(w.min_width) + ",\n"
       "                 .min_height = " + std::to_string(w.min_height) + ",\n"
       "                 .background_rgba = " + hex(w.background_rgba) + ",\n"
       "                 .accent_rgba = " + hex(w.accent_rgba) + ",\n"
       "                 .icon_rgba = {quavora_pages_blob + " + std::to_string(icon_offset) + ", " +
       std::to_string(icon_rgba.size()) + "},\n"
       "                 .icon_side = " + std::to_string(kIconSide) + "},\n"
       "      .services = {.api_host = " + view(config.services.api_host) + ",\n"
       "                   .cdn_host = " + view(config.services.cdn_host) + ",\n"
       "                   .object_storage_domain = " + view(config.services.object_storage_domain) + ",\n"
       "                   .identity_sign_in_host = " + view(config.services.identity_sign_in_host) + ",\n"
       "                   .identity_token_host = " + view(config.services.identity_token_host) + "},\n"
       "      .development_url = " + view(config.development_url) + ",\n"
       "      .production_policy = kProductionPolicy,\n"
       "      .development_policy = kDevelopmentPolicy,\n"
       "      .meta_policy = kMetaPolicy,\n"
       "      .deep_link_schemes = kDeepLinkSchemes,\n"
       "      .updater_endpoints = kUpdaterEndpoints,\n"
       "      .updater_public_key = " + view(config.updater_public_key) + ",\n"
       "      .require_signed_version = " + (config.require_signed_version ? "true" : "false") + ",\n"
       "      .permitted_windows = kPermittedWindows,\n"
       "      .permitted_operations = kPermittedOperations,\n"
       "      .pages = {.seed = " + std::to_string(pages.seed) + "ULL,\n"
       "                .buckets = kBuckets,\n"
       "                .entries = kEntries,\n"
       "                .hashes = kHashes,\n"
       "                .blob = {quavora_pages_blob, " + std::to_string(pages.blob.size()) + "}},\n"
       "  };\n"
       "  return context;\n"
       "}\n\n"
       "}  // namespace quavora::app::context\n";

  out.assembly = "/* Generated by quavora-pack-pages: the page table's blob. */\n"
                 "    .section .rodata\n"
                 "    .balign 64\n"
                 "    .globl quavora_pages_blob\n"
                 "    .type quavora_pages_blob, @object\n"
                 "quavora_pages_blob:\n"
                 "    .incbin \"" + std::string(kBlobFile) + "\"\n"
                 "    .size quavora_pages_blob, . - quavora_pages_blob\n"
                 "    .section .note.GNU-stack,\"\",@progbits\n";
  return out;
}

}  // namespace quavora::app::context
