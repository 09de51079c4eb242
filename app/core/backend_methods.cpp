#include "core/backend_methods.hpp"

#include <algorithm>

namespace quavora::app {

std::span<const std::string_view> BackendMethods::names() {
  static constexpr std::string_view kNames[] = {
      "setNativeAuthToken",
      "voiceTransformSetLevels",
      "soundApiPlaying",
      "getStaticData",
      "getSystemInfo",
      "setStatisticsEnabled",
      "applyApiSettings",
      "customVoiceApiReply",
      "checkVoiceModel",
      "downloadVoiceModel",
      "cancelVoiceModelDownload",
      "voiceImagesCached",
      "soundboardCatalog",
      "soundboardRequest",
      "soundboardOpenOutput",
      "soundboardPreviewOutput",
      "soundboardCacheFile",
      "soundboardCachedFile",
      "soundboardFileSize",
      "soundboardUploadFile",
      "soundboardImportFile",
      "soundboardRemoveFile",
      "soundboardClipPath",
      "soundboardPreviewData",
      "getVirtualMicStatus",
      "installVirtualMic",
      "uninstallVirtualMic",
      "resetAppPreferences",
      "voiceTransformStart",
      "voiceTransformStop",
      "voiceTransformSetMonitoring",
      "voiceTransformSetAudioDevices",
      "voiceTransformSetVoice",
      "voiceTransformSetEffect",
      "voiceTransformPrewarm",
      "voiceTransformGetStatus",
      "voiceTransformGetRuntimeInfo",
      "voiceTransformListAudioDevices",
      "getQuavoraEngineStatus",
      "prepareQuavoraEngine",
      "retryQuavoraEngineInstall",
      "redownloadQuavoraEngine",
      "getQuavoraDevelopmentModel",
      "setQuavoraDevelopmentModel",
      "ensureQuavoraVcLabService",
  };
  return kNames;
}

bool BackendMethods::add(std::string_view name, BackendHandler handler) {
  const auto listed = names();
  if (std::find(listed.begin(), listed.end(), name) == listed.end()) return false;
  handlers_.insert_or_assign(std::string(name), std::move(handler));
  return true;
}

BackendResult BackendMethods::handle(AppHandle& app, std::string_view method, const nlohmann::json& payload) const {
  const auto found = handlers_.find(method);
  if (found == handlers_.end()) {
    return std::unexpected("Unsupported native backend method: " + std::string(method));
  }
  return found->second(app, payload);
}

}  // namespace quavora::app
