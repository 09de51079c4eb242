#include "services/soundboard_methods.hpp"

#include <memory>

#include "core/app_handle.hpp"

namespace quavora::app {

void register_soundboard_methods(BackendMethods& methods, SoundboardMethodOptions options) {
  const auto files = std::make_shared<const SoundboardOptions>(
      SoundboardOptions{.deployment = options.deployment, .limits = options.limits});
  const auto proxy = std::make_shared<const SoundboardProxyOptions>(
      SoundboardProxyOptions{.engine = std::move(options.engine), .limits = options.limits});
  using Payload = const nlohmann::json&;

  methods.add("soundboardCatalog", [](AppHandle& app, Payload) -> BackendResult { return soundboard_catalog(app.paths()); });
  methods.add("soundboardClipPath", [](AppHandle& app, Payload) -> BackendResult { return soundboard_clip_path(app.paths()); });
  methods.add("soundboardImportFile", [](AppHandle& app, Payload payload) -> BackendResult {
    return soundboard_import_file(app.paths(), payload);
  });
  methods.add("soundboardRemoveFile", [](AppHandle& app, Payload payload) -> BackendResult {
    return soundboard_remove_file(app.paths(), payload);
  });
  methods.add("soundboardFileSize", [](AppHandle& app, Payload payload) -> BackendResult {
    return soundboard_file_size(app.paths(), payload);
  });
  methods.add("soundboardPreviewData", [](AppHandle& app, Payload payload) -> BackendResult {
    return soundboard_preview_data(app.paths(), payload);
  });
  methods.add("soundboardCacheFile", [files](AppHandle& app, Payload payload) -> BackendResult {
    return soundboard_cache_file(app.paths(), payload, *files);
  });
  methods.add("soundboardCachedFile", [](AppHandle& app, Payload payload) -> BackendResult {
    return soundboard_cached_file(app.paths(), payload);
  });
  methods.add("soundboardUploadFile", [files](AppHandle& app, Payload payload) -> BackendResult {
    return soundboard_upload_file(app.paths(), payload, *files);
  });
  methods.add("soundboardRequest", [proxy](AppHandle& app, Payload payload) -> BackendResult {
    return soundboard_request(app, payload, *proxy);
  });
  methods.add("soundboardOpenOutput", [proxy](AppHandle& app, Payload payload) -> BackendResult {
    return soundboard_open_output(app, payload, *proxy);
  });
  methods.add("soundboardPreviewOutput", [proxy](AppHandle& app, Payload payload) -> BackendResult {
    return soundboard_preview_output(app, payload, *proxy);
  });
}

}  // namespace quavora::app
