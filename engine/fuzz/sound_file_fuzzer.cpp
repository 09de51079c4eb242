// Sound files: any bytes decoded as the soundboard decodes a file, then prepared at 48 kHz.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "decode_stream.hpp"
#include "quavora/sounds/prepare.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the extension hint the probe gets.
  static constexpr const char* kNames[] = {"a.mp3", "a.m4a", "a.ogg", "a.flac", "a.wav", "a"};
  const char* name = kNames[data[0] % std::size(kNames)];
  const quavora::sounds::detail::Bytes bytes(data + 1, data + size);

  std::vector<float> samples;
  std::uint32_t rate = 0;
  const auto decoded = quavora::sounds::detail::decode_mono(
      bytes, name, [&](std::span<const float> mono, std::uint32_t r) {
        // Ten seconds at most, as a load's window is a minute: enough to exercise preparation.
        rate = r;
        const std::uint64_t limit = std::min<std::uint64_t>(10ull * std::max<std::uint32_t>(r, 1), 48000 * 10);
        samples.insert(samples.end(), mono.begin(), mono.end());
        if (samples.size() < limit) return true;
        samples.resize(limit);
        return false;
      });
  if (!decoded || samples.empty()) return 0;
  for (float& v : samples) v = std::isfinite(v) ? std::clamp(v, -4.0f, 4.0f) : 0.0f;
  (void)quavora::sounds::prepare_sound(samples, rate != 0 ? rate : *decoded,
                                       {.start_seconds = 0, .trim_silence = true, .normalize = true});
  return 0;
}
