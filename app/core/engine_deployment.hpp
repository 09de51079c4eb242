#pragma once
// Where engine control finds the product's content delivery network and the included voice
// model, and the version the application announces to it. The defaults are the deployment's
// values; tests put their own local servers and folders in.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_version.hpp"

namespace quavora::app {

// The content delivery network of the product (the deployment file's `cdnHost`); the engine's files
// are under /live/engine/v2.
inline constexpr std::string_view kContentDeliveryBase = "https://cdn.quavora.app";
// Where an installer outside the application puts the included voice model, per variant.
inline constexpr std::string_view kModelSeedRoot = "/var/lib/quavora-live/model-seed";

struct EngineDeployment {
  std::string cdn_base{kContentDeliveryBase};
  std::filesystem::path seed_root{kModelSeedRoot};
  std::string app_version{kAppVersion};
  // Development builds hand the engine's address and token to the lab pages; release builds
  // refuse, since the token opens the engine's file routes to page script.
  bool development_build = false;
};

}  // namespace quavora::app
