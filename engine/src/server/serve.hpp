#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace quavora::engine {

struct ServeOptions {
  std::filesystem::path stream_model;     // empty in effects-only mode
  std::filesystem::path reference_model;  // empty in effects-only mode
  std::filesystem::path lavasr_model;     // empty in effects-only mode
  std::string host;
  std::string token;  // empty: requests are not authenticated
  std::string model_precision;
  std::uint16_t port = 0;
  bool effects_only = false;
};

// Runs the local HTTP server until shutdown.
std::expected<void, std::string> serve_engine_api(const ServeOptions& options);

}  // namespace quavora::engine
