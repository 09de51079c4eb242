#pragma once
// The update check of this platform. Nothing is downloaded or installed here: the check reads the
// deployment's update manifest for Linux, {"version": "2.13.0", ...}, and answers the version it
// names when that is newer than the running one, so the pages can offer the download page.
#include <chrono>
#include <compare>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quavora::app {

struct UpdateCheckLimits {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{30'000};
  std::size_t max_manifest_bytes = 64 * 1024;
};

// A release version, MAJOR.MINOR.PATCH with an optional pre-release after "-" and build data after
// "+" (ignored), ordered as release versions are: a pre-release before its release.
struct ReleaseVersion {
  unsigned long major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;

  static std::optional<ReleaseVersion> parse(std::string_view text);
  std::strong_ordering operator<=>(const ReleaseVersion& other) const;
  bool operator==(const ReleaseVersion& other) const = default;
};

// The manifest of this platform, beside the deployment's macOS one: its "macos" folder is "linux".
std::string linux_update_endpoint(std::string_view endpoint);

// The newer version the manifest at `endpoint` names; none when it names the running version or
// an older one. The error is a sentence saying why the check could not tell.
std::expected<std::optional<std::string>, std::string> check_for_update(const std::string& endpoint,
                                                                        std::string_view running_version,
                                                                        const UpdateCheckLimits& limits = {});

}  // namespace quavora::app
