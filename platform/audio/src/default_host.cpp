// The host default_host() picks: the simulation when the environment asks for it, else the audio server.
#include <cstdlib>
#include <string>

#include "quavora/platform/audio_pulse.hpp"
#include "quavora/platform/audio_sim.hpp"

namespace quavora::audio {

std::expected<std::unique_ptr<AudioHost>, std::string> default_host() {
  const char* description = std::getenv(std::string(kSimEnvVar).c_str());
  const char* choice = std::getenv(std::string(kAudioEnvVar).c_str());
  if (description != nullptr || (choice != nullptr && std::string_view(choice) == "sim")) {
    const char* plugins = std::getenv(std::string(kPluginsEnvVar).c_str());
    auto host = open_simulated_host(description == nullptr ? std::string_view() : std::string_view(description),
                                    std::nullopt, plugins == nullptr ? std::string_view() : std::string_view(plugins));
    if (!host) return std::unexpected(host.error());
    return std::unique_ptr<AudioHost>(std::move(*host));
  }
  auto host = open_pulse_host();
  if (!host) return std::unexpected(host.error());
  return std::unique_ptr<AudioHost>(std::move(*host));
}

}  // namespace quavora::audio
