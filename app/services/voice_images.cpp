#include "services/voice_images.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "desktop/protected_values.hpp"
#include "engine_control/file_io.hpp"
#include "quavora/common/named_thread.hpp"
#include "quavora/common/os_error.hpp"
#include "quavora/common/sha256.hpp"
#include "services/unique_names.hpp"

namespace quavora::app {
namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kLinkLimit = 2000;
constexpr std::size_t kBatchSize = 8;
constexpr std::size_t kImageLimit = 2'097'152;
constexpr std::string_view kAccept = "image/avif,image/webp,image/*;q=0.8";

struct FetchedImages {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> images;  // link, data URL
};

// <first 16 bytes of the link's SHA-256 in hex>.img
fs::path cache_file(const fs::path& folder, const std::string& link) {
  Sha256 digest;
  digest.update(link);
  return folder / (digest.hex().substr(0, 32) + ".img");
}

// Fresh: modified no longer than `freshness` ago, and not in the future.
bool is_fresh(const fs::path& file, std::chrono::seconds freshness) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return false;
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  const auto now = std::chrono::system_clock::now();
  return modified <= now && now - modified <= freshness;
}

// Fetches one image and stores it; any failure leaves the cache and the results as they were.
void fetch_voice_image(const std::string& link, const fs::path& file, FetchedImages& fetched,
                       const VoiceImageLimits& limits) {
  const http::Request request{.url = link,
                              .headers = {{"Accept", std::string(kAccept)}},
                              .timeout = limits.request_timeout,
                              .connect_timeout = limits.request_timeout};
  const auto response = voice_image_http_client().send(request, kImageLimit);
  if (!response || !http::is_success(response->status) || !is_image(response->body)) return;
  if (!write_then_rename(unique_sibling(file, ".part"), file, response->body)) return;
  std::string url = image_data_url(response->body);
  std::lock_guard lock(fetched.mutex);
  fetched.images.emplace_back(link, std::move(url));
}

// Fetches the links in batches of eight, each on a thread of its own; a batch ends before the
// next one starts.
void fetch_in_batches(const std::vector<std::pair<std::string, fs::path>>& links, FetchedImages& fetched,
                      const VoiceImageLimits& limits) {
  for (std::size_t start = 0; start < links.size(); start += kBatchSize) {
    std::vector<NamedThread> batch;
    for (std::size_t i = start; i < std::min(links.size(), start + kBatchSize); ++i) {
      auto thread = NamedThread::spawn("quavora-voice-image", [&links, &fetched, &limits, i] {
        fetch_voice_image(links[i].first, links[i].second, fetched, limits);
      });
      if (thread) batch.push_back(std::move(*thread));  // a thread that cannot start fetches nothing
    }
    for (auto& thread : batch) thread.join();
  }
}

}  // namespace

const http::Client& voice_image_http_client() {
  static const http::Client client(http::ClientSettings{.connect_timeout = std::chrono::seconds(20),
                                                        .request_timeout = std::chrono::seconds(20)});
  return client;
}

std::string image_data_url(std::string_view bytes) {
  const auto starts = [&](std::size_t offset, std::string_view text) { return bytes.substr(offset, text.size()) == text; };
  std::string_view kind = "webp";
  if (bytes.size() >= 4 && starts(0, "\x89PNG")) {
    kind = "png";
  } else if (starts(0, "\xFF\xD8")) {
    kind = "jpeg";
  } else if (bytes.size() >= 13 && starts(4, "ftypavif")) {
    kind = "avif";
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return "data:image/" + std::string(kind) + ";base64," + encode_base64(std::span(data, bytes.size()));
}

bool is_image(std::string_view bytes) {
  const auto at = [&](std::size_t offset, std::string_view text) { return bytes.substr(offset, text.size()) == text; };
  if (at(0, "\x89PNG") || at(0, "\xFF\xD8\xFF")) return true;
  if (bytes.size() < 12) return false;
  return (at(0, "RIFF") && at(8, "WEBP")) || (at(4, "ftyp") && (at(8, "avif") || at(8, "avis")));
}

std::expected<Json, std::string> voice_images_cached(const AppPaths& paths, const nlohmann::json& payload,
                                                     const VoiceImageOptions& options) {
  bool fetch = false;
  std::vector<std::string> links;
  if (payload.is_object()) {
    if (const auto member = payload.find("fetch"); member != payload.end()) fetch = member->is_boolean() && member->get<bool>();
    if (const auto urls = payload.find("urls"); urls != payload.end() && urls->is_array()) {
      for (const auto& url : *urls) {
        if (links.size() == kLinkLimit) break;
        if (url.is_string() && url.get_ref<const std::string&>().starts_with(options.link_prefix)) {
          links.push_back(url.get<std::string>());
        }
      }
    }
  }

  if (!paths.cache_dir) return std::unexpected(paths.cache_dir.error());
  const fs::path folder = *paths.cache_dir / "voice-images";
  if (auto made = create_folders(folder); !made) return std::unexpected(made.error());

  std::map<std::string, std::string> images;
  std::vector<std::pair<std::string, fs::path>> to_fetch;
  for (const auto& link : links) {
    fs::path file = cache_file(folder, link);
    // A cached file that is not an image (one stored before this check) counts as missing.
    const auto cached = read_file_text(file);
    if (cached && is_image(*cached)) {
      images[link] = image_data_url(*cached);
      if (fetch && !is_fresh(file, options.limits.freshness)) to_fetch.emplace_back(link, std::move(file));
    } else if (fetch) {
      to_fetch.emplace_back(link, std::move(file));
    }
  }
  FetchedImages fetched;
  fetch_in_batches(to_fetch, fetched, options.limits);
  for (auto& [link, url] : fetched.images) images[link] = std::move(url);

  Json answer = Json::object();
  for (auto& [link, url] : images) answer[link] = std::move(url);
  return Json{{"images", std::move(answer)}};
}

}  // namespace quavora::app
