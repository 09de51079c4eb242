#pragma once
// The audio inside a downloaded voice-sample body: a ZIP package's first audio entry, or the body
// itself when its first bytes name an audio format.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quavora::app {

struct SampleAudio {
  std::string bytes;
  std::string ext;            // ".wav", ".flac", ".mp3", ".ogg" or ".m4a"
  std::string original_name;  // the entry's file name, or "sample" + ext for bare audio
};

// The extension of bare audio from its first bytes; none for an unknown format.
std::optional<std::string_view> sniff_audio_extension(std::string_view bytes);

// Fails with the finished sentence (or the archive reader's message) when the body holds no
// acceptable audio.
std::expected<SampleAudio, std::string> sample_audio_from_body(std::string body);

}  // namespace quavora::app
