#pragma once
// Voice samples on disk: the check of a stored sample against the voice library's checksum, and
// the download of a sample package (bare audio or a ZIP) from a link, verified and stored in
// <user data>/voice-models/<voice id>/ as sample.bin and sample.meta.json. Every successful check
// or download hands out a fresh copy in this process's reference folder.
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/paths.hpp"
#include "engine_control/voice_files.hpp"

namespace quavora::app {

class AppHandle;

struct VoiceSampleLimits {
  std::chrono::milliseconds request_timeout{90'000};  // one download request, body included
  // Before the second and the third attempt.
  std::array<std::chrono::milliseconds, 2> retry_waits{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  std::chrono::milliseconds progress_interval{150};   // between "downloading" fractions
};

struct VoiceSampleOptions {
  VoiceSampleLimits limits;
  // How the download waits before a retry; empty: sleeps.
  std::function<void(std::chrono::milliseconds)> pause;
};

struct CheckRequest {
  std::string voice_id;
  std::optional<std::string> expected_checksum;
};

struct DownloadRequest {
  std::string voice_id;
  std::string download_url;
  std::optional<std::string> expected_checksum;
};

struct CancelRequest {
  std::string voice_id;
};

struct DownloadReply {
  bool ok = false;
  std::optional<std::string> ref_wav;  // with ok
  std::optional<std::string> error;    // without ok
  bool cancelled = false;              // ended by cancel_voice_download

  // {ok, refWav} or {ok, error} (with cancelled: true when cancelled).
  nlohmann::ordered_json to_json() const;
};

struct CheckReply {
  bool exists = false;                 // a stored sample
  std::optional<std::string> ref_wav;  // its reference copy, when it matches the checksum

  // {exists, refWav (only when ready), checksumMatch}.
  nlohmann::ordered_json to_json() const;
};

// The payloads read as records (unknown members skipped); the error is the reader's message.
std::expected<CheckRequest, std::string> read_check_request(const nlohmann::json& payload);
std::expected<DownloadRequest, std::string> read_download_request(const nlohmann::json& payload);
std::expected<CancelRequest, std::string> read_cancel_request(const nlohmann::json& payload);

// Fails only for an invalid identifier (or a user-data folder that cannot be resolved).
std::expected<CheckReply, std::string> check_voice_model(const AppPaths& paths, const CheckRequest& request);

// Downloads, verifies and stores the sample, emitting "voiceModelDownloadProgress" events (while
// the body arrives, with the bytes received so far). A failure leaves no sample of the voice
// behind. Downloads of one voice run one after another.
DownloadReply download_voice_model(AppHandle& app, const DownloadRequest& request,
                                   const VoiceSampleOptions& options = {});

// Ends the voice's downloads under way and those waiting their turn, within about a second even
// when nothing arrives, and with no later try: each answers cancelled. The answer is how many.
std::size_t cancel_voice_download(const std::string& voice_id);

}  // namespace quavora::app
