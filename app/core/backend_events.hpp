#pragma once
// Helpers shared with the application services: the backend event envelope, the table of
// local-API requests waiting for the pages, and small file helpers.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quavora/common/channel.hpp"

namespace quavora::app {

class AppHandle;

// Emits "native-backend-event" with `payload` (built by the caller as {event, payload}) to
// every page.
std::expected<void, std::string> emit_backend_event(AppHandle& app, const nlohmann::ordered_json& payload);
// Emits "native-backend-event" with the envelope {"event": event, "payload": payload}.
std::expected<void, std::string> emit_backend_event(AppHandle& app, std::string_view event,
                                                    nlohmann::ordered_json payload);

// One local-API request waiting for the pages' answer.
struct PendingApiRequest {
  Sender<nlohmann::json> reply;                             // room for exactly one reply
  std::map<std::string, std::vector<std::uint8_t>> files;  // by kind ("audio", "image")
};

using PendingApiRequests = std::unordered_map<std::string, PendingApiRequest>;

struct PendingApiRequestsGuard {
  std::unique_lock<std::mutex> lock;
  PendingApiRequests& table;
};

// The process-wide table of waiting requests, locked until the guard goes.
PendingApiRequestsGuard lock_pending_api_requests();

// Writes the bytes to `path`, created or truncated, mode 0600 whatever the umask.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes);

// Whether two paths name the same components (repeated and trailing separators and "."
// components do not count).
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace quavora::app
