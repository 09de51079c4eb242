#include "quavora/sounds/waveform.hpp"

#include <algorithm>
#include <cmath>

#include "decode_stream.hpp"

namespace quavora::sounds {

std::size_t waveform_points(std::optional<std::uint64_t> requested) {
  constexpr std::uint64_t kDefault = 200;
  constexpr std::uint64_t kMost = 2000;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(requested.value_or(kDefault), 1, kMost));
}

std::vector<float> reduce_peaks(std::span<const float> peaks, std::size_t points) {
  const std::size_t count = peaks.size();
  std::vector<float> out(points, 0.0f);
  for (std::size_t j = 0; j < points; ++j) {
    const std::size_t start = count * j / points;
    const std::size_t e = count * (j + 1) / points;
    const std::size_t end = e < start + 1 ? start + 1 : std::min(e, count);
    for (std::size_t i = start; i < end && i < count; ++i) out[j] = std::max(out[j], peaks[i]);
  }
  return out;
}

std::expected<Waveform, SoundError> sound_waveform(std::string_view path, std::size_t points) {
  auto bytes = detail::read_file(path);
  if (!bytes) return std::unexpected(bytes.error());

  std::vector<float> peaks;  // one per 10 ms
  float running = 0.0f;
  std::size_t count = 0;
  std::uint64_t total = 0;
  std::uint32_t rate = 0;
  auto decoded = detail::decode_mono(*bytes, path, [&](std::span<const float> mono, std::uint32_t r) {
    rate = r;
    const std::size_t hop = std::max<std::size_t>(r / 100, 1);
    for (const float s : mono) {
      running = std::max(running, std::isfinite(s) ? std::min(std::abs(s), 1.0f) : 0.0f);
      if (++count >= hop) {
        peaks.push_back(running);
        running = 0.0f;
        count = 0;
      }
    }
    total += mono.size();
    return true;
  });
  if (!decoded) return std::unexpected(decoded.error());
  if (rate == 0) rate = *decoded;
  if (count > 0) peaks.push_back(running);
  if (total == 0 || rate == 0) {
    return std::unexpected(sound_error_text(SoundDecodeError{.kind = SoundDecodeError::Kind::silent}));
  }
  return Waveform{.peaks = reduce_peaks(peaks, points),
                  .duration_seconds = static_cast<double>(total) / static_cast<double>(rate)};
}

}  // namespace quavora::sounds
