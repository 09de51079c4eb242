// Reference and test-input WAV files: the decoder, then the span analysis the reference runs on
// what it decoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "reference/reference_wav.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quavora::engine;
  const auto samples = read_reference_wav(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!samples) {
    if (samples.error().empty()) std::abort();
    return 0;
  }
  // A few samples at a high rate may resample to none; the callers refuse that themselves.
  const FrameLevels levels = analyze_reference_span(*samples);
  if (levels.frame_starts.size() != levels.frame_db.size() || levels.frame_db.empty()) std::abort();
  interpolated_percentile(levels.frame_db, 0.2);
  return 0;
}
