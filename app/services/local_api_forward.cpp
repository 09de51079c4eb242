#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "core/backend_events.hpp"
#include "core/native_api_state.hpp"
#include "core/uuid.hpp"
#include "quavora/common/utf8.hpp"
#include "services/local_api.hpp"
#include "services/local_api_connection.hpp"

namespace quavora::app {
namespace {

using Files = std::map<std::string, std::vector<std::uint8_t>>;

std::mutex& creation_lock() {
  static std::mutex lock;
  return lock;
}

// The pages' reply, or none when they did not answer in time or could not be told.
std::optional<nlohmann::json> forward_to_pages(AppHandle& app, std::string_view event, nlohmann::json payload,
                                               Files files, std::chrono::milliseconds wait) {
  const std::string id = new_uuid_v4();
  auto [sender, receiver] = make_channel<nlohmann::json>(1);
  {
    auto pending = lock_pending_api_requests();
    pending.table[id] = PendingApiRequest{std::move(sender), std::move(files)};
  }
  payload["requestId"] = id;
  std::optional<nlohmann::json> reply;
  if (emit_backend_event(app, event, nlohmann::ordered_json(payload))) {
    if (auto received = receiver.recv_for(wait)) reply = std::move(*received);
  }
  {
    auto pending = lock_pending_api_requests();
    pending.table.erase(id);
  }
  return reply;
}

void answer_page_reply(int socket, const std::optional<nlohmann::json>& reply) {
  if (!reply) {
    write_json_response(socket, 504,
                        {{"ok", false}, {"error", "The desktop app did not respond in time. Keep it open and signed in."}});
    return;
  }
  int code = 500;
  nlohmann::json body = nlohmann::json::object();
  if (reply->is_object()) {
    if (const auto status = reply->find("status");
        status != reply->end() && status->is_number_integer() &&
        (status->is_number_unsigned() || status->get<std::int64_t>() >= 0) && status->get<std::uint64_t>() < 65536) {
      code = static_cast<int>(status->get<std::uint64_t>());
    }
    if (const auto found = reply->find("body"); found != reply->end()) body = *found;
  }
  write_json_response(socket, code, body);
}

RouteResult refuse(int socket, int code, std::string text) {
  write_json_response(socket, code, {{"ok", false}, {"error", std::move(text)}});
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> check_api_file(const std::string& path, const std::string& name,
                                                                     std::uintmax_t limit) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(name + " was not found: " + path);
  }
  if (static_cast<std::uintmax_t>(info.st_size) > limit) {
    return std::unexpected(name + " is larger than " + std::to_string(limit / 1048576) + " MB");
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  errno = 0;
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    return std::unexpected("Could not read " + name + ". " + std::generic_category().message(errno ? errno : EIO));
  }
  return bytes;
}

}  // namespace

void accept_page_reply(const nlohmann::json& reply) {
  if (!reply.is_object()) return;
  const auto id = reply.find("requestId");
  if (id == reply.end() || !id->is_string()) return;
  auto pending = lock_pending_api_requests();
  if (const auto entry = pending.table.find(id->get<std::string>()); entry != pending.table.end()) {
    (void)entry->second.reply.try_send(reply);  // the first reply wins
  }
}

RouteResult list_custom_voices(ApiConnection& c) {
  const auto library = read_voice_library(c.app);
  if (!library) return std::unexpected(library.error());
  nlohmann::json voices = nlohmann::json::array();
  const auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
  };
  for (const auto& voice : *library) {
    if (!voice.is_custom) continue;
    voices.push_back({{"id", text_or_null(voice.id)},
                      {"name", text_or_null(voice.name)},
                      {"imageUrl", voice.image && !voice.image->empty() ? nlohmann::json(*voice.image) : nullptr}});
  }
  write_json_response(c.socket, 200, {{"voices", std::move(voices)}});
  return {};
}

RouteResult forward_sound_request(ApiConnection& c, nlohmann::json payload) {
  answer_page_reply(c.socket, forward_to_pages(c.app, "soundApiRequest", std::move(payload), {},
                                               c.state->limits.page_reply_wait));
  return {};
}

RouteResult create_custom_voice(ApiConnection& c, const CustomVoiceBody& request) {
  if (!current_id_token(c.app)) return refuse(c.socket, 503, std::string(kSignInFirst));
  Files files;
  auto audio = check_api_file(request.audio_path, "audioPath", c.state->limits.audio_file_limit);
  if (!audio) return refuse(c.socket, 400, audio.error());
  files["audio"] = std::move(*audio);
  if (request.image_path) {
    auto image = check_api_file(*request.image_path, "imagePath", c.state->limits.image_file_limit);
    if (!image) return refuse(c.socket, 400, image.error());
    files["image"] = std::move(*image);
  }
  std::lock_guard creating(creation_lock());
  const std::string file_name = utf8_lossy(std::filesystem::path(request.audio_path).filename().string());
  answer_page_reply(c.socket, forward_to_pages(c.app, "customVoiceApiRequest",
                                               {{"action", "create"},
                                                {"name", request.name},
                                                {"audioFileName", file_name},
                                                {"hasImage", request.image_path.has_value()}},
                                               std::move(files), c.state->limits.page_create_wait));
  return {};
}

RouteResult delete_custom_voice(ApiConnection& c, std::string_view id) {
  const auto library = read_voice_library(c.app);
  if (!library) return std::unexpected(library.error());
  const bool found = std::ranges::any_of(*library, [&](const LibraryVoice& voice) { return voice.is_custom && voice.id == id; });
  if (!found) return refuse(c.socket, 404, "Custom voice \"" + std::string(id) + "\" not found.");
  if (!current_id_token(c.app)) return refuse(c.socket, 503, std::string(kSignInFirst));
  answer_page_reply(c.socket, forward_to_pages(c.app, "customVoiceApiRequest",
                                               {{"action", "delete"}, {"voiceId", id}}, {},
                                               c.state->limits.page_reply_wait));
  return {};
}

}  // namespace quavora::app
