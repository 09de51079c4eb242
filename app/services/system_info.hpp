#pragma once
// The machine as the pages describe it: fixed facts (getStaticData) and the two lines of
// system information for the log view (getSystemInfo).
#include <nlohmann/json.hpp>

#include <string_view>

#include "quavora/platform/system_facts.hpp"

namespace quavora::app {

// {totalStorage (disks' total in units of 10^9 bytes), cpuModel, totalMemoryGB (memory in units
// of 2^30 bytes)}; both figures truncated, missing facts "unknown" or 0.
nlohmann::ordered_json static_data(platform::SystemFacts& facts);

// ["System: Linux <release> (<machine>), CPU: <brand> (<n> cores), RAM: <available>/<total> GB
// free, App: v<version>", "GPU: none used, the engine runs on the CPU (<brand>)"].
nlohmann::ordered_json system_info(platform::SystemFacts& facts, std::string_view app_version);

}  // namespace quavora::app
