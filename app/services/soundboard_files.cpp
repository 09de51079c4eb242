#include "services/soundboard_files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <span>
#include <vector>

#include "core/url.hpp"
#include "core/uuid.hpp"
#include "desktop/protected_values.hpp"
#include "engine_control/engine_client.hpp"
#include "engine_control/file_io.hpp"
#include "quavora/common/os_error.hpp"
#include "quavora/common/utf8.hpp"
#include "services/unique_names.hpp"

namespace quavora::app {
namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

// In the order the cached-file search tries them.
constexpr std::array<std::string_view, 6> kSoundExtensions = {"mp3", "m4a", "aac", "ogg", "flac", "wav"};
constexpr std::string_view kNotLibrarySound = "Not a library sound.";

bool is_sound_extension(std::string_view extension) {
  return std::ranges::find(kSoundExtensions, extension) != kSoundExtensions.end();
}

// A text member; none when missing or not a text.
std::optional<std::string> text_member(const nlohmann::json& payload, std::string_view name) {
  if (!payload.is_object()) return std::nullopt;
  const auto member = payload.find(name);
  return member != payload.end() && member->is_string() ? std::optional(member->get<std::string>()) : std::nullopt;
}

// The extension after the last "." of the file name, lower-cased; empty when there is none.
std::string lower_extension(const fs::path& path) {
  const std::string extension = path.extension().string();
  return extension.empty() ? std::string() : lower_ascii(std::string_view(extension).substr(1));
}

// The file's bytes when it holds at most `limit` of them; "too_large" past that.
std::expected<std::string, std::string> read_limited(const fs::path& path, std::uint64_t limit) {
  std::string bytes;
  bool over = false;
  const auto read = read_file_blocks(path, 64 * 1024, [&](std::string_view block) {
    over = over || bytes.size() + block.size() > limit;
    if (!over) bytes += block;
  });
  if (!read) return std::unexpected(read.error());
  if (over) return std::unexpected(std::string("too_large"));
  return bytes;
}

// The folder made (or narrowed to) 0700; the error names it and the cause.
std::expected<void, std::string> private_folder(const fs::path& folder) {
  if (auto made = ensure_private_dir(folder, FolderLink::followed); !made) {
    return std::unexpected(write_failure_text(folder, made.error()));
  }
  return {};
}

std::string base64(std::string_view bytes) {
  return encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// `inner` equals `root` or lies below it, element by element.
bool lies_within(const fs::path& inner, const fs::path& root) {
  const auto [root_end, inner_at] = std::ranges::mismatch(root, inner);
  return root_end == root.end();
}

// Soundboard file rule: a regular file (not a link) directly in the soundboard folder.
std::expected<fs::path, std::string> resolve_soundboard_file(const AppPaths& paths, const SoundFileRequest& request) {
  const auto folder = soundboard_folder(paths);
  if (!folder) return std::unexpected(folder.error());
  const fs::path path = request.path;
  std::error_code error;
  if (path.parent_path() != *folder || !fs::is_regular_file(fs::symlink_status(path, error))) {
    return std::unexpected(std::string("file_not_found"));
  }
  return path;
}

// An absolute link of the deployment's scheme with a host, normalised (dot segments resolved):
// what is checked is what is sent.
std::optional<Url> parse_link(std::string_view link, const SoundboardDeployment& deployment) {
  auto url = parse_url(link);
  if (!url || url->scheme != deployment.scheme || !url->host || url->host->empty()) return std::nullopt;
  return std::move(*url);
}

std::optional<std::string> storage_key(const Url& link, const SoundboardDeployment& deployment) {
  const std::string& host = *link.host;
  const std::string suffix = "." + deployment.object_storage_domain;
  if (host.size() <= suffix.size() || !host.ends_with(suffix)) return std::nullopt;
  const std::string_view labels = std::string_view(host).substr(0, host.size() - suffix.size());
  const std::string_view path = link.path;
  constexpr std::string_view kBucket = "quavora";
  if (labels.starts_with("quavora.")) {  // bucket host: quavora.<account>.<domain>
    const std::string_view account = labels.substr(kBucket.size() + 1);
    if (account.empty() || account.find('.') != std::string_view::npos) return std::nullopt;
    return std::string(path.starts_with('/') ? path.substr(1) : path);
  }
  // bucket path: <account>.<domain>/quavora/<key>
  if (labels.find('.') != std::string_view::npos || !path.starts_with("/quavora/")) return std::nullopt;
  return std::string(path.substr(std::string_view("/quavora/").size()));
}

bool library_link(const Url& link, const SoundboardDeployment& deployment) {
  if (*link.host == deployment.cdn_host) return true;
  const auto key = storage_key(link, deployment);
  return key && key->starts_with("live-sounds/");
}

bool upload_link(const Url& link, const SoundboardDeployment& deployment) {
  const auto key = storage_key(link, deployment);
  return key && key->starts_with("live-sounds/users/");
}

// "data:image/<kind>;base64,..." of the file, kind by its extension; null when unreadable.
Json image_file_data_url(const fs::path& file) {
  const auto bytes = read_file_text(file);
  if (!bytes) return nullptr;
  const std::string extension = file.extension().string();
  const std::string_view kind = extension == ".png"                          ? "png"
                                : extension == ".jpg" || extension == ".jpeg" ? "jpeg"
                                                                              : "webp";
  return "data:image/" + std::string(kind) + ";base64," + base64(*bytes);
}

}  // namespace

const http::Client& soundboard_http_client() {
  static const http::Client client(http::ClientSettings{.user_agent = "Quavora-Live/2",
                                                        .connect_timeout = std::chrono::seconds(30),
                                                        .request_timeout = std::chrono::seconds(30),
                                                        .use_system_proxy = false});
  return client;
}

std::expected<fs::path, std::string> soundboard_folder(const AppPaths& paths) {
  if (!paths.data_dir) return std::unexpected(paths.data_dir.error());
  fs::path folder = *paths.data_dir / "soundboard";
  for (const fs::path& dir : {*paths.data_dir, folder}) {
    if (auto made = private_folder(dir); !made) return std::unexpected(made.error());
  }
  return folder;
}

SoundFileRequest read_sound_file_request(const nlohmann::json& payload) {
  return SoundFileRequest{.path = text_member(payload, "path").value_or(""),
                          .url = text_member(payload, "url").value_or(""),
                          .id = text_member(payload, "id"),
                          .rev = text_member(payload, "rev").value_or(""),
                          .content_type = text_member(payload, "contentType")};
}

std::expected<std::string, std::string> library_sound_name(const SoundFileRequest& request) {
  if (!request.id) return std::unexpected(std::string(kNotLibrarySound));
  const std::string& text = *request.id;
  const auto allowed = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
  if (text.empty() || text.size() > 64 || !std::ranges::all_of(text, allowed)) {
    return std::unexpected(std::string(kNotLibrarySound));
  }
  const std::string& rev = request.rev;
  const bool hex_rev = !rev.empty() && rev.size() <= 16 &&
                       std::ranges::all_of(rev, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  return hex_rev ? text + "-" + rev : text;
}

std::optional<std::string> object_storage_key(std::string_view link, const SoundboardDeployment& deployment) {
  const auto parsed = parse_link(link, deployment);
  return parsed ? storage_key(*parsed, deployment) : std::nullopt;
}

bool is_library_sound_link(std::string_view link, const SoundboardDeployment& deployment) {
  const auto parsed = parse_link(link, deployment);
  return parsed && library_link(*parsed, deployment);
}

bool is_upload_link(std::string_view link, const SoundboardDeployment& deployment) {
  const auto parsed = parse_link(link, deployment);
  return parsed && upload_link(*parsed, deployment);
}

SoundboardResult soundboard_catalog(const AppPaths& paths) {
  const Json empty{{"sounds", Json::array()}, {"boards", Json::array()}};
  const auto variable = paths.env("QUAVORA_SOUND_CATALOG");
  std::error_code error;
  if (!variable || !fs::is_regular_file(*variable, error)) return empty;
  const auto text = read_file_text(*variable);
  if (!text) return std::unexpected(text.error());
  auto catalog = parse_json_ordered(*text);
  if (!catalog) return std::unexpected(catalog.error());

  const fs::path folder = fs::path(*variable).parent_path();
  if (catalog->is_object() && catalog->contains("sounds") && (*catalog)["sounds"].is_array()) {
    for (auto& entry : (*catalog)["sounds"]) {
      if (!entry.is_object()) continue;
      const auto file = entry.find("file");
      entry["path"] = file != entry.end() && file->is_string() ? Json((folder / file->get<std::string>()).string())
                                                               : Json(nullptr);
      const auto image = entry.find("image");
      entry["image"] =
          image != entry.end() && image->is_string() ? image_file_data_url(folder / image->get<std::string>()) : Json(nullptr);
    }
  }
  return std::move(*catalog);
}

SoundboardResult soundboard_clip_path(const AppPaths& paths) {
  const auto folder = soundboard_folder(paths);
  if (!folder) return std::unexpected(folder.error());
  return Json{{"path", (*folder / (new_uuid_v4() + ".flac")).string()}};
}

SoundboardResult soundboard_import_file(const AppPaths& paths, const SoundFileRequest& request) {
  const fs::path source = request.path;
  const std::string extension = lower_extension(source);
  if (!is_sound_extension(extension)) return std::unexpected(std::string("unsupported"));
  std::error_code error;
  const auto size = fs::file_size(source, error);
  if (error) return std::unexpected(std::string("file_not_found"));
  if (size > kSoundFileLimit) return std::unexpected(std::string("too_large"));

  const auto folder = soundboard_folder(paths);
  if (!folder) return std::unexpected(folder.error());
  const fs::path copy = *folder / (new_uuid_v4() + "." + extension);
  if (auto copied = copy_to_private_file(source, copy); !copied) return std::unexpected(copied.error());
  const std::string stem = source.stem().string();
  const std::string name = !stem.empty() && is_valid_utf8(stem) ? stem : "Sound";
  return Json{{"path", copy.string()}, {"name", name}};
}

SoundboardResult soundboard_remove_file(const AppPaths& paths, const SoundFileRequest& request) {
  const auto folder = soundboard_folder(paths);
  if (!folder) return std::unexpected(folder.error());
  const fs::path path = request.path;
  if (path.parent_path() != *folder) return Json{{"removed", false}};
  std::error_code error;
  if (fs::is_regular_file(path, error) && !fs::remove(path, error) && error) {
    return std::unexpected(os_error_text(error));
  }
  return Json{{"removed", true}};
}

SoundboardResult soundboard_file_size(const AppPaths& paths, const SoundFileRequest& request) {
  const auto path = resolve_soundboard_file(paths, request);
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  const auto size = fs::file_size(*path, error);
  if (error) return std::unexpected(os_error_text(error));
  return Json{{"bytes", size}};
}

SoundboardResult soundboard_preview_data(const AppPaths& paths, const SoundFileRequest& request) {
  std::error_code error;
  const fs::path path = fs::canonical(request.path, error);
  if (error) return std::unexpected(std::string("file_not_found"));

  std::vector<fs::path> roots;
  if (const auto catalog = paths.env("QUAVORA_SOUND_CATALOG")) {
    if (const fs::path folder = fs::path(*catalog).parent_path(); !folder.empty()) roots.push_back(folder);
  }
  if (paths.data_dir) roots.push_back(*paths.data_dir / "soundboard");
  const bool allowed = std::ranges::any_of(roots, [&](const fs::path& root) {
    std::error_code root_error;
    const fs::path resolved = fs::canonical(root, root_error);
    return !root_error && lies_within(path, resolved);
  });
  if (!allowed) return std::unexpected(std::string("Not a soundboard file."));

  const auto size = fs::file_size(path, error);
  if (error) return std::unexpected(std::string("file_not_found"));
  if (size > kSoundFileLimit) return std::unexpected(std::string("too_large"));
  const auto bytes = read_limited(path, kSoundFileLimit);
  if (!bytes) return std::unexpected(bytes.error());
  return Json{{"base64", base64(*bytes)}};
}

SoundboardResult soundboard_cache_file(const AppPaths& paths, const SoundFileRequest& request,
                                       const SoundboardOptions& options) {
  const auto name = library_sound_name(request);
  if (!name) return std::unexpected(name.error());
  const auto link = parse_link(request.url, options.deployment);
  if (!link || !library_link(*link, options.deployment)) return std::unexpected(std::string(kNotLibrarySound));
  std::string extension = lower_extension(fs::path(link->path).filename());
  if (!is_sound_extension(extension)) extension = "mp3";

  const auto folder = soundboard_folder(paths);
  if (!folder) return std::unexpected(folder.error());
  const fs::path library = *folder / "library";
  if (auto made = private_folder(library); !made) return std::unexpected(made.error());
  const fs::path target = library / (*name + "." + extension);
  if (is_nonempty_file(target)) return Json{{"path", target.string()}};

  std::string body;
  const http::Request download{.url = link->serialize(),
                               .timeout = options.limits.request_timeout,
                               .connect_timeout = options.limits.request_timeout};
  const auto head = soundboard_http_client().stream(
      download,
      [](const http::ResponseHead& answer) -> std::expected<void, std::string> {
        if (http::is_success(answer.status)) return {};
        return std::unexpected("The sound couldn't be downloaded (HTTP " + std::to_string(answer.status) + ").");
      },
      [&body](std::span<const char> piece) -> std::expected<void, std::string> {
        if (body.size() + piece.size() > kSoundFileLimit) return std::unexpected(std::string("too_large"));
        body.append(piece.data(), piece.size());
        return {};
      });
  if (!head) return std::unexpected(head.error());
  if (body.empty()) return std::unexpected(std::string("too_large"));
  // Each writer has a temporary file of its own; the last rename wins.
  if (auto written = write_then_rename(unique_sibling(target, ".part"), target, body); !written) {
    return std::unexpected(written.error());
  }
  return Json{{"path", target.string()}};
}

SoundboardResult soundboard_cached_file(const AppPaths& paths, const SoundFileRequest& request) {
  const auto name = library_sound_name(request);
  if (!name) return std::unexpected(name.error());
  const auto folder = soundboard_folder(paths);
  if (!folder) return std::unexpected(folder.error());
  for (const auto extension : kSoundExtensions) {
    const fs::path candidate = *folder / "library" / (*name + "." + std::string(extension));
    if (is_nonempty_file(candidate)) return Json{{"path", candidate.string()}};
  }
  return Json{{"path", nullptr}};
}

SoundboardResult soundboard_upload_file(const AppPaths& paths, const SoundFileRequest& request,
                                        const SoundboardOptions& options) {
  const auto path = resolve_soundboard_file(paths, request);
  if (!path) return std::unexpected(path.error());
  const auto link = parse_link(request.url, options.deployment);
  if (!link || !upload_link(*link, options.deployment)) return std::unexpected(std::string("Not an upload link."));
  const auto bytes = read_limited(*path, kSoundFileLimit);
  if (!bytes) return std::unexpected(bytes.error());

  const http::Request upload{.method = "PUT",
                             .url = link->serialize(),
                             .headers = {{"Content-Type", request.content_type.value_or("application/octet-stream")}},
                             .body = *bytes,
                             .timeout = options.limits.upload_timeout,
                             .connect_timeout = options.limits.request_timeout};
  const auto response = soundboard_http_client().send(upload);
  if (!response) return std::unexpected(response.error());
  if (!http::is_success(response->status)) {
    return std::unexpected("The sound couldn't be uploaded (HTTP " + std::to_string(response->status) + ").");
  }
  return Json{{"ok", true}};
}

}  // namespace quavora::app
