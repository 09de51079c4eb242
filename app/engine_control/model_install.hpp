#pragma once
// Installing one voice-model release into its model root: files from the included model seed
// where possible, the rest downloaded (resumed and verified), staged by hard links, rebuilt by
// the engine's `decode-model` and moved into place, keeping the previous root until the move
// has succeeded.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/native_engine_state.hpp"
#include "core/runtime_records.hpp"

namespace quavora::app {

class AppHandle;

// The included model copy when its release is the one being installed.
struct ModelSeedSource {
  std::filesystem::path dir;
  Release release;
};

// The model source: "seed" (every file from the seed), "partial" (some) or "download" (none).
// In the background nothing is published and no disk requirement is recorded. The caller holds
// the model installation lock.
std::expected<std::string, std::string> install_model_files(AppHandle& app, NativeEngineState& state,
                                                            const Release& release, const EngineDescriptor& descriptor,
                                                            const std::filesystem::path& model_root,
                                                            const std::optional<ModelSeedSource>& seed, bool background);

// Bytes an installation needs free: the remaining download (at least 2.5 GiB for Core ML
// packages) plus room for the staged and decoded files and 512 MiB; saturating.
std::uint64_t model_disk_requirement(const std::optional<std::string>& precision, std::uint64_t total,
                                     std::uint64_t remaining);
// "Not enough disk space for voice model installation: 4.8 GB needed, 1.2 GB free on the app
// data drive. Free up space and retry."
std::string disk_space_message(std::uint64_t required, std::uint64_t available);

}  // namespace quavora::app
