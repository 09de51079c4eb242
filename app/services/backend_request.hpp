#pragma once
// The command native_backend_request: each call runs its method's handler on the blocking pool.
// Here also the handlers of the application services' own methods.
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "core/backend_methods.hpp"
#include "core/command_table.hpp"
#include "services/statistics.hpp"

namespace quavora::app {

struct ServiceOptions {
  // Its facts also answer getStaticData and getSystemInfo.
  StatisticsSampler statistics;
  std::string app_version;
};

// Registers setNativeAuthToken, voiceTransformSetLevels, soundApiPlaying, getStaticData,
// getSystemInfo, setStatisticsEnabled, resetAppPreferences and engine control's
// getQuavoraEngineStatus.
void register_service_methods(BackendMethods& methods, ServiceOptions options);

// Plugs native_backend_request: the method's handler runs on the blocking pool; its answer
// resolves the call, its failure text rejects it unchanged, and a handler that throws rejects it
// with a text saying the request failed unexpectedly.
void plug_backend_request(CommandTable& table, std::shared_ptr<const BackendMethods> methods);

}  // namespace quavora::app
