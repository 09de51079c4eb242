#pragma once
// The local API's request bodies and the outside JSON its routes read, as records. A body is read
// once where its route receives it and the route takes the record; a reader's error is the text
// the route refuses the request with.
#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quavora::app {

// PUT /v1/quality: "adaptive", "high-quality" or "low-latency".
struct QualityBody {
  std::string mode;
};

// PUT /v1/monitor.
struct MonitorBody {
  bool enabled = false;
};

// POST /v1/voice.
struct VoiceBody {
  std::string id;
};

// POST /v1/custom-voices. The name's runs of white space are one blank, none at the ends, and it
// holds 1 to 80 UTF-16 units and no NUL; the paths are absolute and hold no NUL.
struct CustomVoiceBody {
  std::string name;
  std::string audio_path;
  std::optional<std::string> image_path;
};

// The body readers; each refuses a body that is not JSON with "Invalid JSON body".
std::expected<QualityBody, std::string> read_quality_body(std::string_view body);
std::expected<MonitorBody, std::string> read_monitor_body(std::string_view body);
std::expected<VoiceBody, std::string> read_voice_body(std::string_view body);
std::expected<CustomVoiceBody, std::string> read_custom_voice_body(std::string_view body);

// What the routes and the event stream read of the stored voice configuration besides its run
// options (the pages write it; any member may have any type).
struct StoredVoiceSettings {
  nlohmann::json quality_mode = "adaptive";  // as stored, of whatever type; "adaptive" when absent
  bool monitor_enabled = false;
  std::optional<std::string> monitor_device;  // monitorDevice, else lastMonitorDevice, when a text
};
StoredVoiceSettings read_stored_voice_settings(const nlohmann::json& config);

// The product API's answer to a voice sample's address request (its HTTP status and body): the
// address, or the text to refuse with (the parser's message, the answer's reason or error, or
// "Failed to get voice sample download URL.").
std::expected<std::string, std::string> read_sample_address_reply(int status, std::string_view body);

}  // namespace quavora::app
