#include "services/soundboard_methods.hpp"

#include <memory>

#include "core/app_handle.hpp"

namespace quavora::app {

void register_soundboard_methods(BackendMethods& methods, SoundboardMethodOptions options) {
  const auto files = std::make_shared<const SoundboardOptions>(
      SoundboardOptions{.deployment = options.deployment, .limits = options.limits});
  const auto proxy = std::make_shared<const SoundboardProxyOptions>(
      SoundboardProxyOptions{.engine = std::move(options.engine), .limits = options.limits});
  // Each payload is read into its record here; the bodies take the records.
  const auto on_file = [](auto body) {
    return [body](AppHandle& app, const nlohmann::json& payload) -> BackendResult {
      return body(app.paths(), read_sound_file_request(payload));
    };
  };
  methods.add("soundboardCatalog", [](AppHandle& app, const nlohmann::json&) -> BackendResult {
    return soundboard_catalog(app.paths());
  });
  methods.add("soundboardClipPath", [](AppHandle& app, const nlohmann::json&) -> BackendResult {
    return soundboard_clip_path(app.paths());
  });
  methods.add("soundboardImportFile", on_file(soundboard_import_file));
  methods.add("soundboardRemoveFile", on_file(soundboard_remove_file));
  methods.add("soundboardFileSize", on_file(soundboard_file_size));
  methods.add("soundboardPreviewData", on_file(soundboard_preview_data));
  methods.add("soundboardCachedFile", on_file(soundboard_cached_file));
  methods.add("soundboardCacheFile", on_file([files](const AppPaths& paths, const SoundFileRequest& request) {
                return soundboard_cache_file(paths, request, *files);
              }));
  methods.add("soundboardUploadFile", on_file([files](const AppPaths& paths, const SoundFileRequest& request) {
                return soundboard_upload_file(paths, request, *files);
              }));
  methods.add("soundboardRequest", [proxy](AppHandle& app, const nlohmann::json& payload) -> BackendResult {
    return soundboard_request(app, read_sound_engine_request(payload), *proxy);
  });
  methods.add("soundboardOpenOutput", [proxy](AppHandle& app, const nlohmann::json& payload) -> BackendResult {
    return soundboard_open_output(app, read_sound_output_request(payload), *proxy);
  });
  methods.add("soundboardPreviewOutput", [proxy](AppHandle& app, const nlohmann::json& payload) -> BackendResult {
    return soundboard_preview_output(app, read_sound_preview_request(payload), *proxy);
  });
}

}  // namespace quavora::app
