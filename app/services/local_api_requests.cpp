#include "services/local_api_requests.hpp"

#include "core/json_member.hpp"
#include "quavora/common/utf8.hpp"

namespace quavora::app {
namespace {

constexpr std::size_t kNameUnits = 80;

std::expected<nlohmann::json, std::string> parse_body(std::string_view body) {
  nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::unexpected(std::string("Invalid JSON body"));
  return value;
}

std::optional<std::string> text(const nlohmann::json* value) {
  return value != nullptr && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
}

// Runs of Unicode white space become one blank; none at the ends.
std::string normalise_name(std::string_view text) {
  std::string result;
  for (const auto word : quavora::split_white_space(text)) {
    if (!result.empty()) result += ' ';
    result += word;
  }
  return result;
}

std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Absent (or null), an absolute path, or the refusal text.
std::expected<std::optional<std::string>, std::string> path_member(const nlohmann::json& body, const std::string& name) {
  const nlohmann::json* value = json_find(body, name);
  if (value == nullptr || value->is_null()) return std::nullopt;
  // The file system reads a path up to its first NUL: a path holding one names another file.
  const auto is_path = [](const std::string& path) { return path.starts_with("/") && !path.contains('\0'); };
  if (!value->is_string() || !is_path(value->get_ref<const std::string&>())) {
    return std::unexpected(name + " must be an absolute file path");
  }
  return value->get<std::string>();
}

}  // namespace

std::expected<QualityBody, std::string> read_quality_body(std::string_view body) {
  const auto value = parse_body(body);
  if (!value) return std::unexpected(value.error());
  auto mode = text(json_find(*value, "mode"));
  if (!mode) return std::unexpected(std::string("Missing required field: mode"));
  if (*mode != "adaptive" && *mode != "high-quality" && *mode != "low-latency") {
    return std::unexpected(std::string("Invalid mode. Use adaptive, high-quality, or low-latency."));
  }
  return QualityBody{std::move(*mode)};
}

std::expected<MonitorBody, std::string> read_monitor_body(std::string_view body) {
  const auto value = parse_body(body);
  if (!value) return std::unexpected(value.error());
  const nlohmann::json* enabled = json_find(*value, "enabled");
  if (enabled == nullptr || !enabled->is_boolean()) {
    return std::unexpected(std::string("Missing required field: enabled (boolean)"));
  }
  return MonitorBody{enabled->get<bool>()};
}

std::expected<VoiceBody, std::string> read_voice_body(std::string_view body) {
  const auto value = parse_body(body);
  if (!value) return std::unexpected(value.error());
  auto id = text(json_find(*value, "id"));
  if (!id) return std::unexpected(std::string("Missing required field: id"));
  return VoiceBody{std::move(*id)};
}

std::expected<CustomVoiceBody, std::string> read_custom_voice_body(std::string_view body) {
  const auto value = parse_body(body);
  if (!value) return std::unexpected(value.error());
  std::string name = normalise_name(text(json_find(*value, "name")).value_or(""));
  if (name.empty() || utf16_units(name) > kNameUnits || name.contains('\0')) {
    return std::unexpected(std::string("Missing or invalid field: name (1 to 80 characters)"));
  }
  auto audio_path = path_member(*value, "audioPath");
  if (!audio_path) return std::unexpected(std::move(audio_path.error()));
  if (!*audio_path) return std::unexpected(std::string("Missing required field: audioPath"));
  auto image_path = path_member(*value, "imagePath");
  if (!image_path) return std::unexpected(std::move(image_path.error()));
  return CustomVoiceBody{.name = std::move(name), .audio_path = std::move(**audio_path), .image_path = std::move(*image_path)};
}

StoredVoiceSettings read_stored_voice_settings(const nlohmann::json& config) {
  StoredVoiceSettings settings;
  if (const nlohmann::json* mode = json_find(config, "qualityMode")) settings.quality_mode = *mode;
  const nlohmann::json* enabled = json_find(config, "monitorEnabled");
  settings.monitor_enabled = enabled != nullptr && enabled->is_boolean() && enabled->get<bool>();
  settings.monitor_device = text(json_find(config, "monitorDevice"));
  if (!settings.monitor_device) settings.monitor_device = text(json_find(config, "lastMonitorDevice"));
  return settings;
}

std::expected<std::string, std::string> read_sample_address_reply(int status, std::string_view body) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  const nlohmann::json* data = json_find(value, "data");
  auto address = text(data);
  if (!address) address = text(json_find(value, "url"));
  if (!address && data) address = text(json_find(*data, "url"));
  if (!address && data) address = text(json_find(*data, "downloadUrl"));
  const nlohmann::json* answer = json_find(value, "status");
  if (status >= 200 && status <= 299 && answer != nullptr && *answer == "ok" && address) return std::move(*address);
  for (const auto name : {"reason", "error"}) {
    if (const nlohmann::json* reason = json_find(value, name)) {
      if (reason->is_string()) return std::unexpected(reason->get<std::string>());
      break;
    }
  }
  return std::unexpected(std::string("Failed to get voice sample download URL."));
}

}  // namespace quavora::app
