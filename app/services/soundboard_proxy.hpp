#pragma once
// The soundboard's requests to the engine's sound routes: forwarded with the engine's token on
// the soundboard client, failures turned into {ok: false, code, detail} answers.
#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/native_engine_state.hpp"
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

// soundboardRequest: the engine route's path, and the body the engine gets as it is (null: a GET).
struct SoundEngineRequest {
  std::optional<std::string> path;
  nlohmann::json body;
};
// soundboardOpenOutput and soundboardPreviewOutput: devices by id or name, each none when absent,
// not a text or blank (trimmed otherwise).
struct SoundOutputRequest {
  std::optional<std::string> output_device;
  std::optional<std::string> monitor_device;
  bool reopen_only = false;
};
struct SoundPreviewRequest {
  std::optional<std::string> device;
};
SoundEngineRequest read_sound_engine_request(const nlohmann::json& payload);
SoundOutputRequest read_sound_output_request(const nlohmann::json& payload);
SoundPreviewRequest read_sound_preview_request(const nlohmann::json& payload);

// soundboardRequest. Fails only with "Not a soundboard request." (a path outside
// "/product/sounds", or one with "..", "?", "#" or a control character).
SoundboardResult soundboard_request(AppHandle& app, const SoundEngineRequest& request,
                                    const SoundboardProxyOptions& options = {});
// soundboardOpenOutput; never fails.
nlohmann::ordered_json soundboard_open_output(AppHandle& app, const SoundOutputRequest& request,
                                              const SoundboardProxyOptions& options = {});
// soundboardPreviewOutput; never fails.
nlohmann::ordered_json soundboard_preview_output(AppHandle& app, const SoundPreviewRequest& request,
                                                 const SoundboardProxyOptions& options = {});

}  // namespace quavora::app
