#pragma once
// The backend methods of voice samples and voice images.
#include "core/backend_methods.hpp"
#include "services/voice_images.hpp"
#include "services/voice_samples.hpp"

namespace quavora::app {

struct VoiceMethodOptions {
  VoiceSampleOptions samples;
  VoiceImageOptions images;
};

// Registers checkVoiceModel, downloadVoiceModel, cancelVoiceModelDownload and voiceImagesCached.
void register_voice_methods(BackendMethods& methods, VoiceMethodOptions options = {});

}  // namespace quavora::app
