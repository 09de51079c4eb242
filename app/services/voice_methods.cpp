#include "services/voice_methods.hpp"

#include <memory>

#include "core/app_handle.hpp"

namespace quavora::app {

void register_voice_methods(BackendMethods& methods, VoiceMethodOptions options) {
  auto shared = std::make_shared<const VoiceMethodOptions>(std::move(options));
  methods.add("checkVoiceModel", [](AppHandle& app, const nlohmann::json& payload) -> BackendResult {
    const auto request = read_check_request(payload);
    if (!request) return std::unexpected(request.error());
    const auto reply = check_voice_model(app.paths(), *request);
    if (!reply) return std::unexpected(reply.error());
    return reply->to_json();
  });
  methods.add("downloadVoiceModel", [shared](AppHandle& app, const nlohmann::json& payload) -> BackendResult {
    const auto request = read_download_request(payload);
    if (!request) return std::unexpected(request.error());
    return download_voice_model(app, *request, shared->samples).to_json();
  });
  methods.add("cancelVoiceModelDownload", [](AppHandle&, const nlohmann::json& payload) -> BackendResult {
    const auto request = read_cancel_request(payload);
    if (!request) return std::unexpected(request.error());
    const std::size_t cancelled = cancel_voice_download(request->voice_id);
    return nlohmann::ordered_json{{"ok", true}, {"cancelled", cancelled > 0}};
  });
  methods.add("voiceImagesCached", [shared](AppHandle& app, const nlohmann::json& payload) -> BackendResult {
    return voice_images_cached(app.paths(), payload, shared->images);
  });
}

}  // namespace quavora::app
