#pragma once
// The voice-image cache: voice pictures from the content delivery network as data URLs, kept in
// <cache>/voice-images and refreshed over the network when asked, eight fetches at a time.
#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "core/paths.hpp"
#include "engine_control/runtime_files.hpp"
#include "quavora/platform/http.hpp"

namespace quavora::app {

struct VoiceImageLimits {
  std::chrono::milliseconds request_timeout{20'000};  // one fetch, body included
  std::chrono::seconds freshness{259'200};            // a cached image younger than this is not fetched again
};

struct VoiceImageOptions {
  // Links are taken only when they begin with this: "https://", the image host, "/".
  std::string link_prefix = std::string(kContentDeliveryBase) + "/";
  VoiceImageLimits limits;
};

// The client of every image fetch, built on first use.
const http::Client& voice_image_http_client();

// "data:image/KIND;base64,..." with the kind sniffed from the bytes (png, jpeg, avif, else webp).
std::string image_data_url(std::string_view bytes);

// Whether the bytes begin as a PNG, JPEG, WebP or AVIF image does: only those are cached and
// answered (an error page served with a success status is not a picture).
bool is_image(std::string_view bytes);

// The method voiceImagesCached: payload {fetch, urls}, answer {images: {link: data URL}}. Fails
// only when the cache folder cannot be resolved or created.
std::expected<nlohmann::ordered_json, std::string> voice_images_cached(const AppPaths& paths,
                                                                       const nlohmann::json& payload,
                                                                       const VoiceImageOptions& options = {});

}  // namespace quavora::app
