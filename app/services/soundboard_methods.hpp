#pragma once
// The backend methods of the soundboard: its files and transfers, and its engine requests.
#include "core/backend_methods.hpp"
#include "services/soundboard_files.hpp"
#include "services/soundboard_proxy.hpp"

namespace quavora::app {

struct SoundboardMethodOptions {
  SoundboardDeployment deployment;
  SoundboardLimits limits;
  SoundboardEngineAccess engine;
};

// Registers the twelve soundboard methods: soundboardCatalog, soundboardClipPath,
// soundboardImportFile, soundboardRemoveFile, soundboardFileSize, soundboardPreviewData,
// soundboardCacheFile, soundboardCachedFile, soundboardUploadFile, soundboardRequest,
// soundboardOpenOutput and soundboardPreviewOutput.
void register_soundboard_methods(BackendMethods& methods, SoundboardMethodOptions options = {});

}  // namespace quavora::app
