#pragma once
#include <expected>
#include <string>

#include "cli/options.hpp"

namespace quavora::engine {

// Runs the local HTTP server until shutdown.
std::expected<void, std::string> serve_engine_api(const ServeOptions& options);

}  // namespace quavora::engine
