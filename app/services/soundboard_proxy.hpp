#pragma once
// The soundboard's requests to the engine's sound routes: forwarded with the engine's token on
// the soundboard client, failures turned into {ok: false, code, detail} answers.
#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "engine_control/native_engine_state.hpp"
#include "services/soundboard_files.hpp"

namespace quavora::app {

class AppHandle;

// How the proxy reaches the engine. Empty members use engine control: the recorded endpoint, and
// ensure_engine_running.
struct SoundboardEngineAccess {
  std::function<std::optional<EngineEndpoint>(AppHandle&)> running;
  std::function<std::expected<EngineEndpoint, std::string>(AppHandle&)> ensure_running;
};

struct SoundboardProxyOptions {
  SoundboardEngineAccess engine;
  SoundboardLimits limits;
};

// soundboardRequest: payload {path, body}. Fails only with "Not a soundboard request." (a path
// outside "/product/sounds", or one with "..", "?", "#" or a control character).
SoundboardResult soundboard_request(AppHandle& app, const nlohmann::json& payload,
                                    const SoundboardProxyOptions& options = {});
// soundboardOpenOutput: payload {outputDevice, monitorDevice, reopenOnly}; never fails.
nlohmann::ordered_json soundboard_open_output(AppHandle& app, const nlohmann::json& payload,
                                              const SoundboardProxyOptions& options = {});
// soundboardPreviewOutput: payload {device}; never fails.
nlohmann::ordered_json soundboard_preview_output(AppHandle& app, const nlohmann::json& payload,
                                                 const SoundboardProxyOptions& options = {});

}  // namespace quavora::app
