#pragma once
// The soundboard's files: the soundboard folder in the data folder (imported sounds, exported
// clips, the "library" cache of downloaded library sounds), the development sound catalog, and
// the transfers to and from the product's content delivery network and object storage.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/paths.hpp"
#include "quavora/platform/http.hpp"

namespace quavora::app {

// Imported, downloaded, uploaded and previewed sounds are at most this large.
inline constexpr std::uint64_t kSoundFileLimit = 20'971'520;

// Where library sounds come from and uploads go. The defaults are the production deployment's
// hosts; tests point them at loopback.
struct SoundboardDeployment {
  std::string scheme = "https";
  std::string cdn_host = "cdn.quavora.app";                    // exact host of library links
  std::string object_storage_domain = "objects.quavora.app";  // storage hosts end with "." + this
};

struct SoundboardLimits {
  std::chrono::milliseconds request_timeout{30'000};  // downloads and engine requests
  std::chrono::milliseconds upload_timeout{120'000};
};

struct SoundboardOptions {
  SoundboardDeployment deployment;
  SoundboardLimits limits;
};

// The client of the downloads, uploads and engine requests: no proxy, 30 s per exchange. Built on
// first use.
const http::Client& soundboard_http_client();

// <data folder>/soundboard, created when missing; it and the data folder are made (or narrowed
// to) 0700.
std::expected<std::filesystem::path, std::string> soundboard_folder(const AppPaths& paths);

// What the file methods' payloads hold; a text member that is absent or not a text is empty.
struct SoundFileRequest {
  std::string path;
  std::string url;
  std::optional<std::string> id;  // a library sound's
  std::string rev;                // a library sound's revision
  std::optional<std::string> content_type;
};
SoundFileRequest read_sound_file_request(const nlohmann::json& payload);

// "<id>-<rev>" or "<id>" (the revision when it is 1-16 hexadecimal digits); "Not a library
// sound." for an id that is not 1-64 of [a-z0-9-].
std::expected<std::string, std::string> library_sound_name(const SoundFileRequest& request);

// The object key of a storage link in either form (bucket host or bucket path); none otherwise.
std::optional<std::string> object_storage_key(std::string_view link, const SoundboardDeployment& deployment);
bool is_library_sound_link(std::string_view link, const SoundboardDeployment& deployment);
bool is_upload_link(std::string_view link, const SoundboardDeployment& deployment);

using SoundboardResult = std::expected<nlohmann::ordered_json, std::string>;

// The backend methods, each with its payload's record. The catalog file is
// QUAVORA_SOUND_CATALOG as `paths.env` answers it.
SoundboardResult soundboard_catalog(const AppPaths& paths);
SoundboardResult soundboard_clip_path(const AppPaths& paths);
SoundboardResult soundboard_import_file(const AppPaths& paths, const SoundFileRequest& request);
SoundboardResult soundboard_remove_file(const AppPaths& paths, const SoundFileRequest& request);
SoundboardResult soundboard_file_size(const AppPaths& paths, const SoundFileRequest& request);
SoundboardResult soundboard_preview_data(const AppPaths& paths, const SoundFileRequest& request);
SoundboardResult soundboard_cache_file(const AppPaths& paths, const SoundFileRequest& request,
                                       const SoundboardOptions& options = {});
SoundboardResult soundboard_cached_file(const AppPaths& paths, const SoundFileRequest& request);
SoundboardResult soundboard_upload_file(const AppPaths& paths, const SoundFileRequest& request,
                                        const SoundboardOptions& options = {});

}  // namespace quavora::app
